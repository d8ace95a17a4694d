/*
 * Seals strings under a key file kept in the user's data folder and opens them again. The fixture
 * points that folder at a temporary one, so a test starts without a key, the first ProtectForUser
 * call makes it, and the test can delete it to force a new one.
 */
#include "platform/user_protection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/data_folder.h"
#include "platform/private_file.h"
#include "support/file_mode.h"
#include "support/net_helpers.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

class UserProtectionTest : public ::testing::Test {
 protected:
  std::string KeyPath() const { return dir_.path() + "/Quennix/user.key"; }
  test::TempDir dir_;
  // Must stay declared after dir_, because members are built in that order and this one reads
  // dir_'s path.
  test::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.path().c_str()};
};

using test::ModeOf;

TEST_F(UserProtectionTest, RoundTripUnderAKeyOnlyTheUserCanRead) {
  EXPECT_FALSE(UnprotectForUser("anything at all, no key yet"));
  for (const std::string& plain : {std::string(""), std::string("token"), std::string("\0\xff\n", 3), std::string(5000, 'x')}) {
    const auto sealed = ProtectForUser(plain);
    ASSERT_TRUE(sealed);
    // Searching for an empty string matches at position 0 in any text, so the empty case looks for
    // other bytes.
    EXPECT_EQ(sealed->find(plain.empty() ? std::string("\x01\x02\x03") : plain), std::string::npos);
    EXPECT_EQ(UnprotectForUser(*sealed), plain);
  }
  EXPECT_EQ(ModeOf(KeyPath()), 0600);
  EXPECT_EQ(ModeOf(dir_.path() + "/Quennix"), 0700);
  // Two protections of the same text differ (a fresh nonce each time).
  EXPECT_NE(ProtectForUser("same"), ProtectForUser("same"));
}

TEST_F(UserProtectionTest, AlteredTruncatedOrForeignDataIsRefused) {
  const std::string sealed = *ProtectForUser("the token");
  std::string flipped = sealed;
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_FALSE(UnprotectForUser(flipped));
  EXPECT_FALSE(UnprotectForUser(sealed.substr(0, sealed.size() - 1)));
  EXPECT_FALSE(UnprotectForUser("the token"));
  EXPECT_FALSE(UnprotectForUser(""));

  // Another key (another user, another computer) cannot read it.
  ASSERT_EQ(std::remove(KeyPath().c_str()), 0);
  // Without this the refusal below would show only that the key is missing, not that a different
  // key fails.
  ASSERT_TRUE(ProtectForUser("x"));  // makes a new key
  EXPECT_FALSE(UnprotectForUser(sealed));
}

TEST_F(UserProtectionTest, NoDataFolderNoProtection) {
  // HOME has to go as well, since the data folder can otherwise be derived from it.
  test::ScopedEnv noDataHome("XDG_DATA_HOME", nullptr), noHome("HOME", nullptr);
  EXPECT_EQ(DataFolderPath(), "");
  EXPECT_FALSE(ProtectForUser("x"));
}

}  // namespace
}  // namespace quennix
