/*
 * Checks how the host's ID and token are kept in a small text file: the ID on the first line, the
 * token on the second. Each test first makes a TempDataHome, so that the path leads to a folder of
 * its own. WriteRaw and ReadAll bypass the tested functions, to plant exact bytes and to see what
 * was really written. A saved token is not readable in the file, yet loading also accepts a plain
 * one.
 */
#include "signaling/host_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/data_folder.h"
#include "temp_data_home.h"

namespace quennix {
namespace {

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// The folder has to exist first, since an ofstream does not create one. The temporary stream
// closes at the end of the statement, so the text is on file before the caller loads it.
void WriteRaw(const std::string& text) {
  EnsureDataFolder(DataFolderPath());
  std::ofstream(GetHostIdentityPath(), std::ios::binary) << text;
}

int ModeOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives -1, which equals no real mode, so a missing file fails the comparison.
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

TEST(HostIdentityTest, SavedProtectedForTheUserOnly) {
  test::TempDataHome home;
  EXPECT_EQ(GetHostIdentityPath(), home.Folder() + "/host_identity.txt");
  ASSERT_TRUE(SaveHostIdentity("123456789", "secret-token"));
  EXPECT_EQ(ModeOf(home.Folder()), 0700);
  EXPECT_EQ(ModeOf(GetHostIdentityPath()), 0600);

  const std::string content = ReadAll(GetHostIdentityPath());
  EXPECT_EQ(content.rfind("123456789\n", 0), 0u);
  EXPECT_EQ(content.find("secret-token"), std::string::npos);
  EXPECT_EQ(content.back(), '\n');

  const HostIdentity loaded = LoadHostIdentity();
  EXPECT_EQ(loaded.nolvetId, "123456789");
  EXPECT_EQ(loaded.token, "secret-token");
  EXPECT_EQ(LoadHostNolvetId(), "123456789");

  ASSERT_TRUE(SaveHostIdentity("987654321", "second"));  // replaces the first pair
  EXPECT_EQ(LoadHostIdentity().nolvetId, "987654321");
  EXPECT_EQ(LoadHostIdentity().token, "second");
}

// Spaces and carriage returns are cut from the end of a line but not from its start, and lines
// after the second are ignored.
TEST(HostIdentityTest, HandWrittenFiles) {
  test::TempDataHome home;
  struct Case {
    std::string content, id, token;
  } cases[] = {
      {"111222333\r\nplain-token\r\n", "111222333", "plain-token"},
      {"111222333 \r \nplain token \r\n", "111222333", "plain token"},
      {"111222333\nplain-token\nthird line\n", "111222333", "plain-token"},
      {"111222333\n", "111222333", ""},
      {"111222333", "111222333", ""},
      {" 111222333\n\tx", " 111222333", "\tx"},
      {"111222333\nQUJDRA==\n", "111222333", "QUJDRA=="},  // Base64, but not protected data: read as it is
      {"", "", ""},
  };
  for (const auto& c : cases) {
    WriteRaw(c.content);
    const HostIdentity loaded = LoadHostIdentity();
    EXPECT_EQ(loaded.nolvetId, c.id) << c.content;
    EXPECT_EQ(loaded.token, c.token) << c.content;
    // LoadHostNolvetId gives the ID only when a token is there too: "111222333" alone loads as an
    // ID through LoadHostIdentity but yields "" here.
    EXPECT_EQ(LoadHostNolvetId(), c.token.empty() ? "" : c.id) << c.content;
  }
}

TEST(HostIdentityTest, PlainTokenIsReadThenSavedProtected) {
  test::TempDataHome home;
  WriteRaw("123456789\nplain-token\n");
  const HostIdentity plain = LoadHostIdentity();
  ASSERT_EQ(plain.token, "plain-token");
  ASSERT_TRUE(SaveHostIdentity(plain.nolvetId, plain.token));
  const std::string content = ReadAll(GetHostIdentityPath());
  EXPECT_EQ(content.find("plain-token"), std::string::npos);
  EXPECT_EQ(LoadHostIdentity().token, "plain-token");
}

TEST(HostIdentityTest, RefusesWhatWouldBreakTheFile) {
  test::TempDataHome home;
  ASSERT_TRUE(SaveHostIdentity("123456789", "t"));
  // Each ID holds a control character. The fourth is '1', a zero byte and '2'; its length of 3 is
  // passed because the zero byte would otherwise end the string.
  for (const std::string& id : {std::string("12345\n6789"), std::string("12345\r"), std::string("1\x1b[2J"),
                                std::string("1\0002", 3), std::string("1\x7f")}) {
    EXPECT_FALSE(SaveHostIdentity(id, "other"));
  }
  // A refused save must leave the earlier pair as it was.
  EXPECT_EQ(LoadHostIdentity().nolvetId, "123456789");
  EXPECT_EQ(LoadHostIdentity().token, "t");
}

TEST(HostIdentityTest, DoesNotFollowALinkAtItsName) {
  test::TempDataHome home;
  EnsureDataFolder(home.Folder());
  const std::string elsewhere = home.Folder() + "/../elsewhere.txt";
  std::ofstream(elsewhere) << "555555555\nlinked-token\n";
  ASSERT_EQ(symlink(elsewhere.c_str(), GetHostIdentityPath().c_str()), 0);
  // The linked file holds a well-formed pair, so an empty ID shows that the link was not followed.
  EXPECT_EQ(LoadHostIdentity().nolvetId, "");

  // Saving replaces the link itself; the file it pointed to stays as it was.
  ASSERT_TRUE(SaveHostIdentity("123456789", "t"));
  EXPECT_EQ(ReadAll(elsewhere), "555555555\nlinked-token\n");
  EXPECT_EQ(LoadHostIdentity().nolvetId, "123456789");
}

TEST(HostIdentityTest, NoLocationMeansNothingReadOrWritten) {
  test::TempDataHome home;
  // Copied into a string before unsetenv, as the pointer from getenv may not stay valid after the
  // environment changes.
  const std::string oldHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(GetHostIdentityPath(), "");
  EXPECT_FALSE(SaveHostIdentity("123456789", "t"));
  EXPECT_EQ(LoadHostIdentity().nolvetId, "");
  EXPECT_EQ(LoadHostIdentity().token, "");
  // The environment belongs to the whole process, so HOME is put back for the tests that run after
  // this one.
  setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace quennix
