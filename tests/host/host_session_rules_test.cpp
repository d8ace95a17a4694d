// The host session's small rules as tables: environment switches, the Hello and pointer senders,
// the quality ladder, the cells-or-video cost rule, sharpening and the pacing gate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/wire/cursor_update_packet.h"
#include "core/wire/hello.h"
#include "host/capture/captured_frame.h"
#include "host/sending/cursor_sender.h"
#include "host/sending/hello_sender.h"
#include "host/host_session_options.h"
#include "host/congestion/pacing_gate.h"
#include "host/cells/quality_level.h"
#include "host/sending/tile_cost_model.h"
#include "host/video/video_layer.h"

#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::ScopedEnv;

// Each row sets one variable and checks all five options, so a variable that disturbed another
// option would show.
TEST(HostSessionOptions, NumbersAndSwitchesFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    int64_t ttl, gate, pct;
    bool noBundle, smooth;
  };
  // The variables treat bad values differently. The video TTL takes 20 to 5000 and falls back to
  // 150 outside that; the rate also falls back, so 19 and 501 both give 85. The queue gate is
  // clamped instead: 900 becomes 500 and -5 becomes 0. Text after the digits is ignored, as in
  // 5000ms. QUENNIX_NO_TILE_BUNDLE acts by being set, even to 0, while QUENNIX_FEC_SMOOTH_LOSS is
  // turned off by exactly 0 and not by 00.
  const Case cases[] = {
      {"QUENNIX_VIDEO_TTL_MS", std::nullopt, 150, 15, 85, false, true},
      {"QUENNIX_VIDEO_TTL_MS", "10", 150, 15, 85, false, true},
      {"QUENNIX_VIDEO_TTL_MS", "6000", 150, 15, 85, false, true},
      {"QUENNIX_VIDEO_TTL_MS", "20", 20, 15, 85, false, true},
      {"QUENNIX_VIDEO_TTL_MS", "5000ms", 5000, 15, 85, false, true},
      {"QUENNIX_VIDEO_TTL_MS", "abc", 150, 15, 85, false, true},
      {"QUENNIX_QUEUE_GATE_MS", "900", 150, 500, 85, false, true},
      {"QUENNIX_QUEUE_GATE_MS", "-5", 150, 0, 85, false, true},
      {"QUENNIX_VIDEO_RATE_PCT", "19", 150, 15, 85, false, true},
      {"QUENNIX_VIDEO_RATE_PCT", "20", 150, 15, 20, false, true},
      {"QUENNIX_VIDEO_RATE_PCT", "501", 150, 15, 85, false, true},
      {"QUENNIX_NO_TILE_BUNDLE", "0", 150, 15, 85, true, true},
      {"QUENNIX_NO_TILE_BUNDLE", "", 150, 15, 85, true, true},
      {"QUENNIX_FEC_SMOOTH_LOSS", "0", 150, 15, 85, false, false},
      {"QUENNIX_FEC_SMOOTH_LOSS", "00", 150, 15, 85, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("(unset)"));
    ScopedEnv env(c.name, c.value);
    const HostSessionOptions o = HostSessionOptions::FromEnv();
    EXPECT_EQ(o.videoTtlMs, c.ttl);
    EXPECT_EQ(o.estimator.queueGateMs, c.gate);
    EXPECT_EQ(o.videoRatePct, c.pct);
    EXPECT_EQ(o.noTileBundle, c.noBundle);
    EXPECT_EQ(o.fecSmoothLoss, c.smooth);
  }
  // Like the bundle switch, this one acts by being present: the value 0 still turns software video
  // on.
  ScopedEnv force("QUENNIX_FORCE_VIDEO", "0");
  EXPECT_TRUE(HostSessionOptions::FromEnv().softwareVideo);
}

TEST(HostHello, CapabilitiesFollowTheInputSwitchesAndTheSizeIsTheCapturedOne) {
  struct Case {
    std::optional<std::string> noText, noHint;
    uint32_t caps;
  };
  // Turning off text input clears 0x100 and turning off view hints clears 0x200: 0x707 becomes
  // 0x507 without hints and 0x407 without both. The last row sets the hint switch to 0, which
  // still counts as set.
  const Case cases[] = {{std::nullopt, std::nullopt, 0x707}, {"1", "1", 0x407}, {std::nullopt, "0", 0x507}};
  for (const Case& c : cases) {
    ScopedEnv text("QUENNIX_NO_TEXT_INPUT", c.noText);
    ScopedEnv hint("QUENNIX_NO_VIEW_HINT", c.noHint);
    const HostInputOptions input = HostInputOptions::FromEnv();
    const Bytes m = BuildHostHello(HostCapabilities(input.noTextInput, input.noViewHint), 2560, 1440);
    // 5 header bytes plus four 32-bit fields: version, capabilities, width and height.
    ASSERT_EQ(m.size(), 21u);
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 16);
    const auto hello = Hello::Read(std::span<const uint8_t>(m).subspan(5));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, 3u);
    EXPECT_EQ(hello->capabilities, c.caps);
    EXPECT_EQ(hello->width, 2560u);
    EXPECT_EQ(hello->height, 1440u);
  }
}

