// The encoder's set-up decisions and per-frame controls against a scripted catalog: search order,
// properties, profile fall-back, rate control, bit-rate changes, quality adaptation, long-term
// reference controls and the sequence header in front of key frames.
#include "host/video/mf_encoder.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/video/bgra_pictures_for_test.h"
#include "host/video/fake_h264_catalog_for_test.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::FakeEncoderScript;
using test::FakeH264CatalogForTest;
using P = H264Property;

// The expected search lists in the test below are built from these two sets, so a change to the
// flags the encoder passes shows up there as a different list.
constexpr uint32_t kHw = H264SearchFlags::kHardware | H264SearchFlags::kSortAndFilter;
constexpr uint32_t kSw = H264SearchFlags::kSynchronous | H264SearchFlags::kAsynchronous | H264SearchFlags::kSortAndFilter;

// A null value leaves a variable unset. Each test makes one of these before it calls Initialize,
// so that switches set in the shell that runs the tests cannot change the profile, the long-term
// slots or the rate control it expects.
struct Env {
  test::ScopedEnv noLtr{"QUENNIX_NO_LTR", nullptr};
  test::ScopedEnv high{"QUENNIX_HIGH_PROFILE", nullptr};
  test::ScopedEnv dynamic{"QUENNIX_DYNAMIC_BITRATE", nullptr};
};

// Each row stocks the catalog so that the search stops at a different stage, and the recorded list
// must match exactly, with no search left out and none made after an encoder was found. In the
// second row the adapter has nothing but the hardware list does, so two searches are made; in the
// last row all four are made, ending with flags 0.
TEST(MfEncoder, SearchesTheAdapterThenAllHardwareThenSoftwareThenEverything) {
  Env env;
  struct Case {
    bool onAdapter, hardware, software, requireHardware;
    bool opens, isHardware;
    std::vector<uint32_t> searches;
  };
  const Case cases[] = {
      {true, true, true, false, true, true, {kHw | 0x1000}},
      {false, true, true, false, true, true, {kHw | 0x1000, kHw}},
      {false, false, true, true, false, false, {kHw | 0x1000, kHw}},  // software is never tried
      {false, false, true, false, true, false, {kHw | 0x1000, kHw, kSw}},
      {false, false, false, false, false, false, {kHw | 0x1000, kHw, kSw, 0}},
  };
  for (const Case& c : cases) {
    // A new catalog for each row, since the list of searches would otherwise run on from the row
    // before.
    FakeH264CatalogForTest catalog;
    if (c.onAdapter) catalog.onAdapter.push_back({});
    if (c.hardware) catalog.hardware.push_back({});
    if (c.software) catalog.software.push_back({});
    MfEncoder encoder(catalog);
    test::LogCapture log;
    EXPECT_EQ(encoder.Initialize(640, 480, 30, 2000000, 0, 0, c.requireHardware), c.opens);
    log.Stop();
    EXPECT_EQ(catalog.searches, c.searches);
    EXPECT_EQ(encoder.IsOpen(), c.opens);
    EXPECT_EQ(encoder.hardware(), c.isHardware);
    if (c.onAdapter) {
      EXPECT_TRUE(log.Contains("1 hardware H.264 encoder(s) on the capture adapter."));
    }
    if (c.requireHardware) {
      EXPECT_TRUE(log.Contains("No usable hardware H.264 encoder on the capture adapter."));
    }
    // True for the last row alone: hardware was not required and there was nothing to find, so the
    // unfiltered search ran as well.
    if (!c.opens && !c.requireHardware) {
      EXPECT_TRUE(log.Contains("Standard encoder search failed. Trying last-resort unfiltered search..."));
      EXPECT_TRUE(log.Contains("Could not find any H.264 encoder."));
    }
    // Only a search that could have taken software and still found nothing is an error.
    EXPECT_EQ(log.Contains("Failed to create the H.264 encoder (openh264)."), !c.opens && !c.requireHardware);
  }
}

