/*
 * Checks where the user's data folder is placed and how private files are written, read and moved
 * aside. The location test only sets environment variables and compares paths; the others work on
 * real files in a temporary folder. Steps there build on each other: the folder must exist before
 * a file is written into it, and a file moved aside leaves its name free for the next write.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/private_file.h"
#include "support/file_mode.h"
#include "support/net_helpers.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::ModeOf;

// XDG_DATA_HOME counts only when it is an absolute path; an empty or relative value falls back to
// HOME. If HOME is relative or unset too, the result is an empty string.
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
  for (const auto& c : cases) {
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(DataFolderPath(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(PrivateFileTest, WrittenWholeForTheUserAndNeverReadThroughALink) {
  test::TempDir dir;
  const std::string nested = dir.path() + "/a/b/Quennix";
  ASSERT_TRUE(EnsureDataFolder(nested));
  // The parent folders that had to be created are closed to other users too, not just the last
  // one.
  EXPECT_EQ(ModeOf(dir.path() + "/a"), 0700);
  EXPECT_EQ(ModeOf(nested), 0700);

  const std::string path = nested + "/file.txt";
  ASSERT_TRUE(WritePrivateFile(path, "first"));
  // The explicit length keeps the zero byte inside the text, which must survive writing and
  // reading. These 6 bytes are also one more than the limit of 5 tried below.
  ASSERT_TRUE(WritePrivateFile(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ReadPrivateFile(path, 100), std::string("sec\0nd", 6));
  EXPECT_FALSE(ReadPrivateFile(path, 5));  // larger than allowed
  EXPECT_FALSE(ReadPrivateFile(nested + "/missing", 100));
  EXPECT_FALSE(ReadPrivateFile(nested, 100));  // a folder

  ASSERT_EQ(symlink(path.c_str(), (nested + "/link").c_str()), 0);
  EXPECT_FALSE(ReadPrivateFile(nested + "/link", 100));
  EXPECT_FALSE(WritePrivateFile(dir.path() + "/no/such/folder/file", "x"));
}

TEST(PrivateFileTest, SaysWhyAFileCannotBeReadAndKeepsItAside) {
  test::TempDir dir;
  const std::string path = dir.path() + "/file.txt";
  struct Case {
    const char* what;
    std::string make;  // "file" (20 bytes), "link", "folder", or "" for nothing
    std::string reason;
  } cases[] = {
      {"missing", "", ""},
      {"too large", "file", "it holds more than 16 bytes"},
      {"a link", "link", "it is a symbolic link"},
      {"a folder", "folder", "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.make == "file") {
      ASSERT_TRUE(WritePrivateFile(path, std::string(20, 'x')));
    } else if (c.make == "link") {
      ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
    } else if (c.make == "folder") {
      ASSERT_TRUE(EnsureDataFolder(path));
    }
    // Starts with text in it to show that the reason is overwritten even when it ends up empty,
    // which is how a missing file differs from one that cannot be read.
    std::string whyNot = "stale";
    EXPECT_FALSE(ReadPrivateFile(path, 16, &whyNot));
    EXPECT_EQ(whyNot, c.reason);
    if (c.make.empty()) {
      EXPECT_EQ(KeepAside(path), "");
      continue;
    }
    // Twice in one second: the second keeps its own name beside the first.
    const std::string first = KeepAside(path);
    ASSERT_EQ(first.rfind(path + ".unreadable-", 0), 0u) << first;
    ASSERT_TRUE(WritePrivateFile(path, "again"));
    const std::string second = KeepAside(path);
    EXPECT_NE(second, "");
    EXPECT_NE(second, first);
    EXPECT_FALSE(ReadPrivateFile(path, 16, &whyNot));
    EXPECT_EQ(whyNot, "");  // nothing at the name any more
    std::string kept;
    EXPECT_EQ(ReadPrivateFile(second, 16, &kept), "again");
    EXPECT_EQ(kept, "");
    // Clears both names for the next row. For the link, remove_all deletes the link itself and not
    // its target.
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
  }
}

}  // namespace
}  // namespace quennix
