// The video layer of the host: its rules (scale hysteresis, encoder rate, long-term slots,
// fragments) as tables, and whole frames through the real software encoder into the send queue,
// checked the way the viewer reads them.
#include "host/video/host_video_layer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/wire/fragment_header.h"
#include "core/wire/hello.h"
#include "core/wire/video_frame_header.h"
#include "core/wire/video_messages.h"
#include "host/capture/captured_frame.h"
#include "host/cells/quality_level.h"
#include "host/send_fixture.h"
#include "host/video/bgra_pictures_for_test.h"
#include "host/video/fake_h264_catalog_for_test.h"
#include "host/video/video_fragmenter.h"
#include "platform/h264_encoder_session.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "viewer/decode/mf_decoder.h"

namespace quennix {
namespace {

TEST(VideoLayerRules, ScaleChangesWaitForASteadyWish) {
  VideoScale s;
  EXPECT_FALSE(s.Want(1.0f, 1000));  // the first frame takes the wish as it is
  struct Step {
    uint64_t atUs;
    float wanted, current;
  };
  // Down after 1 s of wishing but not within 5 s of the last change; back up after 5 s; a wish
  // that returns to the current scale cancels the pending one.
  const Step steps[] = {{2000000, 0.75f, 1.0f}, {3100000, 0.75f, 1.0f}, {5000000, 0.75f, 1.0f},
                        {5001000, 0.75f, 0.75f}, {6000000, 1.0f, 0.75f}, {10000000, 0.75f, 0.75f},
                        {10500000, 1.0f, 0.75f}, {15400000, 1.0f, 0.75f}, {15600000, 1.0f, 1.0f}};
  for (const Step& st : steps) {
    s.Want(st.wanted, st.atUs);
    EXPECT_EQ(s.current(), st.current) << st.atUs;
  }
  EXPECT_EQ(VideoScale::EncodeSide(1920, 0.75f), 1440u);
  EXPECT_EQ(VideoScale::EncodeSide(1080, 0.75f), 810u);
  EXPECT_EQ(VideoScale::EncodeSide(1080, 0.5f), 540u);
  EXPECT_EQ(VideoScale::EncodeSide(20, 0.5f), 16u);
}

TEST(VideoLayerRules, TheEncoderRateFollowsTheSmoothedFrameInterval) {
  VideoFrameRate a;
  EXPECT_EQ(a.Frame(1000000, 30, 4000000, 85), 10200000u);  // the start value of 100 ms
  VideoFrameRate b;
  b.Frame(1000000, 30, 4000000, 85);
  uint32_t rate = 0;
  for (uint64_t t = 1033333; t < 3000000; t += 33333) rate = b.Frame(t, 30, 4000000, 85);
  EXPECT_NEAR(b.averageUs(), 33333.3, 1.0);
  EXPECT_NEAR(rate, 3399966u, 40u);
  VideoFrameRate c;
  c.Frame(1000000, 60, 4000000, 85);
  c.Frame(1020000, 60, 4000000, 85);
  EXPECT_DOUBLE_EQ(c.averageUs(), 60000.0);  // halfway down to a 20 ms sample
  c.Frame(1120000, 60, 4000000, 85);
  EXPECT_DOUBLE_EQ(c.averageUs(), 70000.0);  // a quarter of the way up to 100 ms
}

TEST(VideoLayerRules, LongTermSlotsToMarkAndToRecoverFrom) {
  VideoRecoveryState r;
  EXPECT_EQ(HostVideoLayer::MarkSlot(r), 0);
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 10), -1);
  r.ltr[0] = {100, true, true};
  r.ltr[1] = {160, true, true};
  EXPECT_EQ(HostVideoLayer::MarkSlot(r), 0);           // the older frame
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 150), 0);  // 160 is newer than what the viewer holds
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 200), 1);
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 99), -1);
  r.ltr[1].acknowledged = false;
  EXPECT_EQ(HostVideoLayer::MarkSlot(r), 1);
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 200), 0);
  r.ltr[1] = {100, true, true};
  EXPECT_EQ(HostVideoLayer::MarkSlot(r), -1);  // both hold the same frame
  EXPECT_EQ(HostVideoLayer::RecoverySlot(r, 100), 0);  // slot 0 wins a tie
}

