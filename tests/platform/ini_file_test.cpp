/*
 * Checks how one key at a time is read and changed, first in ini text and then in ini files. The
 * first two tests work on strings alone: a lookup returns an optional, and a change returns the
 * whole new text. The last two go through a real file in a temporary folder, where a write has to
 * carry over the keys already stored.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/private_file.h"
#include "support/file_mode.h"
#include "support/net_helpers.h"

namespace quennix {
namespace {

TEST(IniFileTest, FindsValuesLikeAProfileFile) {
  // [other] comes first with enabled=7, so a lookup that ignored sections would return 7 for
  // telemetry instead of 0.
  const std::string text =
      "; a comment\n[other]\nenabled=7\n[ Telemetry ]\r\n  Enabled =  0  \r\nmonth=2026-12\nbroken line\n[last]\n";
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"telemetry", "enabled", "0"},  // section and key in another case, blanks and CR trimmed
      {"other", "ENABLED", "7"},
      {"telemetry", "month", "2026-12"},
      {"telemetry", "notice", std::nullopt},
      {"missing", "enabled", std::nullopt},
      {"last", "enabled", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindIniValue(text, c.section, c.key), c.expected) << c.section << "." << c.key;
}

TEST(IniFileTest, SettingKeepsEverythingElse) {
  struct Case {
    const char* before;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"", "enabled", "1", "[telemetry]\nenabled=1\n"},
      {"", "enabled", "", ""},  // deleting from nothing writes nothing
      {"[telemetry]\nenabled=1\nnotice=1\n", "enabled", "0", "[telemetry]\nenabled=0\nnotice=1\n"},
      {"[telemetry]\nenabled=1\nnotice=1\n", "enabled", "", "[telemetry]\nnotice=1\n"},
      {"[telemetry]\nnotice=1\n[x]\na=b\n", "month", "2026-12", "[telemetry]\nnotice=1\nmonth=2026-12\n[x]\na=b\n"},
      {"[x]\na=b", "notice", "1", "[x]\na=b\n[telemetry]\nnotice=1\n"},
      {"[x]\nnotice=9\n", "notice", "1", "[x]\nnotice=9\n[telemetry]\nnotice=1\n"},
  };
  // An empty value removes the key. A new key goes at the end of its section, so month lands
  // before [x], and a missing section is appended, after a newline if the last line had none.
  for (const Case& c : cases) {
    EXPECT_EQ(SetIniValue(c.before, "telemetry", c.key, c.value), c.after) << c.before << " + " << c.key;
  }
}

TEST(IniFileTest, FileWrittenByRenameForTheUserOnly) {
  test::TempDir dir;
  const std::string path = dir.path() + "/settings.ini";
  EXPECT_EQ(ReadIniValue(path, "telemetry", "enabled"), "");
  ASSERT_TRUE(WriteIniValue(path, "telemetry", "enabled", "0"));
  ASSERT_TRUE(WriteIniValue(path, "telemetry", "notice", "1"));
  // Checked after the second write, so the replacing file must have the mode too.
  EXPECT_EQ(test::ModeOf(path), 0600);
  EXPECT_EQ(ReadIniValue(path, "telemetry", "enabled"), "0");
  EXPECT_EQ(ReadIniValue(path, "telemetry", "notice"), "1");
  // Nothing but the file is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(WriteIniValue(dir.path() + "/missing/settings.ini", "telemetry", "enabled", "1"));
}

TEST(IniFileTest, ConcurrentWritersLoseNoKey) {
  test::TempDir dir;
  const std::string path = dir.path() + "/settings.ini";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the threads run; path can be shared by
    // reference since the joins come before it is destroyed.
    writers.emplace_back([&, i] { WriteIniValue(path, "telemetry", "key" + std::to_string(i), std::to_string(i)); });
  }
  for (auto& t : writers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadIniValue(path, "telemetry", "key" + std::to_string(i)), std::to_string(i));
}

}  // namespace
}  // namespace quennix
