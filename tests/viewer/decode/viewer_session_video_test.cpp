// The viewer session with its own H.264 decoder, fed real encoded units by a real peer over
// loopback: pictures reach the NV12 sink, units the decoder cannot use go through the key-frame
// path, and every picture is credited to the unit it came from.
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "core/wire/fragment_header.h"
#include "core/wire/message_type.h"
#include "support/log_capture.h"
#include "viewer/decode/h264_encoder_for_test.h"
#include "viewer/decode/mf_decoder.h"
#include "viewer/viewer_core_fixture.h"
#include "viewer/viewer_session_fixture.h"

namespace quennix::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kW = 640, kH = 480;  // 10 x 8 cells
constexpr uint32_t kCells = 80;
constexpr uint8_t kKeyframeRequest = static_cast<uint8_t>(MessageType::KeyframeRequest);

// What reached the picture sinks, written under the session's core lock.
struct Pictures {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> nv12;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::vector<uint8_t> mask;  // the latest lossless mask

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return nv12.size();
  }
  std::vector<uint8_t> Mask() {
    std::lock_guard<std::mutex> lock(mutex);
    return mask;
  }
};

// A connected session whose host has sent its Hello and painted cells 0..2 with tile frame 1.
struct VideoSession {
  explicit VideoSession(std::unique_ptr<VideoDecoder> decoder = nullptr) {
    if (decoder) t.session->SetDecoder(std::move(decoder));
    t.session->SetFrameCallbacks(
        [this](const uint8_t* nv12, uint32_t w, uint32_t h) {
          {
            std::lock_guard<std::mutex> lock(pictures.mutex);
            pictures.nv12.emplace_back(nv12, nv12 + Nv12ByteCount(w, h));
            pictures.sizes.emplace_back(w, h);
          }
          t.inbox.Poke();
        },
        [this](const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t, uint32_t) {
          std::lock_guard<std::mutex> lock(pictures.mutex);
          pictures.mask.assign(mask, mask + size_t{cols} * rows);
        });
  }

  bool Connect() {
    if (!t.StartAndConnect()) return false;
    t.host.Send("input", HelloMessage(kW, kH, kProtocolVersion, 0x4FF));
    std::this_thread::sleep_for(100ms);  // "input" and "video" are separate streams: Hello first
    t.host.Send("video", FrameHeaderMessage(seq++, 1, 0, 3, 0));
    const EncodedTestCell c = EncodeTestCell(SolidCell(64, 64, 10, 20, 30), 64, 64);
    for (uint16_t cell = 0; cell < 3; ++cell) t.host.Send("video", TileMessageBytes(seq++, 1, cell, c.mode, c.payload));
    return t.inbox.WaitFor([&] {
      return t.record.With([&] { return !t.record.rects.empty() && t.record.rects.back().present; });
    });
  }

  void SendUnit(uint32_t frame, uint8_t flags, const std::vector<uint8_t>& h264, uint32_t cell,
                uint64_t captureUs = 0, uint16_t width = kW, uint16_t height = kH) {
    CellBitmap cells(kCells, false);
    cells[cell] = true;
    const Bytes unit = VideoUnitBytes(captureUs ? captureUs : NowMicros(), 1, cells, h264, flags, 0, width, height);
    const auto messages = VideoFragmentMessages(seq, frame, flags, unit);
    seq += static_cast<uint32_t>(messages.size());
    for (const Bytes& m : messages) t.host.Send("video", m);
  }

  size_t KeyframeRequests() { return t.inbox.Messages("input", kKeyframeRequest).size(); }

  ViewerHarness t;
  Pictures pictures;
  uint32_t seq = 1;
};

// The Annex-B unit cut before its first slice: parameter sets only, which decode to no picture.
std::vector<uint8_t> ParameterSetsOnly(const std::vector<uint8_t>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
      return std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(i > 0 && unit[i - 1] == 0 ? i - 1 : i));
    }
  }
  return {};
}

// Stands in for a decoder that takes a unit and gives no picture for it without saying so (ours
// reports such a unit as rejected itself); every other unit goes to the real decoder.
class SwallowsFirstUnitDecoderForTest : public VideoDecoder {
 public:
  bool Initialize(uint32_t w, uint32_t h, std::shared_ptr<DecodingDevice> device) override {
    return real_.Initialize(w, h, std::move(device));
  }
  bool DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostUs, uint32_t width,
                    uint32_t height, std::vector<DecodedFrame>& frames) override {
    if (!swallowed_) return swallowed_ = true;
    return real_.DecodePacket(data, size, frameNumber, hostUs, width, height, frames);
  }
  void Shutdown() override { real_.Shutdown(); }

 private:
  MfDecoder real_;
  bool swallowed_ = false;
};

