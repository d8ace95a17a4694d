// The host's H.264 encoder over the real software encoder, its output checked by the viewer's
// real decoder: set-up lines, key frames on request, long-term references read from the stream,
// recovery frames, and picture sizes that are odd or not multiples of 16.
#include <gtest/gtest.h>

#include "host/video/bgra_pictures_for_test.h"
#include "host/video/mf_encoder.h"
#include "platform/h264_encoder_session.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "viewer/decode/mf_decoder.h"

namespace quennix {
namespace {

struct Stream {
  SystemH264Catalog catalog;
  MfEncoder encoder{catalog};
  MfDecoder decoder;
  uint32_t frame = 0;

  Stream() { decoder.Initialize(1920, 1080, nullptr); }
  // Encodes one picture and decodes every unit; false when anything failed.
  bool Step(const FrameImagePtr& picture, const EncodeRequest& request, std::vector<EncodedVideoUnit>& units) {
    units.clear();
    if (!encoder.EncodeFrame(picture, 1000 + frame, units, request) || units.empty()) return false;
    for (const EncodedVideoUnit& u : units) {
      std::vector<DecodedFrame> frames;
      if (!decoder.DecodePacket(u.bytes.data(), u.bytes.size(), ++frame, 0, u.width, u.height, frames)) return false;
      if (frames.size() != 1 || frames[0].width != u.width || frames[0].height != u.height) return false;
    }
    return true;
  }
};

TEST(MfEncoderOpenH264, OpensTheSoftwareEncoderOnlyWhenAllowedAndSaysHow) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  test::ScopedEnv high("QUENNIX_HIGH_PROFILE", nullptr);
  SystemH264Catalog catalog;
  MfEncoder encoder(catalog);
  test::LogCapture log;
  EXPECT_FALSE(encoder.Initialize(1280, 720, 30, 2500000, 0, 0, true));
  EXPECT_FALSE(encoder.IsOpen());
  ASSERT_TRUE(encoder.Initialize(1280, 720, 30, 2500000, 0, 0, false));
  log.Stop();
  EXPECT_TRUE(log.Contains("No usable hardware H.264 encoder on the capture adapter."));
  EXPECT_FALSE(log.Contains("Failed to create the H.264 encoder (openh264)."));
  EXPECT_TRUE(log.Contains("Hardware encoder not found. Falling back to the software encoder (openh264)..."));
  EXPECT_TRUE(log.Contains("Using software H.264 encoder: openh264 H.264 Encoder"));
  EXPECT_TRUE(log.Contains("H.264 Main profile."));
  EXPECT_TRUE(log.Contains("Software encoder: quality-driven rate control, 10416 B/frame target."));
  EXPECT_TRUE(log.Contains(
      "H.264 Encoder initialized (software, sync, CPU NV12 input, LTR slots 2, 1280x720 @ 30fps, 2.5 Mbps)."));
  EXPECT_FALSE(encoder.hardware());
  EXPECT_TRUE(encoder.qualityMode());
  EXPECT_FALSE(encoder.sequenceHeader().empty());
}

TEST(MfEncoderOpenH264, KeyFramesComeOnlyWhenAskedForAndCarryTheSequenceHeader) {
  Stream s;
  ASSERT_TRUE(s.encoder.Initialize(640, 360, 30, 2000000, 0, 0, false));
  std::vector<EncodedVideoUnit> units;
  for (uint32_t i = 0; i < 40; ++i) {
    EncodeRequest r;
    r.forceKeyframe = i == 0 || i == 25;
    ASSERT_TRUE(s.Step(test::MovingPicture(640, 360, i), r, units)) << "frame " << i;
    EXPECT_EQ(units[0].keyframe, r.forceKeyframe) << "frame " << i;
    if (units[0].keyframe) {
      EXPECT_TRUE(MfEncoder::HasSequenceHeader(units[0].bytes));
    }
    EXPECT_EQ(units[0].captureTimeUs, 1000 + int64_t{s.frame} - 1);
  }
}

// openh264 marks on its own schedule; the wrapper reports what the stream says, and a recovery
// request makes the next picture predict from that slot (the decoder, which holds it, decodes it).
TEST(MfEncoderOpenH264, LongTermReferencesAreReadFromTheStreamAndRecoveryUsesThem) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  Stream s;
  ASSERT_TRUE(s.encoder.Initialize(640, 360, 30, 2000000, 0, 0, false));
  ASSERT_EQ(s.encoder.ltrSlots(), 2u);
  std::vector<EncodedVideoUnit> units;
  int32_t markedSlot = -1;
  uint32_t marks = 0;
  uint16_t previousMark = 0;
  for (uint32_t i = 0; i < 70; ++i) {
    EncodeRequest r;
    r.forceKeyframe = i == 0;
    r.markLtrSlot = i % 30 == 1 ? 0 : -1;
    ASSERT_TRUE(s.Step(test::MovingPicture(640, 360, i), r, units)) << "frame " << i;
    ASSERT_EQ(units[0].ltrInfoValid, 1);
    // Ordinary frames predict from the frame before, which is long-term only just after a mark.
    EXPECT_EQ(units[0].ltrBitmap & ~previousMark, 0u) << "frame " << i;
    previousMark = 0;
    if (units[0].ltrIndex < 2) {
      markedSlot = units[0].ltrIndex;
      previousMark = static_cast<uint16_t>(1u << markedSlot);
      ++marks;
    }
  }
  ASSERT_GE(marks, 2u);
  ASSERT_GE(markedSlot, 0);
  EncodeRequest recovery;
  recovery.useLtrBitmap = static_cast<uint16_t>(1u << markedSlot);
  ASSERT_TRUE(s.Step(test::MovingPicture(640, 360, 90), recovery, units));
  EXPECT_FALSE(units[0].keyframe);
  EXPECT_EQ(units[0].ltrBitmap, 1u << markedSlot);
  ASSERT_TRUE(s.Step(test::MovingPicture(640, 360, 91), EncodeRequest{}, units));
  EXPECT_EQ(units[0].ltrBitmap & ~(1u << markedSlot), 0u);
}