TEST(VideoLayerRules, UnitsAreCutIntoFragmentsOf1078Bytes) {
  BufferPool pool(16, 4096);
  std::vector<std::shared_ptr<Bytes>> out;
  struct Case {
    size_t size, fragments, lastData;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{1078, 1, 1078}, Case{1079, 2, 1}, Case{3000, 3, 844}}) {
    FragmentVideoFrame(Bytes(c.size, 7), 42, FragmentHeader::kIdr, 100, out, pool);
    ASSERT_EQ(out.size(), c.fragments) << c.size;
    const Bytes& last = *out.back();
    EXPECT_EQ(last.size(), c.lastData + 18);
    const auto fragment = ReadVideoFragment(std::span<const uint8_t>(last).subspan(5));
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->header.seq, 100 + c.fragments - 1);
    EXPECT_EQ(fragment->header.frameNumber, 42u);
    EXPECT_EQ(fragment->header.index, c.fragments - 1);
    EXPECT_EQ(fragment->header.count, c.fragments);
    EXPECT_EQ(fragment->header.flagsOrGroupSize, FragmentHeader::kIdr);
  }
  FragmentVideoFrame(Bytes(4096 * 1078 + 1, 7), 1, 0, 1, out, pool);
  EXPECT_TRUE(out.empty());
  FragmentVideoFrame(Bytes(), 1, 0, 1, out, pool);
  EXPECT_TRUE(out.empty());
}

// A session's video layer over the send fixture, with the real software encoder.
struct LayerFixture {
  static constexpr uint32_t kW = 640, kH = 384;
  // catalog: the encoders there are; none means this machine's.
  explicit LayerFixture(uint32_t caps, bool softwareAllowed = true,
                        std::unique_ptr<H264EncoderCatalog> catalog = nullptr)
      : send(kW, kH) {
    options.softwareVideo = softwareAllowed;
    viewer.capabilities = caps;
    layer = std::make_unique<HostVideoLayer>(
        VideoLayerContext{send.Context(), options, viewer, sharpen,
                          [this](const std::string& name, bool hardware, bool) {
                            statusName = name;
                            statusHardware = hardware;
                          }},
        catalog ? std::move(catalog) : std::make_unique<SystemH264Catalog>());
    decoder.Initialize(kW, kH, nullptr);
  }
  // Marks the cells of a rectangle dirty and sends the picture as video.
  bool Send(uint32_t step, uint64_t nowUs, bool sharpenFrame = false) {
    frame.texture = test::MovingPicture(kW, kH, step);
    frame.width = kW, frame.height = kH;
    frame.captureTimeUs = static_cast<int64_t>(nowUs);
    if (!sharpenFrame) send.cells.MarkRectsDirty({{64, 64, 256, 128}});  // three cells
    const bool sent = layer->SendVideoFrame(frame, QualityLevel::ForLevel(1), 4000000, nowUs, sharpenFrame);
    if (sent) last = Newest();
    return sent;
  }
  // The newest queued frame read back the way the viewer reads it, and decoded.
  struct Read {
    uint8_t flags = 0;
    VideoFrameHeader header;
    CellBitmap cells;
    bool decoded = false;
  };
  Read Newest() {
    Read out;
    const VideoFrameRecord& record = send.video.history[send.video.history.size() - 1];
    Bytes unit;
    for (const auto& f : record.fragments) {
      const auto fragment = ReadVideoFragment(std::span<const uint8_t>(*f).subspan(5));
      out.flags = fragment->header.flagsOrGroupSize;
      unit.insert(unit.end(), fragment->data.begin(), fragment->data.end());
    }
    const auto parsed = ReadVideoUnit(unit, out.flags);
    if (!parsed) return out;
    out.header = parsed->header;
    DecodeCellBitmap(out.header.mask.data(), out.header.mask.size(), send.cells.grid.CellCount(), out.cells);
    std::vector<DecodedFrame> pictures;
    out.decoded = decoder.DecodePacket(parsed->accessUnit.data(), parsed->accessUnit.size(), record.frameNumber, 0,
                                       out.header.width, out.header.height, pictures) &&
                  pictures.size() == 1;
    return out;
  }
  uint32_t DirtyCount() const { return send.cells.DirtyCount(); }
  Read last;  // the newest frame, read and decoded once

  test::SendFixture send;
  HostSessionOptions options;
  HostViewerState viewer;
  SharpenSchedule sharpen;
  std::unique_ptr<HostVideoLayer> layer;
  CapturedFrame frame;
  MfDecoder decoder;
  std::string statusName;
  bool statusHardware = true;
};

constexpr uint32_t kAllVideo = Capability::Reserved | Capability::VideoBits;