// An IDR the decoder refuses, or one that gives no picture, is not a decoded frame: the session
// takes the failure path (key-frame request, waiting), so the P-frame predicted from the lost IDR
// is never decoded, and decoding resumes with the next IDR.
TEST(ViewerSessionVideoTest, AnIdrTheDecoderCannotUseIsFollowedByNoPFrameUntilTheNextIdr) {
  H264EncoderForTest encoder(kW, kH);
  const auto idr = encoder.Encode(I420PictureForTest::Pattern(kW, kH, 0), true);
  const auto lostP = encoder.Encode(I420PictureForTest::Pattern(kW, kH, 1));
  const auto picture2 = I420PictureForTest::Pattern(kW, kH, 2);
  const auto nextIdr = encoder.Encode(picture2, true);
  const auto nextP = encoder.Encode(I420PictureForTest::Pattern(kW, kH, 3));
  std::vector<uint8_t> garbage(3000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  struct Case {
    const char* name;
    std::vector<uint8_t> firstIdr;
    bool swallowingDecoder;
  };
  const Case cases[] = {
      {"not H.264", garbage, false},
      {"parameter sets only", ParameterSetsOnly(idr.bytes), false},
      {"taken without a picture", idr.bytes, true},
      {"claims a far larger picture than announced", WithClaimedPictureSizeForTest(idr.bytes, 1000, 1000), false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.firstIdr.empty()) << c.name;
    VideoSession s(c.swallowingDecoder ? std::make_unique<SwallowsFirstUnitDecoderForTest>() : nullptr);
    LogCapture log;
    ASSERT_TRUE(s.Connect()) << c.name;
    s.SendUnit(1, FragmentHeader::kIdr, c.firstIdr, 0);
    ASSERT_TRUE(s.t.inbox.WaitForMessage("input", kKeyframeRequest)) << c.name;
    s.SendUnit(2, 0, lostP.bytes, 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.pictures.Count(), 0u) << c.name << ": nothing decoded before a clean start";
    s.SendUnit(3, FragmentHeader::kIdr, nextIdr.bytes, 2);
    s.SendUnit(4, 0, nextP.bytes, 2);
    ASSERT_TRUE(s.t.inbox.WaitFor([&] { return s.pictures.Count() >= 2; })) << c.name;
    std::this_thread::sleep_for(100ms);
    s.t.session->Close();
    EXPECT_EQ(s.pictures.Count(), 2u) << c.name;
    EXPECT_EQ(s.pictures.sizes.at(0), std::make_pair(kW, kH)) << c.name;
    EXPECT_LT(MeanAbsDiffForTest(s.pictures.nv12.at(0), picture2.Nv12(kW, kH)), 3.0) << c.name;
    EXPECT_TRUE(log.Contains("Video decode failed; requesting a key frame.")) << c.name;
    const std::vector<uint8_t> mask = s.pictures.Mask();
    ASSERT_EQ(mask.size(), kCells) << c.name;
    EXPECT_EQ(mask[1], 1) << c.name << ": the lost P-frame's cell stays lossless";
    EXPECT_EQ(mask[2], 0) << c.name << ": the decoded frames' cell is a video cell";
  }
}

// Stands in for a decoder that hands a picture out one unit late (ours never does: it decodes
// with no delay): unit 1 gives picture 1, unit 2 gives picture 1 again, unit n gives picture n-1.
class LaggingDecoderForTest : public VideoDecoder {
 public:
  bool Initialize(uint32_t, uint32_t, std::shared_ptr<DecodingDevice>) override { return true; }
  bool DecodePacket(const uint8_t*, uint64_t, uint32_t frameNumber, uint64_t hostUs, uint32_t width, uint32_t height,
                    std::vector<DecodedFrame>& frames) override {
    DecodedFrame f;
    f.width = width;
    f.height = height;
    f.frameNumber = previousNumber_ ? previousNumber_ : frameNumber;
    f.hostTimestampUs = previousNumber_ ? previousUs_ : hostUs;
    f.bytes.assign(Nv12ByteCount(width, height), static_cast<uint8_t>(f.frameNumber));
    frames.push_back(std::move(f));
    previousNumber_ = frameNumber;
    previousUs_ = hostUs;
    return true;
  }
  void Shutdown() override {}

 private:
  uint32_t previousNumber_ = 0;
  uint64_t previousUs_ = 0;
};

// The mask, the tile stamp and the latency of a picture are those of the unit it was decoded
// from, not of the unit that happened to be handed over last.
TEST(ViewerSessionVideoTest, APictureIsCreditedToItsOwnUnit) {
  VideoSession s(std::make_unique<LaggingDecoderForTest>());
  ASSERT_TRUE(s.Connect());
  const std::vector<uint8_t> h264(40, 0x65);
  const size_t latenciesBefore = s.t.record.With([&] { return s.t.record.latencies.size(); });
  s.SendUnit(1, FragmentHeader::kIdr, h264, 0);
  ASSERT_TRUE(s.t.inbox.WaitFor([&] { return s.pictures.Count() >= 1; }));
  s.SendUnit(2, 0, h264, 1);
  ASSERT_TRUE(s.t.inbox.WaitFor([&] { return s.pictures.Count() >= 2; }));
  std::this_thread::sleep_for(50ms);
  std::vector<uint8_t> mask = s.pictures.Mask();
  ASSERT_EQ(mask.size(), kCells);
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[1], 1) << "picture 1 shown again: frame 2's cell is not video yet";
  EXPECT_EQ(s.t.record.With([&] { return s.t.record.latencies.size(); }), latenciesBefore + 1)
      << "picture 1 was measured once, with unit 1";
  s.SendUnit(3, 0, h264, 2);
  // The latency figure comes after the mask in the same frame end.
  ASSERT_TRUE(s.t.inbox.WaitFor([&] {
    return s.t.record.With([&] { return s.t.record.latencies.size(); }) >= latenciesBefore + 2;
  }));
  mask = s.pictures.Mask();
  EXPECT_EQ(mask[1], 0) << "picture 2 marks frame 2's cell";
  EXPECT_EQ(mask[2], 1) << "frame 3's picture has not been shown";
  EXPECT_EQ(s.t.record.With([&] { return s.t.record.latencies.size(); }), latenciesBefore + 2);
  EXPECT_EQ(s.KeyframeRequests(), 0u);
}

