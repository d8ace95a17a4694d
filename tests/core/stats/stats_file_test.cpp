#include "core/stats/stats_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/stats/session_stats.h"

#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::ScopedEnv;

// The statistics file of this process for a role, removed by the object.
struct StatsFilePath {
  explicit StatsFilePath(const std::string& role)
      : path(std::filesystem::path(ExecutableDirectory()) / StatsFileName(role, ::getpid())) {
    std::filesystem::remove(path);
  }
  ~StatsFilePath() { std::filesystem::remove(path); }
  std::filesystem::path path;
};

std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

StatsFileRecord EmptySecond() {
  StatsFileRecord r;
  r.wallMs = 1700000000123;
  r.monoMs = 42;
  r.role = "app";
  return r;
}

TEST(StatsFileTest, SecondWithoutTraffic) {
  EXPECT_EQ(FormatStatsFileLine(EmptySecond(), TimelineSnapshot{}),
            R"({"t_ms":1700000000123,"mono_ms":42,"role":"app","ice":{"local":"none","remote":"none"},)"
            R"("host":{"capture_ms":0.000,"encode_ms":0.000,"fps":0.000,"tiles_sent":0,"tiles_deferred":0,)"
            R"("tiles_lost":0,"buffered_bytes":0,"est_bitrate_bps":0,"delay_bps":0,"loss_bps":0,"acked_bps":0,)"
            R"("msgs":0,"msgs_lost":0,"msg_bytes_mean":0.000,"tx_bytes_by_type":{}},)"
            R"("viewer":{"decode_ms":0.000,"upload_ms":0.000,"present_ms":0.000,"fps":0.000,"tiles_rx":0,)"
            R"("late_msgs":0,"late_used":0,"rtt_ms":0.000,"rtt_min_ms":0.000,"g2g_p50_ms":-1.000,)"
            R"("g2g_p95_ms":-1.000,"g2g_p99_ms":-1.000,"barcode_p50_ms":-1.000,"barcode_p95_ms":-1.000,)"
            R"("lossy_cells":0,"first_picture_ms":-1.000,"gaps":[],"stops":[],"rx_bytes_by_type":{}}})"
            "\n");
}

