/*
 * Checks how a comma-separated server list becomes entries of URL and Host ID digits, how the
 * first digit of an ID orders them, and which source supplies the list at start-up. The parsing
 * tests run through tables of input and expected output. The start-up tests change
 * QUENNIX_SIGNALING_SERVERS, which the whole process shares, so they end by unsetting it.
 */
#include "signaling/signaling_server_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/data_folder.h"
#include "support/log_capture.h"
#include "temp_data_home.h"

namespace quennix {
namespace {

// Digits come out sorted and without duplicates, and ranges need no separator: 1-37-9 reads as
// 1-3, then 7-9. A zero or a falling range empties the whole result, so 1-0 does not keep its 1.
TEST(SignalingServerListTest, ParseHostIdDigits) {
  struct Case {
    std::string spec, digits;
  } cases[] = {
      {"1-8", "12345678"}, {"9", "9"},        {"135", "135"},      {"1-37-9", "123789"}, {"5 - 7", "567"},
      {"531", "135"},      {"1-91", "123456789"}, {"3-1", ""},     {"0", ""},            {"1-", ""},
      {"", ""},            {"   ", ""},      {"a", ""},           {"1-0", ""},          {"-1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHostIdDigits(c.spec), c.digits) << "'" << c.spec << "'";
}

// The last '=' splits the URL from its digits, so x=y=3 leaves x=y in the path; without a '=' the
// entry gets all nine digits. An item with a query, a fragment, another scheme or no valid digits
// gives no entry.
TEST(SignalingServerListTest, ParseSignalingServers) {
  using Entries = std::vector<SignalingServerEntry>;
  struct Case {
    std::string text;
    Entries expected;
  } cases[] = {
      {"wss://a.test=1-8, wss://b.test/=9", {{"wss://a.test", "12345678"}, {"wss://b.test", "9"}}},
      {"ws://127.0.0.1:8080", {{"ws://127.0.0.1:8080", "123456789"}}},
      {"=5", {}},  // '=' first: the whole item is the URL, and it has no scheme
      {"wss://a.test/x=y=3", {{"wss://a.test/x=y", "3"}}},
      {"wss://a.test?x=1=3, wss://a.test#f, https://a.test, WSS://a.test", {}},
      {"wss://a.test=0, wss://b.test=3-1", {}},
      {"wss://a.test// //", {{"wss://a.test", "123456789"}}},
      {",,wss://a.test,", {{"wss://a.test", "123456789"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const Entries got = ParseSignalingServers(c.text);
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].url, c.expected[i].url) << c.text;
      EXPECT_EQ(got[i].hostIdDigits, c.expected[i].hostIdDigits) << c.text;
    }
  }
}

TEST(SignalingServerListTest, ServersForNolvetId) {
  const std::vector<SignalingServerEntry> servers = {{"wss://a", "12345678"}, {"wss://b", "9"}, {"wss://c", "19"}};
  using Urls = std::vector<std::string>;
  // 9 matches the second and third servers, which keep their list order and come before the first.
  EXPECT_EQ(ServersForNolvetId(servers, "912345678"), (Urls{"wss://b", "wss://c", "wss://a"}));
  EXPECT_EQ(ServersForNolvetId(servers, " \t123"), (Urls{"wss://a", "wss://c", "wss://b"}));
  EXPECT_EQ(ServersForNolvetId(servers, "x12"), (Urls{"wss://a", "wss://b", "wss://c"}));
  EXPECT_EQ(ServersForNolvetId(servers, "  "), (Urls{"wss://a", "wss://b", "wss://c"}));
  EXPECT_EQ(ServersForNolvetId(servers, ""), (Urls{"wss://a", "wss://b", "wss://c"}));
}

TEST(SignalingServerListTest, StartUpListFromOverrideEnvironmentOrDefault) {
  const auto defaults = ParseSignalingServers(kDefaultSignalingServers);
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].hostIdDigits, "12345678");
  EXPECT_EQ(defaults[1].hostIdDigits, "9");
  EXPECT_EQ(ServersForNolvetId(defaults, "9")[0], defaults[1].url);

  unsetenv("QUENNIX_SIGNALING_SERVERS");
  auto list = BuildSignalingServerList(std::string("ws://anything goes"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, "ws://anything goes");
  EXPECT_EQ(list[0].hostIdDigits, "123456789");

  EXPECT_EQ(BuildSignalingServerList(std::nullopt).size(), 2u);

  // Neither item is usable (no valid digit, wrong scheme), so the first default stands in alone
  // and takes all nine digits instead of its own 1-8.
  setenv("QUENNIX_SIGNALING_SERVERS", "wss://x.test=0, ftp://y.test", 1);
  list = BuildSignalingServerList(std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, defaults[0].url);
  EXPECT_EQ(list[0].hostIdDigits, "123456789");

  setenv("QUENNIX_SIGNALING_SERVERS", "ws://127.0.0.1:1=1-5,ws://127.0.0.1:2=6-9", 1);
  // Must exist before the list is built, since the lines are logged during that call.
  test::LogCapture log;
  list = BuildSignalingServerList(std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(log.Contains("[Quennix] Signaling server: ws://127.0.0.1:1 (Host IDs 12345)"));
  EXPECT_TRUE(log.Contains("[Quennix] Signaling server: ws://127.0.0.1:2 (Host IDs 6789)"));
  unsetenv("QUENNIX_SIGNALING_SERVERS");
}

// The settings file's list comes below the override and the environment's list.
TEST(SignalingServerListTest, SettingsFileListComesLast) {
  const std::string settings = "ws://127.0.0.1:3=1-4, ws://127.0.0.1:4/";
  unsetenv("QUENNIX_SIGNALING_SERVERS");
  auto list = BuildSignalingServerList(std::nullopt, settings);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "ws://127.0.0.1:3");
  EXPECT_EQ(list[0].hostIdDigits, "1234");
  EXPECT_EQ(list[1].url, "ws://127.0.0.1:4");

  EXPECT_EQ(BuildSignalingServerList(std::string("ws://override"), settings)[0].url, "ws://override");
  setenv("QUENNIX_SIGNALING_SERVERS", "ws://127.0.0.1:5", 1);
  list = BuildSignalingServerList(std::nullopt, settings);
  // One entry, not three: the environment's list replaces the settings' list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, "ws://127.0.0.1:5");
  unsetenv("QUENNIX_SIGNALING_SERVERS");

  test::TempDataHome home;
  EXPECT_EQ(SettingsServerList(), "");  // no file
  ASSERT_TRUE(EnsureDataFolder(home.Folder()));
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read. The value itself holds '=' and must come back whole.
  std::ofstream(home.Folder() + "/settings.ini") << "[telemetry]\nenabled=0\n[Signaling]\n servers = " << settings << "\n";
  EXPECT_EQ(SettingsServerList(), settings);
}

}  // namespace
}  // namespace quennix