TEST(CursorSender, TheLastShapeRidesAgainAfterASecond) {
  CapturedFrame frame;
  frame.cursor.visible = 1;
  frame.cursor.width = frame.cursor.height = 2;
  // Two pixels of 4 bytes per row, so the 2 x 2 shape takes 8 * 2 = 16 bytes.
  frame.cursor.pitch = 8;
  const std::vector<uint8_t> shape(16, 0x5A);
  struct Step {
    uint64_t nowUs;
    bool newShape;
    size_t shapeBytes;
  };
  // A new shape at 1 s; position-only at 1.4 s (nothing), 2.2 s (repeated), 2.5 s (nothing).
  const Step steps[] = {{500000, false, 0}, {1000000, true, 16}, {1400000, false, 0},
                        {2200000, false, 16}, {2500000, false, 0}, {3199999, false, 0}, {3200000, false, 16}};
  // One sender serves all steps, as it must remember the last shape and when it last went out. The
  // second is counted from the latest sending, repeats included: after the repeat at 2.2 s,
  // 3199999 is one microsecond too early and 3200000 is due. Before any shape is known, only the
  // position is sent.
  CursorSender sender;
  Bytes out;
  for (const Step& s : steps) {
    // An empty shape stands for a frame in which just the position is reported.
    frame.shapeBytes = s.newShape ? shape : std::vector<uint8_t>{};
    sender.Build(frame, s.nowUs, out);
    ASSERT_EQ(out.size(), 5 + CursorUpdatePacket::kSize + s.shapeBytes) << s.nowUs;
    EXPECT_EQ(out[0], 2);
    // The payload length is little-endian; its two low bytes are enough for a packet this small.
    EXPECT_EQ(out[1] | out[2] << 8, static_cast<int>(CursorUpdatePacket::kSize + s.shapeBytes));
    const auto update = ReadCursorUpdate(std::span<const uint8_t>(out).subspan(5));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->shape.size(), s.shapeBytes);
  }
}

