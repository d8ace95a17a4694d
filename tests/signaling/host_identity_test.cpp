#include "signaling/host_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/data_folder.h"
#include "platform/file_lock.h"
#include "support/log_capture.h"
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

// The names in the data folder that start with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(HostIdentityTest, FileHeldByAnotherInstanceIsNeitherReadNorWritten) {
  test::TempDataHome home;
  ASSERT_TRUE(EnsureDataFolder(home.Folder()));
  WriteRaw("111222333\nplain-token\n");
  // What another Quennix of this user holds while it runs.
  FileLock other;
  ASSERT_EQ(other.TryLock(GetHostIdentityPath() + ".lock"), FileLock::Result::kLocked);

  test::LogCapture log;
  const std::string first = LoadHostNolvetId();  // registers for an ID of its own
  const bool saved = SaveHostIdentity("987654321", "fresh-token");
  const HostIdentity thisRun = LoadHostIdentity();  // the same ID again on a re-register
  log.Stop();
  EXPECT_EQ(first, "");
  EXPECT_TRUE(saved);
  EXPECT_EQ(thisRun.nolvetId, "987654321");
  EXPECT_EQ(thisRun.token, "fresh-token");
  EXPECT_EQ(ReadAll(GetHostIdentityPath()), "111222333\nplain-token\n");
  EXPECT_EQ(log.Count("Another Quennix of this user is using"), 1u);
}

TEST(HostIdentityTest, FileOfThisInstanceIsLockedForOthers) {
  test::TempDataHome home;
  ASSERT_TRUE(SaveHostIdentity("123456789", "t"));
  FileLock other;
  EXPECT_EQ(other.TryLock(GetHostIdentityPath() + ".lock"), FileLock::Result::kHeldElsewhere);
  EXPECT_EQ(LoadHostNolvetId(), "123456789");
}

TEST(HostIdentityTest, UnusableFileIsLoggedAndKeptAside) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"empty", [] { WriteRaw(""); }, "it is empty"},
      {"truncated to the ID line", [] { WriteRaw("123456789\n"); }, "it has no token line"},
      {"garbage", [] { WriteRaw(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); }, "its first line is not a Nolvet ID"},
      {"token cut short",
       [] {
         ASSERT_TRUE(SaveHostIdentity("123456789", "secret-token"));
         const std::string whole = ReadAll(GetHostIdentityPath());
         WriteRaw(whole.substr(0, whole.size() - 9));
       },
       "its token does not unlock for this user on this computer"},
      {"over 64 KiB", [] { WriteRaw("123456789\nplain-token\n" + std::string(70000, '#')); }, "it holds more than 64 KiB"},
      {"a symbolic link",
       [] {
         EnsureDataFolder(DataFolderPath());
         std::ofstream(DataFolderPath() + "/../elsewhere.txt") << "555555555\nlinked-token\n";
         ASSERT_EQ(symlink((DataFolderPath() + "/../elsewhere.txt").c_str(), GetHostIdentityPath().c_str()), 0);
       },
       "it is a symbolic link"},
      {"a folder", [] { std::filesystem::create_directories(GetHostIdentityPath()); }, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDataHome home;
    c.make();
    std::string loaded;
    test::LogCapture log;
    loaded = LoadHostNolvetId();
    EXPECT_EQ(log.Count(c.reason), 1u);
    EXPECT_EQ(loaded, "");
    const auto aside = NamesStartingWith(home.Folder(), "host_identity.txt.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    // The new ID is saved beside the old file, which stays as it was.
    ASSERT_TRUE(SaveHostIdentity("987654321", "new-token"));
    EXPECT_EQ(LoadHostNolvetId(), "987654321");
    EXPECT_EQ(NamesStartingWith(home.Folder(), "host_identity.txt.unreadable-"), aside);
  }
  {
    SCOPED_TRACE("a good file and no file say nothing");
    test::TempDataHome home;
    test::LogCapture log;
    const std::string before = LoadHostNolvetId();
    const bool saved = SaveHostIdentity("123456789", "t");
    const std::string after = LoadHostNolvetId();
    EXPECT_EQ(log.Count("cannot be used"), 0u);
    EXPECT_EQ(before, "");
    EXPECT_TRUE(saved);
    EXPECT_EQ(after, "123456789");
    EXPECT_TRUE(NamesStartingWith(home.Folder(), "host_identity.txt.unreadable-").empty());
  }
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