TEST(HostVideoLayer, AFrameIsEncodedFramedQueuedAndItsCellsBecomeLossy) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  LayerFixture f(kAllVideo);
  f.viewer.fecLoss = 0.05;
  f.send.lastTileFrame = 9;
  test::LogCapture log;
  ASSERT_TRUE(f.Send(0, 1000000));
  log.Stop();
  EXPECT_EQ(f.statusName, "openh264 H.264 Encoder");
  EXPECT_FALSE(f.statusHardware);
  EXPECT_TRUE(log.Contains("Video frame #1 (IDR)"));
  EXPECT_TRUE(log.Contains(", 640x384, cells=3, software encoder, target=4000 kbps, interval=100 ms"));

  ASSERT_EQ(f.send.video.history.size(), 1u);
  const VideoFrameRecord& record = f.send.video.history[0];
  EXPECT_EQ(record.frameNumber, 1u);
  EXPECT_TRUE(record.keyFrame);
  EXPECT_EQ(record.firstSeq, 1u);
  const size_t data = record.fragments.size();
  EXPECT_EQ(record.lastSeq, data);
  EXPECT_GT(record.seqs.size(), data);  // parity follows the data
  EXPECT_EQ(f.send.video.queue.size(), record.seqs.size());
  EXPECT_EQ(f.send.nextSeq, 1 + record.seqs.size());
  EXPECT_EQ(f.send.video.sequenceMap.size(), data);
  EXPECT_TRUE(f.send.video.queue.entries().back().parity);

  const LayerFixture::Read& read = f.last;
  EXPECT_EQ(read.flags & FragmentHeader::kIdr, FragmentHeader::kIdr);
  EXPECT_EQ(read.header.tileFrameStamp, 9u);
  EXPECT_EQ(read.header.width, 640);
  EXPECT_EQ(read.cells, record.cells);
  EXPECT_TRUE(read.decoded);
  // The covered cells are lossy now and nothing is dirty; the recovery is done.
  EXPECT_EQ(f.DirtyCount(), 0u);
  EXPECT_EQ(f.send.cells.lossy.lossyCount, 3u);
  EXPECT_FALSE(f.send.video.recovery.recoveryPending);
  EXPECT_FALSE(f.send.video.recovery.forceIdr);
  EXPECT_EQ(f.sharpen.count, 0);
  EXPECT_EQ(f.send.stats.hostFramesSent.load(), 1u);

  // Ordinary frames follow; a sharpen frame covers the lossy cells and changes no bitmap.
  ASSERT_TRUE(f.Send(1, 1033000));
  EXPECT_EQ(f.last.flags & FragmentHeader::kIdr, 0);
  EXPECT_TRUE(f.last.decoded);
  ASSERT_TRUE(f.Send(1, 1066000, true));
  const LayerFixture::Read& sharp = f.last;
  EXPECT_TRUE(sharp.decoded);
  EXPECT_EQ(sharp.cells, f.send.cells.lossy.lossy);
  EXPECT_EQ(f.send.video.history[2].cells, CellBitmap(f.send.cells.grid.CellCount(), false));
  EXPECT_EQ(f.send.cells.lossy.lossyCount, 3u);
}

// A loss with an acknowledged long-term reference is repaired from it; without one, or with a
// viewer that cannot use them, by a small IDR.
TEST(HostVideoLayer, RecoveryPredictsFromAnAcknowledgedSlotOrSendsASmallIdr) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  for (const bool viewerLtr : {true, false}) {
    LayerFixture f(viewerLtr ? kAllVideo : kAllVideo & ~Capability::LtrRecovery);
    uint64_t now = 1000000;
    for (uint32_t i = 0; i < 5; ++i, now += 33000) ASSERT_TRUE(f.Send(i, now));
    VideoRecoveryState& r = f.send.video.recovery;
    if (viewerLtr) {
      ASSERT_TRUE(r.ltr[0].valid);  // the IDR holds the first slot
      EXPECT_EQ(r.ltr[0].frameNumber, 1u);
      r.AcknowledgeLtr(1);
    }
    r.recoveryPending = true;
    r.ReferenceAtMost(4);
    test::LogCapture log;
    ASSERT_TRUE(f.Send(9, now));
    log.Stop();
    const LayerFixture::Read& read = f.last;
    EXPECT_TRUE(read.decoded);
    EXPECT_FALSE(r.recoveryPending);
    EXPECT_FALSE(r.referenceValid);
    if (viewerLtr) {
      EXPECT_EQ(read.flags & (FragmentHeader::kLtrRecovery | FragmentHeader::kIdr), FragmentHeader::kLtrRecovery);
      EXPECT_EQ(read.header.ltrReference, 1u);
      EXPECT_TRUE(log.Contains("Video frame #6: LTR recovery from frame #1 (slot 0), "));
      EXPECT_EQ(f.send.stats.ltrRecoveries.load(), 1u);
    } else {
      EXPECT_EQ(read.flags & FragmentHeader::kIdr, FragmentHeader::kIdr);
      EXPECT_TRUE(log.Contains("Video frame #6: recovery IDR, "));
      EXPECT_TRUE(log.Contains(" B (no usable LTR)."));
    }
  }
}

