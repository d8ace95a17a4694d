/*
 * Checks how the data folder's path is chosen from the environment, and how private files are
 * created, replaced and read back. The file test makes its folders first, because writing a file
 * does not create them.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/private_file.h"
#include "support/file_mode.h"
#include "support/net_helpers.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::ModeOf;

TEST(DataFolderTest, LocationFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/data/home", "/home/u", "/data/home/Quennix"},
      {"/data/home/", "/home/u", "/data/home/Quennix"},
      {"relative/dir", "/home/u", "/home/u/.local/share/Quennix"},
      {"", "/home/u", "/home/u/.local/share/Quennix"},
      {nullptr, "/home/u", "/home/u/.local/share/Quennix"},
      {nullptr, "/", "/.local/share/Quennix"},
      {nullptr, "relative", ""},
      {nullptr, nullptr, ""},
  };
  // An absolute XDG_DATA_HOME wins; a relative, empty or unset one falls back to HOME. With no
  // absolute HOME either, the path is empty.
  for (const auto& c : cases) {
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(DataFolderPath(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(PrivateFileTest, WrittenWholeForTheUserAndNeverReadThroughALink) {
  test::TempDir dir;
  const std::string nested = dir.path() + "/a/b/Quennix";
  ASSERT_TRUE(EnsureDataFolder(nested));
  EXPECT_EQ(ModeOf(dir.path() + "/a"), 0700);
  EXPECT_EQ(ModeOf(nested), 0700);

  const std::string path = nested + "/file.txt";
  ASSERT_TRUE(WritePrivateFile(path, "first"));
  // The embedded zero byte shows that the length is kept, and the second write replaces the first.
  ASSERT_TRUE(WritePrivateFile(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ReadPrivateFile(path, 100), std::string("sec\0nd", 6));
  // The file holds 6 bytes, so a limit of 5 gives no result, not a shortened one.
  EXPECT_FALSE(ReadPrivateFile(path, 5));  // larger than allowed
  EXPECT_FALSE(ReadPrivateFile(nested + "/missing", 100));
  EXPECT_FALSE(ReadPrivateFile(nested, 100));  // a folder

  // The target itself was readable above, so the refusal comes from the link.
  ASSERT_EQ(symlink(path.c_str(), (nested + "/link").c_str()), 0);
  EXPECT_FALSE(ReadPrivateFile(nested + "/link", 100));
  EXPECT_FALSE(WritePrivateFile(dir.path() + "/no/such/folder/file", "x"));
}

}  // namespace
}  // namespace quennix
