/*
 * Checks the text of session reports from the smallest piece up: single numbers and strings, the
 * coarse names for raw system values, then whole reports. Report() makes a SessionReport with
 * fixed system data and a ticket; the tests feed it milestones, samples and an outcome, call Build
 * and parse the result back. Times are passed in as microseconds counted from kStart, so nothing
 * here waits or reads a clock. An empty string from Build means there is no report to send.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "telemetry/report_json_writer.h"
#include "telemetry/report_vocabulary.h"
#include "telemetry/session_report.h"

namespace quennix {
namespace {

// Larger than 32 bits can hold, so a time cut to 32 bits on its way would give wrong differences.
constexpr uint64_t kStart = 5000000000;
constexpr uint64_t kSecond = 1000000;

// Returns the keys in the order they stand in the text. This needs ordered_json, since the plain
// json type sorts its keys.
std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Zeros at the end of the fraction are dropped, so 37.0 with one decimal is 37, while the zeros of
// 1500 stay. A small negative such as -0.04 rounds to 0 without a minus sign. NaN and infinity
// have no form in JSON and become 0.
TEST(ReportJsonWriterTest, FixedNumbers) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {37.0, 1, "37"},   {12.345, 1, "12.3"}, {0.4, 0, "0"},   {1500.0, 0, "1500"}, {-0.04, 1, "0"},
      {0.125, 3, "0.125"}, {2.5, 2, "2.5"},  {-7.25, 2, "-7.25"}, {std::nan(""), 1, "0"},
      {std::numeric_limits<double>::infinity(), 0, "0"}, {100.0, 3, "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value << "/" << c.decimals;
}

// A value is written if it has 1 to 64 characters from letters, digits, dot, underscore and
// hyphen. Otherwise the key goes too, and nothing is escaped or shortened.
TEST(ReportJsonWriterTest, StringsOutsideTheAlphabetLeaveTheFieldOut) {
  struct Case {
    std::string value;
    bool written;
  } cases[] = {
      {"abc.DEF_0-9", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {"a b", false},        {"a\"b", false},               {"caf\xc3\xa9", false},        {"a\\b", false},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, "k", c.value);
    EXPECT_EQ(!out.empty(), c.written) << c.value;
  }
  // Appending to one string shows that the commas are placed between fields by the calls
  // themselves. The empty object adds neither key nor comma, and the largest 64-bit value keeps
  // all its digits.
  std::string out;
  AppendJsonUInt(out, "a", 18446744073709551615ull);
  AppendJsonInt(out, "b", -5);
  AppendJsonBool(out, "c", false);
  AppendJsonObject(out, "empty", "");
  AppendJsonNumber(out, "d", 1.25, 1);
  EXPECT_EQ(out, "\"a\":18446744073709551615,\"b\":-5,\"c\":false,\"d\":1.2");
}

TEST(ReportVocabularyTest, Values) {
  // Only the thousands of the build number are kept, padded to two digits: 19045 gives 19xxx and
  // 7601 gives 07xxx. Each part is held to 99, so 999999, whose thousands are 999, gives 99xxx.
  EXPECT_EQ(FormatOsVersion(10, 0, 19045), "10.0.19xxx");
  EXPECT_EQ(FormatOsVersion(6, 1, 7601), "6.1.07xxx");
  EXPECT_EQ(FormatOsVersion(6, 1, 0), "6.1.00xxx");
  EXPECT_EQ(FormatOsVersion(123, 456, 999999), "99.99.99xxx");
  const std::pair<uint32_t, const char*> vendors[] = {
      {0x1002, "amd"}, {0x1022, "amd"}, {0x10DE, "nvidia"}, {0x1414, "microsoft"}, {0x5143, "qualcomm"},
      {0x4D4F4351, "qualcomm"}, {0x8086, "intel"}, {0x1AF4, "other"},
  };
  for (const auto& [id, name] : vendors) EXPECT_EQ(PciVendorName(id), name) << id;
  struct Encoder {
    const char* name;
    bool hardware;
    const char* family;
  } encoders[] = {
      {"NVIDIA H.264 Encoder MFT", true, "nvenc"}, {"Intel Quick Sync Video H.264 Encoder MFT", true, "quicksync"},
      {"AMDh264Encoder", true, "amf"},            {"some QSV thing", true, "quicksync"},
      {"VA-API", true, "other"},                  {"NVIDIA H.264 Encoder MFT", false, "software"},
      {"openh264", false, "software"},
  };
  // The hardware flag goes before the name: the same NVIDIA name is nvenc with it and software
  // without it. A hardware encoder with an unlisted name is other.
  for (const Encoder& e : encoders) EXPECT_EQ(EncoderVendorName(e.name, e.hardware), e.family) << e.name;
  // A size just below a class counts as that class, 7.8 as 8 and 31.6 as 32, while 5.9 and 15.4
  // drop to 4 and 8. Sizes beyond the ends are held there: 1 gives 4 and 64 gives 32.
  const std::pair<double, int> memory[] = {{7.8, 8}, {5.9, 4}, {16, 16}, {31.6, 32}, {64, 32}, {15.4, 8}, {1, 4}};
  for (const auto& [gib, cls] : memory) {
    EXPECT_EQ(RamClass(static_cast<uint64_t>(gib * (1ull << 30))), cls) << gib;
  }
}

// Side 0 is the host and 1 the viewer. The install month id stays unset, so its key is missing
// from these reports.
SessionReport Report(int side) {
  SystemInfo info;
  info.side = side;
  info.reportId = "0123456789abcdef0123456789abcdef";
  info.appVersion = "1.0.0";
  info.build = "abcf919";
  info.osVersion = "6.1.00xxx";
  info.cpuCores = 8;
  info.ramGb = 16;
  info.adapterVendor = "none";
  // The host's -1 leaves tileCacheCap out of the report, whereas 0 is a real value that the viewer
  // report writes.
  info.tileCacheCap = side == 0 ? -1 : 0;
  SessionReport r(info, kStart);
  r.SetTicket("0f3a9c2e", "a1b2c3d4");
  return r;
}

// Every field a side can have: the host keys never show in a viewer report and back.
TEST(SessionReportJsonTest, EachSideWritesItsOwnKeysInOrder) {
  // Both sides get this same sample, including values that just one of them reports, so the choice
  // of keys is made by the report and not by its input.
  ReportSample s;
  s.fps = 30, s.rttMs = 4, s.estKbps = 9000, s.captureMs = 2, s.encodeMs = 3;
  s.msgs = 100, s.msgsLost = 2, s.bytesSent = 50000, s.bytesReceived = 60000, s.videoBytes = 1000;
  s.lossyCells = 1, s.totalCells = 4;
  for (int side : {0, 1}) {
    SessionReport r = Report(side);
    for (int m : {kMarkWaiting, kMarkApproved, kMarkIce, kMarkHello, kMarkPicture}) r.MarkMilestone(m, kStart + m * kSecond);
    r.SetIcePairTypes("host", "relay");
    r.AddSample(s, kStart + 6 * kSecond);
    uint32_t counts[3] = {0, 0, 5};
    r.AddLatencyCounts(counts, 3);
    // The viewer's screen object appears because of this call; a viewer report without any size
    // has none.
    if (side == 1) r.SetLocalSize(800, 600);
    r.SetOutcome(SessionOutcome::kCancelled, SessionEndedBy::kUser, kStart + 10 * kSecond, ReconnectResult::kNone);
    const std::string text = r.Build(kStart + 11 * kSecond);
    const auto json = nlohmann::ordered_json::parse(text);
    using V = std::vector<std::string>;
    if (side == 0) {
      EXPECT_EQ(Keys(json), (V{"schema", "reportId", "sessionRef", "token", "side", "client", "appVersion", "build",
                               "platform", "graphics", "network", "funnel", "quality", "host", "end", "timeline"}));
      EXPECT_EQ(Keys(json["network"]), (V{"iceLocal", "iceRemote", "relayed", "rttMinMs", "rttP50Ms", "rttP95Ms",
                                          "estP50Kbps", "estP95Kbps", "lossPct", "bytesSent", "bytesReceived"}));
      EXPECT_EQ(Keys(json["quality"]), (V{"durationS", "fpsP50", "videoByteShare", "keyframeRequests",
                                          "resyncRequests", "ltrRecoveries"}));
      EXPECT_EQ(Keys(json["host"]), (V{"captureMsP50", "encodeMsP50", "framesProduced", "ladderSteps",
                                       "videoScaleChanges", "accessLost"}));
      // 2 of 100 messages lost is 2 percent, and 1000 video bytes of the 50000 sent is a share of
      // 0.02.
      EXPECT_EQ(json["network"]["lossPct"], 2);
      EXPECT_EQ(json["quality"]["videoByteShare"], 0.02);
    } else {
      EXPECT_EQ(Keys(json), (V{"schema", "reportId", "sessionRef", "token", "side", "client", "appVersion", "build",
                               "platform", "graphics", "screen", "network", "funnel", "quality", "end", "timeline"}));
      EXPECT_EQ(Keys(json["network"]), (V{"iceLocal", "iceRemote", "relayed", "rttMinMs", "rttP50Ms", "rttP95Ms",
                                          "bytesSent", "bytesReceived"}));
      EXPECT_EQ(Keys(json["quality"]),
                (V{"durationS", "fpsP50", "g2gP50Ms", "g2gP95Ms", "freezes", "freezeMaxMs", "stops", "stopsNeverExact",
                   "lossyShare", "videoByteShare", "keyframeRequests", "resyncRequests", "fecRebuilt", "decodeErrors",
                   "tileCacheCap"}));
      // 1 lossy cell out of 4.
      EXPECT_EQ(json["quality"]["lossyShare"], 0.25);
    }
    EXPECT_EQ(Keys(json["platform"]), (V{"os", "osVersion", "cpuCores", "ramGb"}));
    EXPECT_EQ(json["platform"]["os"], "linux");
    EXPECT_EQ(Keys(json["funnel"]), (V{"waitingMs", "approvedMs", "iceMs", "helloMs", "pictureMs", "outcome"}));
    EXPECT_EQ(json["funnel"]["outcome"], "pictured");  // a picture was reached, whatever the end
    // The loop placed each milestone as many seconds after kStart as its constant's value, which
    // puts hello at 4 s.
    EXPECT_EQ(json["funnel"]["helloMs"], 4000);
    EXPECT_EQ(json["network"]["relayed"], true);
    EXPECT_EQ(Keys(json["end"]), (V{"by", "reconnects", "reconnectResult", "heldKeysReleased"}));
    // The server refuses a report with blanks between its tokens.
    EXPECT_EQ(text.find(' '), std::string::npos);
  }
}

// What was not reached or not set has no key instead of a zero or an empty value. The duration is
// still written, as 0, although Build runs a second after the end.
TEST(SessionReportJsonTest, CancelledBeforeAnyMilestone) {
  SessionReport r = Report(1);
  r.SetOutcome(SessionOutcome::kCancelled, SessionEndedBy::kUser, kStart, ReconnectResult::kNone);
  const auto json = nlohmann::ordered_json::parse(r.Build(kStart + kSecond));
  EXPECT_EQ(json["funnel"].dump(), R"({"outcome":"cancelled"})");
  EXPECT_EQ(json["end"]["by"], "user");
  EXPECT_EQ(json["quality"]["durationS"], 0);
  EXPECT_FALSE(json.contains("screen"));
  EXPECT_FALSE(json.contains("installMonthId"));
  EXPECT_EQ(json["graphics"].dump(), R"({"adapterVendor":"none"})");
}

// Samples at seconds 0 to 89 fill nine buckets of ten. Each row begins with its starting second
// and then the frame rate, so the fourth is [30,60,0,0,0,0].
TEST(SessionReportJsonTest, NinetySecondsGiveABucketPerTenSeconds) {
  SessionReport r = Report(1);
  ReportSample s;
  s.fps = 60;
  for (int i = 0; i < 90; ++i) r.AddSample(s, kStart + i * kSecond);
  const auto json = nlohmann::ordered_json::parse(r.Build(kStart + 90 * kSecond));
  ASSERT_EQ(json["timeline"].size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(json["timeline"][i].dump(), "[" + std::to_string(i * 10) + ",60,0,0,0,0]");
  }
}

TEST(SessionReportJsonTest, OversizedReportsAreSentWithoutTheirTimeline) {
  SessionReport r = Report(0);
  ReportSample s;
  s.fps = 12345.678, s.bytesSent = 123456789012, s.rttMs = 123.4;
  // Ten minutes of ordinary but long values must still fit with the timeline in place.
  for (int i = 0; i < 600; ++i) r.AddSample(s, kStart + i * kSecond);
  const std::string full = r.Build(kStart + 600 * kSecond);
  ASSERT_LE(full.size(), SessionReport::kMaxReportBytes);
  EXPECT_NE(full.find("\"timeline\":[[0,"), std::string::npos);

  SessionReport big = Report(0);
  // One sample in each ten second bucket is enough here: 60 rows with two numbers of about 300
  // digits come to more than 36000 characters.
  for (int i = 0; i < 600; i += 10) {
    TimelineSnapshot snap;
    snap.freezes.assign(1, {static_cast<int64_t>(kStart + i * kSecond), 1});
    big.AddFreezes(snap);
    ReportSample huge;
    huge.fps = 1e300, huge.bytesSent = 1ull << 62, huge.rttMs = 1e300;  // 300 digits each in the timeline
    big.AddSample(huge, kStart + i * kSecond);
  }
  const std::string trimmed = big.Build(kStart + 600 * kSecond);
  ASSERT_FALSE(trimmed.empty());
  EXPECT_LE(trimmed.size(), SessionReport::kMaxReportBytes);
  // The key stays with an empty array, so the layout is the same as in a full report.
  EXPECT_NE(trimmed.find("\"timeline\":[]}"), std::string::npos);
  EXPECT_NO_THROW(nlohmann::json::parse(trimmed));
}

// An empty ref or token means there is no ticket, and the report is left out without a word. A
// ticket that is present but has a character outside the alphabet or is too long also stops the
// report, but with a log line.
TEST(SessionReportJsonTest, TicketDecidesWhetherThereIsAReport) {
  struct Case {
    std::string ref, token;
    bool sent;
    bool logged;
  } cases[] = {
      {"", "tok", false, false},
      {"ref", "", false, false},
      {"ref", std::string(256, 'a'), true, false},  // a token as long as signaling allows travels whole
      {std::string(64, 'r'), "tok", true, false},
      {"ref", "tok\"en", false, true},  // never breaks the JSON, never silently lost
      {"ref", "tok en", false, true},
      {"r/f", "tok", false, true},
      {"ref", std::string(257, 'a'), false, true},
  };
  for (const Case& c : cases) {
    SessionReport r = Report(0);
    r.SetTicket(c.ref, c.token);
    // Created after SetTicket, so it catches what Build logs.
    test::LogCapture log;
    const std::string text = r.Build(kStart);
    EXPECT_EQ(!text.empty(), c.sent) << c.ref << " " << c.token;
    EXPECT_EQ(log.Contains("Session report dropped: its report ticket"), c.logged) << c.ref << " " << c.token;
    if (c.sent) {
      const auto json = nlohmann::json::parse(text);
      EXPECT_EQ(json["token"], c.token);
      EXPECT_EQ(json["sessionRef"], c.ref);
    }
  }
}

}  // namespace
}  // namespace quennix