// The three candidates fail at different depths. The first does not activate and so is never
// offered a profile; the second activates but refuses each profile; the third works. The recorded
// profiles 77, 66, 77 are therefore two attempts on the second candidate and one on the third.
TEST(MfEncoder, ACandidateThatFailsIsShutAndTheNextTried) {
  Env env;
  FakeH264CatalogForTest catalog;
  catalog.adapterKnown = false;
  FakeEncoderScript broken;
  broken.activates = false;
  FakeEncoderScript picky;
  picky.name = "Picky";
  picky.refusedProfiles = {100, 77, 66};
  FakeEncoderScript good;
  good.name = "Good";
  catalog.hardware = {broken, picky, good};
  MfEncoder encoder(catalog);
  test::LogCapture log;
  ASSERT_TRUE(encoder.Initialize(1280, 720, 30, 2500000, 0, 0, true));
  log.Stop();
  EXPECT_TRUE(log.Contains("Hardware H.264 encoder could not be activated (0x80004005)."));
  EXPECT_TRUE(log.Contains("Main profile rejected (0xc00d3701)."));
  EXPECT_TRUE(log.Contains("Baseline profile rejected (0xc00d36f6)."));
  EXPECT_TRUE(log.Contains("Failed to set output type: 0xc00d36f6"));
  EXPECT_TRUE(log.Contains("Using hardware H.264 encoder: Good"));
  EXPECT_EQ(encoder.name(), "Good");
  // Main first, then Baseline: High only when asked for.
  EXPECT_EQ(catalog.record->profiles, (std::vector<uint32_t>{77, 66, 77}));
  EXPECT_TRUE(log.Contains("Rate control: CBR, mode=0x0 mean=0x0 max=0x0 vbv=0x0 (2500000 bps)"));
  EXPECT_TRUE(log.Contains(
      "H.264 Encoder initialized (hardware, sync, CPU NV12 input, LTR slots 2, 1280x720 @ 30fps, 2.5 Mbps)."));
}

// The first block pins the default set-up, the second the same set-up with all three switches on
// and one rate control mode refused.
TEST(MfEncoder, PropertiesGoInOrderAndSwitchesChangeThem) {
  Env env;
  {
    FakeH264CatalogForTest catalog;
    catalog.onAdapter.push_back({});
    MfEncoder encoder(catalog);
    ASSERT_TRUE(encoder.Initialize(640, 480, 30, 6000000, 0, 0, true));
    const auto& v = catalog.record->values;
    // Only the first seven settings are compared as a sequence, repeats included, which is why
    // kLowLatency stands there twice. What follows them is looked up by property, so its order is
    // free.
    const std::vector<std::pair<P, uint32_t>> start(v.begin(), v.begin() + 7);
    EXPECT_EQ(start, (std::vector<std::pair<P, uint32_t>>{{P::kLowLatency, 1},
                                                          {P::kLowLatency, 1},
                                                          {P::kRealTime, 1},
                                                          {P::kBPictureCount, 0},
                                                          {P::kGopSize, 0xFFFFFFFFu},
                                                          {P::kRateControlMode, 0},
                                                          {P::kLtrBufferControl, 0x10002}}));
    EXPECT_EQ(catalog.record->Last(P::kBufferSize), 200000u);  // one frame at 6 Mbps, 30 fps
  }
  {
    // These hide the unset values of Env until the block ends. They must come before Initialize,
    // as the expected profile, slots and rate control all depend on them.
    test::ScopedEnv high("QUENNIX_HIGH_PROFILE", "1");
    test::ScopedEnv noLtr("QUENNIX_NO_LTR", "1");
    test::ScopedEnv dynamic("QUENNIX_DYNAMIC_BITRATE", "1");
    FakeH264CatalogForTest catalog;
    FakeEncoderScript s;
    // With the dynamic bit rate on, mode 2 is tried. Refusing it here makes the encoder go on to
    // mode 1 rather than give up.
    s.refusedValues = {{P::kRateControlMode, 2}};
    catalog.onAdapter.push_back(s);
    MfEncoder encoder(catalog);
    test::LogCapture log;
    // 240000 bits per second at 30 fps is 8000 bits a frame, which is under the smallest buffer
    // the encoder sets.
    ASSERT_TRUE(encoder.Initialize(640, 480, 30, 240000, 0, 0, true));
    log.Stop();
    EXPECT_EQ(catalog.record->profiles, (std::vector<uint32_t>{100}));
    EXPECT_EQ(encoder.ltrSlots(), 0u);
    EXPECT_FALSE(catalog.record->HasAny(P::kLtrBufferControl));
    EXPECT_TRUE(catalog.record->Has(P::kRateControlMode, 1));  // unconstrained VBR refused
    EXPECT_EQ(catalog.record->Last(P::kBufferSize), 16000u);   // the floor, not 8000
    EXPECT_TRUE(log.Contains("Rate control: unconstrained VBR, mode=0x0"));
    EXPECT_TRUE(log.Contains(", LTR slots 0, "));
  }
}