TEST(StatsFileTest, ValuesAndTimeline) {
  StatsFileRecord r = EmptySecond();
  r.iceLocal = "srflx";
  r.iceRemote = "relay";
  r.captureMs = 2.5;
  r.hostFps = 59.99951;
  r.msgs = 3;
  r.msgBytesMean = 1000.0 / 3;
  r.txBytesByType[17] = 40;
  r.txBytesByType[13] = 500;
  r.rxBytesByType[0] = 1;
  r.rxBytesByType[31] = 18446744073709551615u;
  r.g2gP50Ms = 12;
  TimelineSnapshot t;
  t.gaps.push_back({1234567, 400000});
  t.stops.push_back({10005000, -1, 3});
  t.stops.push_back({20000000, 395500, 0});
  t.lossyCells = 3;
  t.firstPictureUs = 1500;
  t.freezes.push_back({1, 2});  // freezes go to the reports only

  const std::string line = FormatStatsFileLine(r, t);
  for (const char* part :
       {R"("ice":{"local":"srflx","remote":"relay"})", R"("capture_ms":2.500)", R"("fps":60.000)",
        R"("msg_bytes_mean":333.333)", R"("tx_bytes_by_type":{"13":500,"17":40})", R"("g2g_p50_ms":12.000)",
        R"("lossy_cells":3,"first_picture_ms":1.500)", R"("gaps":[{"start_ms":1234.567,"ms":400.000}])",
        R"("stops":[{"change_ms":10005.000,"exact_ms":-1.000,"lossy":3},)"
        R"({"change_ms":20000.000,"exact_ms":395.500,"lossy":0}])",
        R"("rx_bytes_by_type":{"0":1,"31":18446744073709551615}}})"})
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
  EXPECT_EQ(line.find("freeze"), std::string::npos);
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(StatsFileTest, TextStaysValidJson) {
  StatsFileRecord r = EmptySecond();
  r.role = "a\"b\\c\n";
  const auto parsed = nlohmann::json::parse(FormatStatsFileLine(r, TimelineSnapshot{}));
  EXPECT_EQ(parsed["role"], "a\"b\\c\n");
}

TEST(StatsFileTest, NameAndSwitch) {
  EXPECT_EQ(StatsFileName("app", 4242), "stats_app_4242.jsonl");
  EXPECT_FALSE(ExecutableDirectory().empty());
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {"1 ", false}, {"0", false}, {nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(StatsSwitchOn(c.value), c.on) << (c.value ? c.value : "(unset)");
    // And what Start makes of it.
    ScopedEnv env("QUENNIX_STATS", c.value);
    StatsFilePath file("switch");
    SessionStats stats;
    stats.Start("switch");
    stats.Stop();
    EXPECT_EQ(std::filesystem::exists(file.path), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(StatsFileTest, WriterLinesParse) {
  ScopedEnv env("QUENNIX_STATS", "1");
  StatsFilePath file("stats-test");
  StatsFilePath ignored("second");
  {
    SessionStats stats;
    stats.SetIcePair("host", "relay");
    stats.Start("stats-test");
    stats.Start("second");  // already running: keeps the first role and writer
    stats.bytesSent[17] += 40;
    stats.bytesSent[13] += 500;
    stats.cellsSent += 9;
    stats.AddBarcodeLatency(33.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    stats.Stop();
  }
  EXPECT_FALSE(std::filesystem::exists(ignored.path));

  std::ifstream in(file.path);
  ASSERT_TRUE(in.good()) << file.path;
  std::vector<nlohmann::ordered_json> lines;
  for (std::string line; std::getline(in, line);) {
    try {
      lines.push_back(nlohmann::ordered_json::parse(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "line " << lines.size() + 1 << " is not JSON: " << e.what() << "\n" << line;
    }
  }
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> top{"t_ms", "mono_ms", "role", "ice", "host", "viewer"};
  const std::vector<std::string> host{
      "capture_ms",      "encode_ms", "fps",      "tiles_sent", "tiles_deferred", "tiles_lost", "buffered_bytes",
      "est_bitrate_bps", "delay_bps", "loss_bps", "acked_bps",  "msgs",           "msgs_lost",  "msg_bytes_mean",
      "tx_bytes_by_type"};
  const std::vector<std::string> viewer{"decode_ms",      "upload_ms",      "present_ms",      "fps",
                                        "tiles_rx",       "late_msgs",      "late_used",       "rtt_ms",
                                        "rtt_min_ms",     "g2g_p50_ms",     "g2g_p95_ms",      "g2g_p99_ms",
                                        "barcode_p50_ms", "barcode_p95_ms", "lossy_cells",     "first_picture_ms",
                                        "gaps",           "stops",          "rx_bytes_by_type"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    EXPECT_EQ(Keys(l), top);
    EXPECT_EQ(Keys(l["host"]), host);
    EXPECT_EQ(Keys(l["viewer"]), viewer);
    EXPECT_EQ(l["role"], "stats-test");
    EXPECT_EQ(l["ice"]["local"], "host");
    EXPECT_EQ(l["ice"]["remote"], "relay");
    if (i > 0) {
      EXPECT_GE(l["mono_ms"].get<uint64_t>(), lines[i - 1]["mono_ms"].get<uint64_t>() + 990) << "one writer";
    }
  }
  EXPECT_EQ(lines[0]["host"]["tx_bytes_by_type"].dump(), R"({"13":500,"17":40})");
  EXPECT_EQ(lines[0]["host"]["tiles_sent"], 9);
  EXPECT_EQ(lines[0]["viewer"]["barcode_p50_ms"], 33.0);
  EXPECT_EQ(lines[1]["host"]["tx_bytes_by_type"].dump(), "{}");
  EXPECT_EQ(lines[1]["viewer"]["barcode_p50_ms"], -1.0);

  std::ifstream logFile("Quennix.log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[SessionStats] Writing 1 Hz stats to " + file.path.string()), std::string::npos);
}

// The file name is predictable: a link planted there, to a file or a pipe, is not written through.
TEST(StatsFileTest, PlantedLinksAreNotFollowed) {
  ScopedEnv env("QUENNIX_STATS", "1");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("stats-victim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path victim = dir / "victim";
  { std::ofstream(victim) << "precious\n"; }
  struct Case {
    const char* name;
    bool hardLink;
  };
  for (const Case& c : {Case{"symlink", false}, Case{"hard link", true}}) {
    StatsFilePath file("planted");
    std::error_code error;
    if (c.hardLink) {
      std::filesystem::create_hard_link(victim, file.path, error);
      if (error) continue;  // another file system: no hard link possible, nothing to show
    } else {
      std::filesystem::create_symlink(victim, file.path);
    }
    StatsFile stats;
    EXPECT_FALSE(stats.Open("planted")) << c.name;
    stats.WriteLine("{}\n");
    stats.Close();
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "precious\n") << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quennix