TEST(QualityLadder, BandwidthLevelsAtTheirEdges) {
  struct Case {
    uint64_t bps;
    int32_t level;
  };
  // Each threshold belongs to the better level: 8000000 gives 0, 3000000 gives 1, 1000000 gives 2
  // and 300000 gives 3. One bit per second less gives the next worse level.
  const Case cases[] = {{1000000, 2}, {999999, 3}, {300000, 3}, {299999, 4}, {3000000, 1},
                        {2999999, 2}, {8000000, 0}, {7999999, 1}, {0, 4}, {100000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(BandwidthLevel(c.bps), c.level) << c.bps;
  // Levels outside the table still yield a row: -1 gives one with 60 frames per second, and 9 ends
  // at level 4.
  const QualityLevel rows[] = {QualityLevel::ForLevel(-1), QualityLevel::ForLevel(3), QualityLevel::ForLevel(9)};
  EXPECT_EQ(rows[0].maxFps, 60);
  EXPECT_EQ(rows[1].maxFps, 20);
  EXPECT_EQ(rows[1].settleMs, 1000);
  EXPECT_FLOAT_EQ(rows[1].videoScale, 0.75f);
  EXPECT_EQ(rows[2].level, 4);
}

TEST(QualityLadder, BetterLevelsWaitTwoSecondsWorseOnesComeAtOnce) {
  struct Step {
    uint64_t tUs, bps;
    int32_t level;
  };
  // A rise must hold with a margin of 1.1 for two seconds: 9000000 / 1.1 is about 8.18 million and
  // supports level 0, while 8500000 / 1.1 is about 7.73 million and does not. The first step takes
  // its level without the margin, as 1000000 / 1.1 would otherwise give level 3.
  const Step steps[] = {
      {0, 1000000, 2},           // start at 2
      {100000, 5000000, 2},      // timer starts
      {2000000, 5000000, 2},     // 1.9 s
      {2100000, 5000000, 1},     // 2.0 s: one step up
      {2200000, 9000000, 1},     // level 0 supported: timer starts
      {2300000, 8500000, 1},     // 8.5 M / 1.1 no longer supports 0: timer reset
      {2400000, 9000000, 1},     // restarts
      {4300000, 9000000, 1},
      {4400000, 9000000, 0},
      {4500000, 500000, 3},      // a fall moves straight to 3
  };
  QualityLadder ladder;
  // The added microsecond keeps the first step away from time zero and leaves the intervals
  // between steps unchanged.
  for (const Step& s : steps) EXPECT_EQ(ladder.Step(s.bps, s.tUs + 1, false).level, s.level) << s.tUs;
}

TEST(QualityLadder, FullResolutionVideoKeepsScaleOneAtTenFramesPerSecond) {
  QualityLadder ladder;
  // Level 3 normally runs at 20 frames per second and scale 0.75, as the table test above shows.
  // Keeping full resolution is paid for with half the frame rate.
  const QualityLevel three = ladder.Step(500000, 1, true);
  EXPECT_EQ(three.level, 3);
  EXPECT_EQ(three.maxFps, 10);
  EXPECT_FLOAT_EQ(three.videoScale, 1.0f);
  // A new ladder takes its first level at once. The first one would stay at level 3 until the
  // better rate had lasted two seconds.
  QualityLadder other;
  const QualityLevel two = other.Step(1000000, 1, true);
  EXPECT_EQ(two.maxFps, 30);
  EXPECT_FLOAT_EQ(two.videoScale, 1.0f);
}

TEST(TileCostModel, VideoIsPreferredWhenCellsWouldTakeLongerThanTheWindow) {
  struct Case {
    uint32_t dirty;
    uint64_t bps;
    bool afterFull, eligible;
    bool video;
  };
  // A cell is costed at 4096 bytes, and 4 Mbps carries 500000 bytes per second. The window is 100
  // ms, or 50000 bytes, and a full second after a full refresh: 12 cells fit the short window and
  // 13 do not, 122 fit the long one and 123 do not.
  const Case cases[] = {
      {12, 4000000, false, true, false},   // 49152 bytes < 50000
      {13, 4000000, false, true, true},    // 53248 > 50000
      {122, 4000000, true, true, false},   // 499712 < 500000 after a full refresh
      {123, 4000000, true, true, true},
      {13, 4000000, false, false, false},  // not eligible
      {0, 0, false, true, false},          // nothing dirty
  };
  for (const Case& c : cases) {
    TileCostModel model;
    EXPECT_EQ(model.PreferVideo(c.dirty, c.bps, 1000, c.eligible, c.afterFull), c.video) << c.dirty;
    // The time is stamped when video is chosen and stays untouched on a refusal. The sticky checks
    // below depend on this.
    EXPECT_EQ(model.lastVideoChoiceUs, c.video ? 1000u : 0u);
  }
  // For 300 ms after a video choice, a much smaller change is enough to stay with video, which
  // keeps the choice from flipping back and forth.
  TileCostModel sticky;
  ASSERT_TRUE(sticky.PreferVideo(13, 4000000, 1000000, true, false));
  EXPECT_FALSE(sticky.PreferVideo(4, 4000000, 1299999, true, false));  // 4 cells are not enough
  EXPECT_FALSE(sticky.PreferVideo(5, 4000000, 1300000, true, false));  // 300 ms have passed
  EXPECT_TRUE(sticky.PreferVideo(5, 4000000, 1299999, true, false));   // within 300 ms, more than 4 cells
  // A sticky choice renews the stamp, so the 300 ms start again from here.
  EXPECT_EQ(sticky.lastVideoChoiceUs, 1299999u);
}

// The wait after a big change depends on the frame rate: at 20 frames per second it is 75 ms, one
// and a half frame intervals, while at 60 it is 60 ms, well above the 25 ms that the same rule
// would give. Reaching a count of 8 ends it, and 12 lossy cells (49152 bytes) are too few.
TEST(SharpenSchedule, DueOnlyAfterSettlingAndWhenRefiningWouldBeSlow) {
  struct Case {
    int32_t count;
    uint64_t sinceChangeUs;
    int32_t maxFps;
    uint64_t lossy;
    bool due;
  };
  // 4 Mbps: refining is slow above 50000 bytes, 13 cells of 4096 bytes.
  const Case cases[] = {
      {0, 60000, 60, 13, true},  {0, 59999, 60, 13, false}, {0, 74999, 20, 13, false}, {0, 75000, 20, 13, true},
      {8, 100000, 60, 13, false}, {7, 100000, 60, 13, true}, {0, 100000, 60, 12, false}, {0, 100000, 60, 0, false},
  };
  for (const Case& c : cases) {
    SharpenSchedule s;
    s.count = c.count;
    s.lastBigChangeUs = 1000000;
    EXPECT_EQ(s.IsDue(1000000 + c.sinceChangeUs, c.maxFps, c.lossy, 4096.0, 4000000), c.due)
        << c.count << " " << c.sinceChangeUs << " " << c.lossy;
  }
}

TEST(PacingGate, InflightCapAndWhenAPassIsPaced) {
  // 10 Mbps is 1250000 bytes per second, and 350 ms of that is 437500. The result is held between
  // 24576 and 1048576. A second argument of 40000 raises the low-rate cap to twice its value,
  // 80000.
  EXPECT_EQ(PacingGate::InflightCap(10000000, 0), 437500);
  EXPECT_EQ(PacingGate::InflightCap(100000, 0), 24576);
  EXPECT_EQ(PacingGate::InflightCap(100000000, 0), 1048576);
  EXPECT_EQ(PacingGate::InflightCap(100000, 40000), 80000);
  struct Case {
    bool queueEmpty;
    int64_t available, inflight, cap;
    uint64_t buffered;
    bool paced;
  };
  // One reason is enough to pace: a queue that is not empty, nothing available, inflight at the
  // cap, or more than 262144 bytes buffered. Exactly 262144 still passes, whereas inflight equal
  // to the cap does not.
  const Case cases[] = {
      {true, 1, 0, 100, 0, false},  {false, 1, 0, 100, 0, true},      {true, 0, 0, 100, 0, true},
      {true, 1, 100, 100, 0, true}, {true, 1, 0, 100, 262144, false}, {true, 1, 0, 100, 262145, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacingGate::Paced(c.queueEmpty, c.available, c.inflight, c.cap, c.buffered), c.paced);
  }
}

TEST(PacingGate, CaptureTimeouts) {
  struct Case {
    bool dirty, queueEmpty, paced, probe;
    uint64_t lastFrame, interval, now;
    uint32_t timeout;
  };
  // The time left is lastFrame + interval - now, rounded up to whole milliseconds: 1000 + 16666 -
  // 10000 = 7666 us gives 8, so the wait does not end before the slot. Pacing comes first, as its
  // 4 ms also holds during a probe.
  const Case cases[] = {
      {false, true, false, false, 0, 33333, 0, 16},         // nothing to send
      {true, true, true, false, 0, 33333, 0, 4},            // paced
      {true, true, false, false, 1000, 33333, 10000, 16},     // 24333 us left: capped at 16
      {true, true, false, false, 1000, 16666, 10000, 8},    // 7666 us left: 8 ms
      {true, true, false, false, 1000, 16666, 17666, 0},    // the slot has come
      {false, false, false, false, 1000, 16666, 10000, 8},  // a queue counts as something to send
      {true, true, false, true, 1000, 16666, 10000, 0},     // probe with sendable cells
      {false, true, false, true, 0, 16666, 0, 5},           // probe, nothing to send
      {true, true, true, true, 0, 16666, 0, 4},             // probe, paced
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacingGate::CaptureTimeoutMs(c.dirty, c.queueEmpty, c.paced, c.probe, c.lastFrame, c.interval, c.now),
              c.timeout)
        << c.dirty << c.queueEmpty << c.paced << c.probe << " " << c.now;
  }
}

TEST(UnavailableVideoLayer, FirstFrameGivesTheLayerUp) {
  EXPECT_EQ(UnavailableVideoLayer::EncodeSide(1920, 0.75f), 1440u);
  // Sides are rounded to the nearest integer, then down to an even number, and never fall below
  // 16, as the 20 * 0.5 = 10 case shows.
  EXPECT_EQ(UnavailableVideoLayer::EncodeSide(1366, 0.75f), 1024u);  // 1024.5 -> 1025 -> even
  EXPECT_EQ(UnavailableVideoLayer::EncodeSide(20, 0.5f), 16u);
  EXPECT_EQ(UnavailableVideoLayer::EncodeSide(1080, 1.0f), 1080u);
  UnavailableVideoLayer layer;
  CapturedFrame frame;
  QualityLevel row = QualityLevel::ForLevel(2);
  // A frame without a texture must not use up the one attempt, or the layer would be given up
  // before any picture existed.
  EXPECT_FALSE(layer.SendVideoFrame(frame, row, 1000000, 1, false));
  EXPECT_FALSE(layer.GivenUp());  // no picture yet: nothing was tried
  frame.texture = FrameImage::Create(64, 64);
  frame.width = frame.height = 64;
  EXPECT_FALSE(layer.SendVideoFrame(frame, row, 1000000, 1, false));
  EXPECT_TRUE(layer.GivenUp());
}

}  // namespace
}  // namespace quennix
