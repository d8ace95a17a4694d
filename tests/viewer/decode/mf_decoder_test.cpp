// The viewer's H.264 decoder on streams from a real encoder: pictures, sizes, and the units it
// must refuse.
#include "viewer/decode/mf_decoder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "viewer/decode/h264_encoder_for_test.h"
#include "support/log_capture.h"

namespace quennix::test {
namespace {

struct Decoded {
  bool ok = false;
  std::vector<DecodedFrame> frames;
};

Decoded Decode(MfDecoder& d, const std::vector<uint8_t>& unit, uint32_t frameNumber, uint32_t w, uint32_t h) {
  Decoded out;
  out.ok = d.DecodePacket(unit.data(), unit.size(), frameNumber, 1000 + frameNumber, w, h, out.frames);
  return out;
}

struct SizeCase {
  const char* name;
  uint32_t width, height;  // the encoded picture
  int slices;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MfDecoderSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Every unit gives its own picture at once, credited to that unit, and the picture is the one the
// encoder was given (within the loss of the coding), also when the bytes of the previous picture
// are reused.
TEST_P(MfDecoderSizeTest, EachUnitGivesItsOwnPictureAtOnce) {
  const SizeCase& c = GetParam();
  H264EncoderForTest encoder(c.width, c.height, c.slices);
  MfDecoder decoder;
  ASSERT_TRUE(decoder.Initialize(1920, 1080, nullptr));
  for (uint32_t i = 0; i < 4; ++i) {
    const auto picture = I420PictureForTest::Pattern(c.width, c.height, i);
    const auto unit = encoder.Encode(picture, i == 0);
    ASSERT_EQ(unit.idr, i == 0);
    Decoded d = Decode(decoder, unit.bytes, 7 + i, c.width, c.height);
    ASSERT_TRUE(d.ok) << "unit " << i;
    ASSERT_EQ(d.frames.size(), 1u);
    const DecodedFrame& f = d.frames[0];
    EXPECT_EQ(f.frameNumber, 7 + i);
    EXPECT_EQ(f.hostTimestampUs, 1007u + i);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_FALSE(f.texture);
    EXPECT_LT(MeanAbsDiffForTest(f.bytes, picture.Nv12(c.width, c.height)), 3.0) << "unit " << i;
    decoder.ReleaseFrames(d.frames);  // the next picture reuses these bytes
    EXPECT_TRUE(d.frames.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MfDecoderSizeTest,
                         ::testing::Values(SizeCase{"hd", 1920, 1080, 4}, SizeCase{"small", 640, 360, 1},
                                           SizeCase{"notMultipleOf16", 642, 362, 2}, SizeCase{"tiny", 34, 18, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The header's size is the host's word; the copy follows it only as far as the picture reaches,
// and an odd size keeps its last chroma column and row. (A picture larger than the header, in
// whole macroblocks, is refused: see the rejection cases.)
TEST(MfDecoderTest, HeaderSizesAreHonouredOnlyWithinThePicture) {
  struct Case {
    uint32_t headerW, headerH;
    uint32_t expectW, expectH;
  };
  H264EncoderForTest encoder(642, 362);
  const auto picture = I420PictureForTest::Pattern(642, 362, 0);
  const auto unit = encoder.Encode(picture, true);
  for (const Case& c : {Case{641, 361, 641, 361}, Case{1920, 1080, 642, 362}, Case{641, 353, 641, 353},
                        Case{642, 2000, 642, 362}}) {
    const std::string name = std::to_string(c.headerW) + "x" + std::to_string(c.headerH);
    MfDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(1920, 1080, nullptr));
    const Decoded d = Decode(decoder, unit.bytes, 1, c.headerW, c.headerH);
    ASSERT_TRUE(d.ok) << name;
    ASSERT_EQ(d.frames.size(), 1u) << name;
    EXPECT_EQ(d.frames[0].width, c.expectW) << name;
    EXPECT_EQ(d.frames[0].height, c.expectH) << name;
    EXPECT_EQ(d.frames[0].bytes.size(), Nv12ByteCount(c.expectW, c.expectH)) << name;
    EXPECT_LT(MeanAbsDiffForTest(d.frames[0].bytes, picture.Nv12(c.expectW, c.expectH)), 3.0) << name;
  }
}

TEST(MfDecoderTest, StreamSizeFollowsTheHeadersAndLogsEachChangeOnce) {
  H264EncoderForTest encoder(320, 240);
  const auto units = encoder.EncodeSequence(320, 240, 4);
  MfDecoder decoder;
  LogCapture log;
  ASSERT_TRUE(decoder.Initialize(1920, 1080, nullptr));
  ASSERT_TRUE(Decode(decoder, units[0].bytes, 1, 320, 240).ok);
  ASSERT_TRUE(Decode(decoder, units[1].bytes, 2, 320, 240).ok);
  const Decoded keep = Decode(decoder, units[2].bytes, 3, 0, 0);  // 0 keeps the size
  ASSERT_TRUE(keep.ok);
  EXPECT_EQ(keep.frames.at(0).width, 320u);
  const Decoded half = Decode(decoder, units[3].bytes, 4, 640, 0);  // so does one side of 0
  ASSERT_TRUE(half.ok);
  EXPECT_EQ(half.frames.at(0).height, 240u);
  EXPECT_EQ(decoder.StreamWidth(), 320u);
  EXPECT_EQ(decoder.StreamHeight(), 240u);
  EXPECT_TRUE(log.Contains("H.264 Decoder initialized (libavcodec, CPU output, initial: 1920x1080)."));
  EXPECT_FALSE(log.Contains("CPU decode.")) << "no device, no word about one";
  EXPECT_EQ(log.Count("Updating decoder stream dimensions to 320x240"), 1u);
  EXPECT_EQ(log.Count("Decoded buffer format: 320x240, stride: "), 1u);
}

TEST(MfDecoderTest, ADeviceIsHeldButDecodingStaysOnTheCpu) {
  int token = 0;
  std::shared_ptr<DecodingDevice> device(reinterpret_cast<DecodingDevice*>(&token), [](DecodingDevice*) {});
  MfDecoder decoder;
  LogCapture log;
  ASSERT_TRUE(decoder.Initialize(1280, 720, device));
  EXPECT_TRUE(log.Contains("Decoder cannot decode on the renderer's device: CPU decode."));
  EXPECT_TRUE(log.Contains("(libavcodec, CPU output, initial: 1280x720)."));
  EXPECT_FALSE(decoder.GpuOutput());
}

// The Annex-B unit cut before its first slice: parameter sets only.
std::vector<uint8_t> ParameterSetsOnly(const std::vector<uint8_t>& unit) {
  for (size_t i = 1; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
      return std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(unit[i - 1] == 0 ? i - 1 : i));
  }
  return {};
}

std::vector<uint8_t> FirstHalf(const std::vector<uint8_t>& unit) {
  return std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(unit.size() / 2));
}

// What the decoder cannot decode it must not report as decoded: the caller then waits for a key
// frame instead of decoding what is predicted from a missing picture. After each case a fresh IDR
// decodes again.
TEST(MfDecoderTest, UnitsWithoutTheirReferencesOrBrokenOnesAreRejected) {
  H264EncoderForTest encoder(320, 240);
  const auto units = encoder.EncodeSequence(320, 240, 3);
  const std::vector<uint8_t>& idr = units[0].bytes;
  std::vector<uint8_t> garbage(400);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  struct Step {
    std::vector<uint8_t> unit;
    uint32_t width;
    bool accepted;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"P-frame whose IDR was never decoded", {{units[1].bytes, 320, false}}},
      // The broken P-frame leaves nothing to predict from: the next one is taken but gives no picture.
      {"P-frames after a broken one", {{idr, 320, true}, {FirstHalf(units[1].bytes), 320, false},
                                       {units[2].bytes, 320, false}}},
      {"bytes that are not H.264", {{garbage, 320, false}}},
      {"IDR cut in half", {{FirstHalf(idr), 320, false}}},
      {"parameter sets only", {{ParameterSetsOnly(idr), 320, false}}},
      {"size beyond any picture", {{idr, 20000, false}}},
      {"picture a macroblock wider than the header", {{idr, 304, false}}},
  };
  for (const Case& c : cases) {
    MfDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(1920, 1080, nullptr));
    uint32_t number = 1;
    for (const Step& step : c.steps) {
      const Decoded d = Decode(decoder, step.unit, number, step.width, 240);
      EXPECT_EQ(d.ok, step.accepted) << c.name << ", unit " << number;
      EXPECT_EQ(d.frames.size(), step.accepted ? 1u : 0u) << c.name << ", unit " << number;
      ++number;
    }
    const Decoded again = Decode(decoder, idr, number, 320, 240);
    EXPECT_TRUE(again.ok) << c.name;
    EXPECT_EQ(again.frames.size(), 1u) << c.name;
  }
  MfDecoder unopened;
  std::vector<DecodedFrame> frames;
  EXPECT_FALSE(unopened.DecodePacket(idr.data(), idr.size(), 1, 0, 320, 240, frames));
  MfDecoder opened;
  ASSERT_TRUE(opened.Initialize(1920, 1080, nullptr));
  EXPECT_FALSE(opened.DecodePacket(nullptr, 10, 1, 0, 320, 240, frames));
  EXPECT_FALSE(opened.DecodePacket(idr.data(), 0, 1, 0, 320, 240, frames));
  EXPECT_TRUE(frames.empty());
}

uint64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A host can write any picture size into the stream's parameter set. One claiming 16000x16000
// behind a header of 64x64 must be refused before the decoder sizes anything for it: the peak
// memory stays where it was (a decoder that takes it allocates about 700 MB per unit), and the
// decoder goes on with the real stream.
TEST(MfDecoderTest, AParameterSetClaimingMoreThanTheHeaderIsRefusedBeforeAnythingIsAllocated) {
  H264EncoderForTest encoder(64, 64);
  const auto units = encoder.EncodeSequence(64, 64, 2);
  const std::vector<uint8_t> hostile = WithClaimedPictureSizeForTest(units[0].bytes, 1000, 1000);
  MfDecoder decoder;
  ASSERT_TRUE(decoder.Initialize(64, 64, nullptr));
  // The rewritten parameter set is a sound one: claiming the true size, the unit decodes.
  ASSERT_TRUE(Decode(decoder, WithClaimedPictureSizeForTest(units[0].bytes, 4, 4), 1, 64, 64).ok);
  const uint64_t peakBefore = PeakResidentBytes();
  for (uint32_t i = 0; i < 10; ++i) {
    const Decoded d = Decode(decoder, hostile, 2 + i, 64, 64);
    EXPECT_FALSE(d.ok) << "unit " << i;
    EXPECT_TRUE(d.frames.empty()) << "unit " << i;
  }
  EXPECT_LT(PeakResidentBytes() - peakBefore, uint64_t{64} << 20);
  const Decoded again = Decode(decoder, units[0].bytes, 21, 64, 64);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.frames.size(), 1u);
  EXPECT_TRUE(Decode(decoder, units[1].bytes, 22, 64, 64).ok);
}

// The picture decoder on its own: the limit counts whole macroblocks, and a parameter set it
// cannot read is refused under a limit as well.
TEST(H264PictureDecoderTest, LimitRefusesLargerOrUnreadableParameterSets) {
  H264EncoderForTest encoder(64, 64);
  const auto idr = encoder.Encode(I420PictureForTest::Pattern(64, 64, 0), true).bytes;
  std::vector<uint8_t> cutSps;  // start code, SPS header byte and the profile only
  ForEachH264Nal(idr.data(), idr.size(), [&](const H264NalUnit& nal) {
    if (nal.type == 7) cutSps = {0, 0, 0, 1, nal.payload[-1], nal.payload[0]};
    return nal.type != 7;
  });
  ASSERT_FALSE(cutSps.empty());
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    uint32_t limitW, limitH;
    H264PictureDecoder::Result expected;
  };
  const Case cases[] = {
      {"within the limit", idr, 64, 64, H264PictureDecoder::Result::kAccepted},
      {"same macroblocks", idr, 49, 49, H264PictureDecoder::Result::kAccepted},
      {"no limit", WithClaimedPictureSizeForTest(idr, 4, 4), 0, 0, H264PictureDecoder::Result::kAccepted},
      {"one macroblock too wide", idr, 48, 64, H264PictureDecoder::Result::kRejected},
      {"one macroblock too high", idr, 64, 48, H264PictureDecoder::Result::kRejected},
      {"claims 16000x16000", WithClaimedPictureSizeForTest(idr, 1000, 1000), 1920, 1088,
       H264PictureDecoder::Result::kRejected},
      {"unreadable parameter set", cutSps, 1920, 1080, H264PictureDecoder::Result::kRejected},
  };
  for (const Case& c : cases) {
    H264PictureDecoder d;
    ASSERT_TRUE(d.Open(1));
    d.LimitPictureSize(c.limitW, c.limitH);
    int pictures = 0;
    EXPECT_EQ(d.Decode(c.unit.data(), c.unit.size(), 1, [&](const H264PictureDecoder::Picture&) { ++pictures; }),
              c.expected)
        << c.name;
    EXPECT_EQ(pictures, c.expected == H264PictureDecoder::Result::kAccepted ? 1 : 0) << c.name;
  }
}

TEST(MfDecoderTest, InitializeRefusesUnusableSizesAndShutdownEndsDecoding) {
  MfDecoder decoder;
  EXPECT_FALSE(decoder.Initialize(0, 1080, nullptr));
  EXPECT_FALSE(decoder.Initialize(1920, MfDecoder::kMaxSide + 1, nullptr));
  ASSERT_TRUE(decoder.Initialize(320, 240, nullptr));
  H264EncoderForTest encoder(320, 240);
  const auto idr = encoder.Encode(I420PictureForTest::Pattern(320, 240, 0), true);
  EXPECT_TRUE(Decode(decoder, idr.bytes, 1, 320, 240).ok);
  decoder.Shutdown();
  EXPECT_FALSE(Decode(decoder, idr.bytes, 2, 320, 240).ok);
  ASSERT_TRUE(decoder.Initialize(320, 240, nullptr));  // a new session starts over
  EXPECT_TRUE(Decode(decoder, idr.bytes, 3, 320, 240).ok);
}

}  // namespace
}  // namespace quennix::test
