#include "telemetry/telemetry_settings.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/ini_file.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/net_helpers.h"

namespace quennix {
namespace {

std::string ThisMonth() { return ThisUtcMonth(); }

class TelemetrySettingsTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.path() + "/Quennix"; }
  std::string ReadFile() const {
    std::ifstream in(Base() + "/settings.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Ini(const char* key) const { return ReadIniValue(Base() + "/settings.ini", "telemetry", key); }
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
  void SetIni(const char* key, const std::string& value) {
    std::filesystem::create_directories(Base());
    ASSERT_TRUE(WriteIniValue(Base() + "/settings.ini", "telemetry", key, value));
  }
  test::TempDir dir_;
};

// Only 0, off, false and no count, in any letter case and without trimming, so a 0 after a space
// is not a false value; null is accepted and is not one either.
TEST(TelemetrySwitchTest, FalseValues) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},         {"off", true},  {"OFF", true},      {"False", true}, {"NO", true},  {"no", true},
      {"disabled", false}, {" 0", false},  {"nope", false},    {"1", false},    {"", false},   {nullptr, false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsFalseValue(text), expected) << (text ? text : "(null)");
}

TEST(TelemetrySwitchTest, RandomHexAndHexStrings) {
  // The argument counts bytes, so 8 gives 16 digits.
  const std::string a = RandomHex(8), b = RandomHex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_EQ(RandomHex(16).size(), 32u);
  EXPECT_TRUE(IsHexString("0123456789abcdefABCDEF"));
  EXPECT_FALSE(IsHexString("0123g"));
  EXPECT_FALSE(IsHexString(""));
}

TEST_F(TelemetrySettingsTest, OnlyZeroTurnsReportsOff) {
  TelemetrySettings settings(Base(), false);
  EXPECT_TRUE(settings.IsEnabled());  // no file
  // The stored setting is narrower than IsFalseValue: the word false in the file leaves reports
  // on.
  const std::pair<const char*, bool> cases[] = {{"false", true}, {"", true}, {"1", true}, {"0", false}, {"00", true}};
  for (const auto& [value, enabled] : cases) {
    SetIni("enabled", value);
    EXPECT_EQ(settings.IsEnabled(), enabled) << value;
  }
  EXPECT_FALSE(TelemetrySettings(Base(), true).IsEnabled());
}

TEST_F(TelemetrySettingsTest, InstallIdentifierLastsOneMonth) {
  TelemetrySettings settings(Base(), false);
  const std::string first = settings.GetInstallMonthId();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(settings.GetInstallMonthId(), first);
  EXPECT_EQ(Ini("month"), ThisMonth());
  EXPECT_EQ(ThisMonth().size(), 7u);
  EXPECT_EQ(ThisMonth().find_first_not_of("0123456789-"), std::string::npos);
  EXPECT_EQ(test::ModeOf(Base() + "/settings.ini"), 0600);

  // A stored identifier survives only with the current month and exactly 16 hex digits, and then
  // keeps its letter case. Otherwise a new one is made and both keys are written again.
  struct Case {
    std::string month, id;
    bool kept;
  } cases[] = {
      {ThisMonth(), "0123456789ABCDEF", true},
      {ThisMonth(), "0123456789abcde", false},   // 15 characters
      {ThisMonth(), "0123456789abcdeg", false},  // not hexadecimal
      {"2001-01", "0123456789abcdef", false},    // last month's
  };
  for (const Case& c : cases) {
    SetIni("month", c.month);
    SetIni("installId", c.id);
    const std::string id = settings.GetInstallMonthId();
    EXPECT_EQ(id == c.id, c.kept) << c.month << " " << c.id;
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(Ini("installId"), id);
    EXPECT_EQ(Ini("month"), ThisMonth());
  }
  EXPECT_EQ(TelemetrySettings(Base(), true).GetInstallMonthId(), "");
}