// The budget is the bit rate divided by the frame rate and by 8: 96000 / 30 / 8 = 400 bytes. In
// this mode the encoder is given a quality and no mean bit rate, so a later bit-rate change shows
// in the budget: 150000 / 30 / 8 = 625.
TEST(MfEncoder, ASoftwareEncoderRunsOnQualityWithAByteBudget) {
  Env env;
  FakeH264CatalogForTest catalog;
  catalog.software.push_back({});
  MfEncoder encoder(catalog);
  test::LogCapture log;
  ASSERT_TRUE(encoder.Initialize(640, 480, 30, 96000, 0, 0, false));
  log.Stop();
  EXPECT_TRUE(encoder.qualityMode());
  EXPECT_EQ(encoder.bytesPerFrameTarget(), 400u);
  EXPECT_TRUE(log.Contains("Software encoder: quality-driven rate control, 400 B/frame target."));
  EXPECT_TRUE(catalog.record->Has(P::kRateControlMode, 3));
  EXPECT_TRUE(catalog.record->Has(P::kQuality, 15));
  EXPECT_FALSE(catalog.record->HasAny(P::kMeanBitRate));
  // Waits out the 500 ms for which ordinary bit-rate changes are held back; without it the rise to
  // 150000 might not be taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(510));
  EXPECT_TRUE(encoder.SetBitrate(150000));
  EXPECT_EQ(encoder.bytesPerFrameTarget(), 625u);
}

// QualityStep gives the change, not the new quality: 2000 bytes against 1000 is -9, and 15 - 9 =
// 6. Rises are gentler than cuts, with half the budget giving 5 and a tenth of it only 6. A size
// of 0 changes nothing.
TEST(MfEncoder, QualityFollowsTheByteBudget) {
  struct Case {
    uint64_t bytes;
    int32_t step;
  };
  // Target 1000 bytes from quality 15: 2000 B -> 6, 500 B -> 20, 1200 B stays, 100000 B -> the floor.
  for (const Case& c : {Case{2000, -9}, Case{500, 5}, Case{1200, 0}, Case{100000, -20}, Case{100, 6}, Case{0, 0}}) {
    EXPECT_EQ(MfEncoder::QualityStep(c.bytes, 1000), c.step) << c.bytes;
  }
  Env env;
  FakeH264CatalogForTest catalog;
  FakeEncoderScript s;
  // One scripted unit of 20000 bytes against a budget of 240000 / 30 / 8 = 1000, enough to drive
  // the quality down to its lowest value, 1, in a single frame.
  s.output.push_back({std::vector<uint8_t>(20000, 1), false, false, 0});
  catalog.software.push_back(s);
  MfEncoder encoder(catalog);
  ASSERT_TRUE(encoder.Initialize(64, 64, 30, 240000, 0, 0, false));  // 1000 B a frame
  std::vector<EncodedVideoUnit> units;
  ASSERT_TRUE(encoder.EncodeFrame(test::MovingPicture(64, 64, 0), 5, units, EncodeRequest{}));
  EXPECT_EQ(encoder.quality(), 1);  // 20 x the budget
}

TEST(MfEncoder, KeyFrameAndLongTermControlsPerFrame) {
  Env env;
  FakeH264CatalogForTest catalog;
  FakeEncoderScript s;
  // A start code and an IDR slice (0x65) with no sequence parameter set in front, 6 bytes in all.
  // The two halves of the last value come back as ltrIndex 1 and ltrBitmap 1.
  s.output.push_back({{0, 0, 0, 1, 0x65, 9}, true, true, 0x00010000u | 1});
  catalog.software.push_back(s);
  MfEncoder encoder(catalog);
  ASSERT_TRUE(encoder.Initialize(64, 64, 30, 2400000, 0, 0, false));
  const auto& rec = *catalog.record;
  std::vector<EncodedVideoUnit> units;
  const auto picture = test::MovingPicture(64, 64, 0);
  // Clears the recorded settings before each frame, so that the checks see what this frame set and
  // not what Initialize or an earlier frame did. The reference rec looks at the same record and
  // sees the clearing too.
  auto encode = [&](EncodeRequest r) {
    catalog.record->values.clear();
    units.clear();
    EXPECT_TRUE(encoder.EncodeFrame(picture, 77, units, r));
  };
  // Asks for a key frame and both long-term controls at once, to show that the key frame wins.
  EncodeRequest idr;
  idr.forceKeyframe = true;
  idr.lowQualityKeyframe = true;
  idr.useLtrBitmap = 1;
  idr.markLtrSlot = 0;
  encode(idr);
  EXPECT_TRUE(rec.Has(P::kForceKeyFrame, 1));
  EXPECT_TRUE(rec.Has(P::kQuality, 8));
  EXPECT_FALSE(rec.HasAny(P::kUseLtrFrame));  // a key frame takes no long-term controls
  EXPECT_FALSE(rec.HasAny(P::kMarkLtrFrame));
  ASSERT_EQ(units.size(), 1u);
  // A key frame without its own sequence header gets the cached one in front.
  EXPECT_EQ(units[0].bytes.size(), 13u + 6u);
  EXPECT_EQ(units[0].ltrIndex, 1);
  EXPECT_EQ(units[0].ltrBitmap, 1);
  EXPECT_EQ(units[0].captureTimeUs, 77);
  EXPECT_EQ(units[0].width, 64u);

  // Bit 1 of the bitmap means slot 1. The value set, 0x10002, carries that bitmap in its low bits.
  EncodeRequest recover;
  recover.useLtrBitmap = 0b10;
  recover.markLtrSlot = 2;  // beyond the two slots: ignored
  encode(recover);
  EXPECT_TRUE(rec.Has(P::kUseLtrFrame, 0x10002));
  EXPECT_FALSE(rec.HasAny(P::kMarkLtrFrame));
  EXPECT_FALSE(rec.HasAny(P::kForceKeyFrame));
  // A picture of another size is refused before anything is encoded.
  const int encodes = rec.encodes;
  EXPECT_FALSE(encoder.EncodeFrame(test::MovingPicture(66, 64, 0), 0, units, EncodeRequest{}));
  EXPECT_EQ(rec.encodes, encodes);
}