TEST(HostVideoLayer, WithoutPermissionForSoftwareTheLayerGivesUpOnce) {
  LayerFixture f(kAllVideo, false);
  test::LogCapture log;
  EXPECT_FALSE(f.Send(0, 1000000));
  EXPECT_FALSE(f.Send(1, 1033000));
  log.Stop();
  EXPECT_TRUE(f.layer->GivenUp());
  EXPECT_FALSE(f.layer->EncoderOpen());
  EXPECT_EQ(log.Count("Video encoder unavailable (640x384): the video layer is off for this session, tiles only."), 1u);
  EXPECT_TRUE(f.send.video.queue.empty());
  EXPECT_EQ(f.DirtyCount(), 3u);  // left for the tile batch
}

TEST(HostVideoLayer, AScaleChangeReopensTheEncoderWithAnIdr) {
  LayerFixture f(kAllVideo);
  ASSERT_TRUE(f.Send(0, 1000000));
  ASSERT_TRUE(f.Send(1, 1100000));
  f.frame.texture = test::MovingPicture(LayerFixture::kW, LayerFixture::kH, 2);
  QualityLevel row = QualityLevel::ForLevel(4);  // scale 0.5
  for (uint64_t t = 1200000; t <= 7200000; t += 100000) {
    f.send.cells.MarkRectsDirty({{0, 0, 64, 64}});
    ASSERT_TRUE(f.layer->SendVideoFrame(f.frame, row, 4000000, t, false));
    if (f.layer->currentScale() < 1.0f) break;
  }
  EXPECT_EQ(f.layer->currentScale(), 0.5f);
  EXPECT_EQ(f.layer->encoder().encodeWidth(), 320u);
  EXPECT_EQ(f.layer->encoder().encodeHeight(), 192u);
  EXPECT_TRUE(f.send.video.history[f.send.video.history.size() - 1].keyFrame);
  EXPECT_EQ(f.send.stats.videoScaleChanges.load(), 1u);

  // A desktop one pixel narrower scales to the same encode size; the encoder is opened again
  // for the new source instead of refusing every picture.
  f.frame.texture = test::MovingPicture(LayerFixture::kW - 1, LayerFixture::kH, 3);
  f.send.cells.MarkRectsDirty({{0, 0, 64, 64}});
  ASSERT_TRUE(f.layer->SendVideoFrame(f.frame, row, 4000000, 7300000, false));
  EXPECT_EQ(f.layer->encoder().sourceWidth(), LayerFixture::kW - 1);
  EXPECT_EQ(f.layer->encoder().encodeWidth(), 320u);
  EXPECT_TRUE(f.send.video.history[f.send.video.history.size() - 1].keyFrame);
}

// An encoder that answers as scripted: what a real one does only now and then (ignoring the slot
// asked for, failing an encode) on demand. ltrInfo: the slot a picture holds (0xFFFF none) in the
// low half, the slots it used in the high half.
H264EncodedUnit Unit(bool keyframe, uint32_t ltrInfo) {
  H264EncodedUnit u;
  u.bytes = {0, 0, 0, 1, static_cast<uint8_t>(keyframe ? 0x65 : 0x41), 0x88, 0x84};
  u.keyframe = keyframe;
  u.ltrInfoValid = true;
  u.ltrInfo = ltrInfo;
  return u;
}

struct ScriptedLayer {
  explicit ScriptedLayer(test::FakeEncoderScript script) {
    auto catalog = std::make_unique<test::FakeH264CatalogForTest>();
    catalog->software.push_back(std::move(script));
    record = catalog->record;
    layer = std::make_unique<LayerFixture>(kAllVideo, true, std::move(catalog));
  }
  // Whether the layer ever gave the encoder this control.
  bool Asked(H264Property p, uint32_t v) const { return record->Has(p, v); }
  std::shared_ptr<test::FakeEncoderRecord> record;
  std::unique_ptr<LayerFixture> layer;
};