TEST(MfEncoderOpenH264, WithoutLongTermReferencesNoSlotIsReported) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", "1");
  Stream s;
  test::LogCapture log;
  ASSERT_TRUE(s.encoder.Initialize(320, 240, 30, 1000000, 0, 0, false));
  log.Stop();
  EXPECT_EQ(s.encoder.ltrSlots(), 0u);
  EXPECT_TRUE(log.Contains(", LTR slots 0, 320x240 @ 30fps, 1 Mbps)."));
  std::vector<EncodedVideoUnit> units;
  EncodeRequest r;
  r.forceKeyframe = true;
  ASSERT_TRUE(s.Step(test::MovingPicture(320, 240, 0), r, units));
  EXPECT_EQ(units[0].ltrInfoValid, 0);
  EXPECT_EQ(units[0].ltrIndex, 0xFFFF);
}

struct SizeCase {
  uint32_t srcW, srcH, encW, encH;  // encode 0 = the source size
  uint32_t wantW, wantH;
};

// Sizes off the 16-pixel grid, odd captures (encoded one pixel larger, the edge repeated) and
// scaled encodes all come out as decodable pictures of the encode size; ASan runs of this test
// check that no buffer is read past its end.
TEST(MfEncoderOpenH264, OddAndUnalignedSizesEncodeAndDecode) {
  const SizeCase cases[] = {{1920, 1080, 0, 0, 1920, 1080}, {1366, 766, 0, 0, 1366, 766}, {641, 361, 0, 0, 642, 362},
                            {33, 17, 0, 0, 34, 18},         {1920, 1080, 1440, 810, 1440, 810},
                            {1001, 703, 500, 350, 500, 350}};
  for (const SizeCase& c : cases) {
    Stream s;
    ASSERT_TRUE(s.encoder.Initialize(c.srcW, c.srcH, 30, 3000000, c.encW, c.encH, false)) << c.srcW << "x" << c.srcH;
    EXPECT_EQ(s.encoder.encodeWidth(), c.wantW);
    EXPECT_EQ(s.encoder.encodeHeight(), c.wantH);
    std::vector<EncodedVideoUnit> units;
    for (uint32_t i = 0; i < 3; ++i) {
      EncodeRequest r;
      r.forceKeyframe = i == 0;
      ASSERT_TRUE(s.Step(test::MovingPicture(c.srcW, c.srcH, i), r, units)) << c.srcW << "x" << c.srcH;
      EXPECT_EQ(units[0].width, c.wantW);
    }
    // A picture of another size is refused.
    EXPECT_FALSE(s.encoder.EncodeFrame(test::MovingPicture(c.srcW + 2, c.srcH, 0), 0, units, EncodeRequest{}));
  }
}

}  // namespace
}  // namespace quennix