TEST(MfEncoder, TheSequenceHeaderScanLooksAtTheFirst64Bytes) {
  // The 0x11 filling holds no zero bytes, so the only start code is the one written at the given
  // place. The low five bits of the type byte give the unit type: 0x67 is 7, a sequence parameter
  // set, and 0x65 is 5, an IDR slice.
  auto unit = [](size_t at, uint8_t type, size_t size = 100) {
    std::vector<uint8_t> b(size, 0x11);
    b[at] = 0, b[at + 1] = 0, b[at + 2] = 0, b[at + 3] = 1, b[at + 4] = type;
    return b;
  };
  EXPECT_TRUE(MfEncoder::HasSequenceHeader(unit(0, 0x67)));
  EXPECT_FALSE(MfEncoder::HasSequenceHeader(unit(0, 0x65)));
  EXPECT_TRUE(MfEncoder::HasSequenceHeader(unit(58, 0x67)));  // 00 00 01 at 59, 59 + 4 < 64
  // Here 00 00 01 begins at 61, and 61 + 4 = 65 is past the limit, so the header is not seen
  // although it is in the buffer.
  EXPECT_FALSE(MfEncoder::HasSequenceHeader(unit(60, 0x67)));
}

// The limit for an immediate cut is 80 % of the current rate: 0.8 x 6000000 = 4800000, so 4700000
// passes, while 4000000 is about 85 % of 4700000 and has to wait. SetBitrate returns true for a
// held-back change as well, so only bitrate() tells whether it was taken.
TEST(MfEncoder, BitRateChangesAreHeldBackExceptLargeCuts) {
  Env env;
  FakeH264CatalogForTest catalog;
  catalog.onAdapter.push_back({});
  MfEncoder encoder(catalog);
  ASSERT_TRUE(encoder.Initialize(640, 480, 30, 6000000, 0, 0, true));
  EXPECT_TRUE(encoder.SetBitrate(4700000));  // below 80 %: at once
  EXPECT_EQ(encoder.bitrate(), 4700000u);
  EXPECT_TRUE(encoder.SetBitrate(4000000));  // a small cut within 500 ms: held back
  EXPECT_EQ(encoder.bitrate(), 4700000u);
  // The frame rate is not held back with the bit rate: 100 is taken at once and limited to 60.
  // Further down, 2 is raised to 5.
  EXPECT_TRUE(encoder.SetBitrate(7000000, 100));
  EXPECT_EQ(encoder.bitrate(), 4700000u);
  EXPECT_EQ(encoder.fps(), 60u);
  std::this_thread::sleep_for(std::chrono::milliseconds(510));
  EXPECT_TRUE(encoder.SetBitrate(7000000, 2));
  EXPECT_EQ(encoder.bitrate(), 7000000u);
  EXPECT_EQ(encoder.fps(), 5u);
  EXPECT_TRUE(catalog.record->Has(P::kMeanBitRate, 7000000));
  encoder.Release();
  encoder.Release();  // harmless twice
  EXPECT_FALSE(encoder.IsOpen());
}

}  // namespace
}  // namespace quennix