TEST(HostVideoLayer, ARecoveryFromTheOlderSlotClearsTheNewerOne) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  test::FakeEncoderScript script;
  script.outputs = {{Unit(true, 0xFFFF)}, {Unit(false, (1u << 16) | 0xFFFF)}};
  ScriptedLayer s(script);
  LayerFixture& f = *s.layer;
  ASSERT_TRUE(f.Send(0, 1000000));  // the encoder opens with an IDR
  VideoRecoveryState& r = f.send.video.recovery;
  r.ltr[0] = {100, true, true};
  r.ltr[1] = {160, true, true};
  EXPECT_EQ(HostVideoLayer::MarkSlot(r), 0);  // the next mark would replace the older frame
  r.recoveryPending = true;                   // the viewer asked for a key frame, holding frame 150
  r.ReferenceAtMost(150);
  test::LogCapture log;
  ASSERT_TRUE(f.Send(1, 1033000));
  log.Stop();
  EXPECT_TRUE(s.Asked(H264Property::kUseLtrFrame, 0x10000u + 1));  // slot 0 asked for
  EXPECT_EQ(f.last.flags & (FragmentHeader::kLtrRecovery | FragmentHeader::kIdr), FragmentHeader::kLtrRecovery);
  EXPECT_EQ(f.last.header.ltrReference, 100u);
  EXPECT_TRUE(log.Contains("Video frame #2: LTR recovery from frame #100 (slot 0), "));
  EXPECT_TRUE(r.ltr[0].valid);
  EXPECT_EQ(r.ltr[0].frameNumber, 100u);
  EXPECT_FALSE(r.ltr[1].valid) << "the slot of 160, newer than what the viewer holds, is cleared";
  EXPECT_FALSE(r.recoveryPending);
}

TEST(HostVideoLayer, AnEncoderThatIgnoresTheRecoverySlotOrFailsLeavesTheFrameToTheNextIdr) {
  test::ScopedEnv noLtr("QUENNIX_NO_LTR", nullptr);
  struct Case {
    const char* name;
    std::vector<std::vector<H264EncodedUnit>> outputs;
    std::set<int> failing;
    const char* logLine;
    bool forceIdr;  // the next frame is a forced IDR of normal quality
  };
  const Case cases[] = {
      {"slot ignored", {{Unit(true, 0)}, {Unit(false, 0xFFFF)}, {Unit(true, 0xFFFF)}}, {},
       "Encoder did not use LTR slot 0 for the recovery frame: sending an IDR.", true},
      {"encode failed", {{Unit(true, 0)}, {}, {Unit(true, 0xFFFF)}}, {1}, "ProcessInput failed: 0x80004005", false},
      {"no output", {{Unit(true, 0)}, {}, {Unit(true, 0xFFFF)}}, {}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeEncoderScript script;
    script.outputs = c.outputs;
    script.failingEncodes = c.failing;
    ScriptedLayer s(script);
    LayerFixture& f = *s.layer;
    ASSERT_TRUE(f.Send(0, 1000000));
    VideoRecoveryState& r = f.send.video.recovery;
    ASSERT_TRUE(r.ltr[0].valid) << "the IDR holds slot 0";
    r.AcknowledgeLtr(1);
    r.recoveryPending = true;
    r.ReferenceAtMost(1);
    test::LogCapture log;
    EXPECT_FALSE(f.Send(1, 1033000)) << "the frame is dropped";
    log.Stop();
    if (c.logLine) EXPECT_TRUE(log.Contains(c.logLine));
    EXPECT_EQ(f.send.video.history.size(), 1u);
    EXPECT_EQ(f.DirtyCount(), 3u) << "the cells are left for the tiles";
    EXPECT_FALSE(r.ltr[0].valid || r.ltr[1].valid) << "no slot is left to recover from";
    EXPECT_TRUE(r.recoveryPending);
    EXPECT_EQ(r.forceIdr, c.forceIdr);

    const size_t asked = s.record->values.size();
    ASSERT_TRUE(f.Send(2, 1066000));
    EXPECT_EQ(f.last.flags & FragmentHeader::kIdr, FragmentHeader::kIdr);
    const std::vector<std::pair<H264Property, uint32_t>> next(s.record->values.begin() + asked, s.record->values.end());
    EXPECT_NE(std::find(next.begin(), next.end(), std::pair{H264Property::kForceKeyFrame, 1u}), next.end());
    EXPECT_FALSE(r.recoveryPending);
    EXPECT_FALSE(r.forceIdr);
  }
}

}  // namespace
}  // namespace quennix