TEST_F(TelemetrySettingsTest, ConsentOffForgetsTheIdentifierAndTheSpool) {
  TelemetrySettings settings(Base(), false);
  ASSERT_FALSE(settings.GetInstallMonthId().empty());
  const std::string spool = settings.GetSpoolDirectory();
  EXPECT_EQ(spool, Base() + "/telemetry");
  // The inner folder makes sure that the spool is removed with everything in it, not just its
  // files.
  std::filesystem::create_directories(spool + "/inner");
  std::ofstream(spool + "/1735689600123-0f3a9c2e.json") << "x";
  settings.MarkNoticeShown();

  settings.SetEnabled(false);
  EXPECT_FALSE(settings.IsEnabled());
  EXPECT_EQ(Ini("enabled"), "0");
  EXPECT_FALSE(FindIniValue(ReadFile(), "telemetry", "month"));
  EXPECT_FALSE(FindIniValue(ReadFile(), "telemetry", "installId"));
  EXPECT_FALSE(std::filesystem::exists(spool));
  // Asking for the identifier while reports are off must not make a new one; that the notice was
  // shown is remembered all the same.
  EXPECT_EQ(settings.GetInstallMonthId(), "");
  EXPECT_TRUE(settings.NoticeShown());

  settings.SetEnabled(true);
  EXPECT_TRUE(settings.IsEnabled());
  EXPECT_EQ(Ini("enabled"), "1");
  EXPECT_EQ(settings.GetInstallMonthId().size(), 16u);
}

// A settings.ini that cannot be read whole: never replaced, reports off, one WARN with the reason;
// the user's next choice moves it aside and is stored.
TEST_F(TelemetrySettingsTest, FileThatCannotBeReadWholeIsKeptAndReportsAreOff) {
  const std::string path = Base() + "/settings.ini";
  const std::string large = "[telemetry]\nenabled=0\nnotice=1\n[mine]\nnote=" + std::string(70 * 1024, 'n') + "\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"over 64 KiB", [&] { std::ofstream(path) << large; }, "it holds more than 64 KiB"},
      {"a folder", [&] { std::filesystem::create_directories(path); }, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Base());
    std::filesystem::create_directories(Base());
    c.make();
    TelemetrySettings settings(Base(), false);
    test::LogCapture log;
    const bool enabled = settings.IsEnabled();
    const std::string installId = settings.GetInstallMonthId();
    settings.MarkNoticeShown();
    const bool notice = settings.NoticeShown();
    const std::vector<std::string> lines = log.Stop();
    EXPECT_FALSE(enabled);
    EXPECT_EQ(installId, "");
    EXPECT_FALSE(notice);
    EXPECT_EQ(log.Count(std::string("cannot be read (") + c.reason), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(log.Count("Setting notice not stored"), 1u) << testing::PrintToString(lines);
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(ReadFile(), large);
    }

    // The user switches reports off: that choice is stored, the old file kept beside it.
    settings.SetEnabled(false);
    EXPECT_EQ(Ini("enabled"), "0");
    EXPECT_FALSE(settings.IsEnabled());
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Base())) {
      kept += entry.path().filename().string().rfind("settings.ini.unreadable-", 0) == 0;
    }
    EXPECT_EQ(kept, 1u);
    settings.SetEnabled(true);
    EXPECT_TRUE(settings.IsEnabled());
  }
}

TEST_F(TelemetrySettingsTest, ValueThatCannotBeStoredIsLogged) {
  // The data folder's name is taken by a file: nothing can be written below it.
  std::ofstream(dir_.path() + "/Quennix") << "not a folder";
  TelemetrySettings settings(Base(), false);
  test::LogCapture log;
  settings.SetEnabled(false);
  EXPECT_EQ(log.Count("Setting enabled not stored in " + Base() + "/settings.ini"), 1u);
}

TEST(TelemetrySettingsNoFolderTest, NothingIsReadOrWritten) {
  TelemetrySettings settings("", false);
  EXPECT_TRUE(settings.IsEnabled());
  // Without a folder nothing can be remembered: reports stay on but have no identifier, and the
  // empty spool path must not turn into /telemetry at the root.
  EXPECT_EQ(settings.GetInstallMonthId(), "");
  EXPECT_EQ(settings.GetSpoolDirectory(), "");
  settings.MarkNoticeShown();
  EXPECT_FALSE(settings.NoticeShown());
}

}  // namespace
}  // namespace quennix