// Stands in for the decoder to note the picture sizes that reach it; the real one decodes.
class SizeNotingDecoderForTest : public VideoDecoder {
 public:
  explicit SizeNotingDecoderForTest(std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> sizes)
      : sizes_(std::move(sizes)) {}
  bool Initialize(uint32_t w, uint32_t h, std::shared_ptr<DecodingDevice> device) override {
    return real_.Initialize(w, h, std::move(device));
  }
  bool DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostUs, uint32_t width,
                    uint32_t height, std::vector<DecodedFrame>& frames) override {
    sizes_->emplace_back(width, height);  // under the session's core lock; read after Close
    return real_.DecodePacket(data, size, frameNumber, hostUs, width, height, frames);
  }
  void Shutdown() override { real_.Shutdown(); }

 private:
  std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> sizes_;
  MfDecoder real_;
};

// A unit whose header announces a picture larger than the desktop (16000x16000, stream to match,
// or one even pixel more than an odd side allows) never reaches the decoder: it takes the failure
// path, and the next IDR of the desktop's size is decoded.
TEST(ViewerSessionVideoTest, AUnitLargerThanTheDesktopNeverReachesTheDecoder) {
  H264EncoderForTest encoder(kW, kH);
  const auto idr = encoder.Encode(I420PictureForTest::Pattern(kW, kH, 0), true);
  auto sizes = std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();
  VideoSession s(std::make_unique<SizeNotingDecoderForTest>(sizes));
  LogCapture log;
  ASSERT_TRUE(s.Connect());
  uint32_t frame = 1;
  for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{16000, 16000}, {kW + 2, kH}, {kW, kH + 2}}) {
    s.SendUnit(frame++, FragmentHeader::kIdr, WithClaimedPictureSizeForTest(idr.bytes, (w + 15) / 16, (h + 15) / 16),
               0, 0, w, h);
  }
  ASSERT_TRUE(s.t.inbox.WaitForMessage("input", kKeyframeRequest));
  s.SendUnit(frame++, FragmentHeader::kIdr, idr.bytes, 1);
  ASSERT_TRUE(s.t.inbox.WaitFor([&] { return s.pictures.Count() >= 1; }));
  s.t.session->Close();
  EXPECT_TRUE(log.Contains("Video decode failed; requesting a key frame."));
  EXPECT_EQ(*sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{kW, kH}}));
}

// Stands in for a decoder that cannot be opened (ours opens wherever libavcodec is installed).
class UnopenableDecoderForTest : public VideoDecoder {
 public:
  bool Initialize(uint32_t, uint32_t, std::shared_ptr<DecodingDevice>) override { return false; }
  bool DecodePacket(const uint8_t*, uint64_t, uint32_t, uint64_t, uint32_t, uint32_t,
                    std::vector<DecodedFrame>&) override {
    return false;
  }
  void Shutdown() override {}
};

TEST(ViewerSessionVideoTest, ADecoderThatCannotOpenFailsInitialize) {
  ViewerHarness t;
  t.session->SetDecoder(std::make_unique<UnopenableDecoderForTest>());
  LogCapture log;
  EXPECT_FALSE(t.Start());
  EXPECT_TRUE(log.Contains("Failed to initialize MfDecoder."));
}

}  // namespace
}  // namespace quennix::test
