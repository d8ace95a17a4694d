#pragma once
// Test helper: real H.264 access units from openh264's encoder, made straight from I420 pictures,
// so that the viewer's decoder is tested on streams a real encoder writes.
#include <wels/codec_api.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/h264_bit_reader.h"
#include "platform/h264_nal_units.h"
#include "viewer/video_decoder.h"

namespace quennix::test {

// A 4:2:0 picture; the chroma planes are (width + 1) / 2 x (height + 1) / 2.
struct I420PictureForTest {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, u, v;

  uint32_t ChromaWidth() const { return (width + 1) / 2; }
  uint32_t ChromaHeight() const { return (height + 1) / 2; }

  // Blocks that move with the index; U and V differ, so a swap or a misplaced plane shows.
  static I420PictureForTest Pattern(uint32_t width, uint32_t height, uint32_t index) {
    I420PictureForTest p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t{width} * height);
    // Luma takes seven levels from 32 to 212 in blocks of 16. At column 40, row 20 and index 3 the
    // sum is 2 + 1 + 3 = 6, so 212; at index 4 it wraps to 32. Indices seven apart look the same.
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c)
        p.y[size_t{r} * width + c] = static_cast<uint8_t>(32 + ((c / 16 + r / 16 + index) % 7) * 30);
    const uint32_t cw = p.ChromaWidth(), ch = p.ChromaHeight();
    p.u.resize(size_t{cw} * ch);
    p.v.resize(size_t{cw} * ch);
    for (uint32_t r = 0; r < ch; ++r)
      for (uint32_t c = 0; c < cw; ++c) {
        // U splits left from right and V top from bottom, whatever the index.
        p.u[size_t{r} * cw + c] = static_cast<uint8_t>(c * 2 < width / 2 ? 70 : 180);
        p.v[size_t{r} * cw + c] = static_cast<uint8_t>(r * 2 < height / 2 ? 200 : 60);
      }
    return p;
  }

  // The top-left w x h of the picture in the decoder's NV12 layout.
  std::vector<uint8_t> Nv12(uint32_t w, uint32_t h) const {
    std::vector<uint8_t> out;
    out.reserve(Nv12ByteCount(w, h));
    // Rows are stepped by the full width, not by w, so w and h must not exceed the picture.
    for (uint32_t r = 0; r < h; ++r) out.insert(out.end(), y.begin() + size_t{r} * width, y.begin() + size_t{r} * width + w);
    for (uint64_t r = 0; r < Nv12ChromaRows(h); ++r)
      for (uint64_t c = 0; c < Nv12ChromaRowBytes(w) / 2; ++c) {
        out.push_back(u[r * ChromaWidth() + c]);
        out.push_back(v[r * ChromaWidth() + c]);
      }
    return out;
  }
};

// Mean absolute difference of two byte vectors of the same size; 255 when the sizes differ.
inline double MeanAbsDiffForTest(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Empty input counts as a mismatch too, which avoids a division by zero and keeps a missing
  // picture from looking perfect.
  if (a.size() != b.size() || a.empty()) return 255.0;
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += static_cast<uint64_t>(std::abs(int{a[i]} - int{b[i]}));
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

// Bits of an RBSP, written most significant first, with its stop bit and emulation prevention.
class H264BitWriterForTest {
 public:
  void Bits(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) bits_.push_back((value >> i) & 1u);
  }
  void Ue(uint32_t value) {
    const uint64_t v = uint64_t{value} + 1;
    uint32_t n = 0;
    while ((v >> (n + 1)) != 0) ++n;
    Bits(0, n);
    for (uint32_t i = n + 1; i-- > 0;) bits_.push_back((v >> i) & 1u);
  }
  // The escaped NAL payload.
  std::vector<uint8_t> Finish() {
    bits_.push_back(1);
    while (bits_.size() % 8 != 0) bits_.push_back(0);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits_[i + b]);
      if (out.size() >= 2 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0 && byte <= 3) out.push_back(3);
      out.push_back(byte);
    }
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// The unit with its sequence parameter set rewritten to claim a picture of widthMbs x heightMbs
// macroblocks; everything else the slices depend on stays as the encoder wrote it. For the
// baseline streams H264EncoderForTest writes.
inline std::vector<uint8_t> WithClaimedPictureSizeForTest(const std::vector<uint8_t>& unit, uint32_t widthMbs,
                                                          uint32_t heightMbs) {
  std::vector<uint8_t> out;
  ForEachH264Nal(unit.data(), unit.size(), [&](const H264NalUnit& nal) {
    const uint8_t header = nal.payload[-1];
    out.insert(out.end(), {0, 0, 0, 1, header});
    if (nal.type != 7) {
      out.insert(out.end(), nal.payload, nal.payload + nal.size);
      return true;
    }
    const std::vector<uint8_t> rbsp = H264Unescape(nal.payload, nal.size);
    H264BitReader r(rbsp.data(), rbsp.size());
    H264BitWriterForTest w;
    const uint32_t profile = r.Bits(8);
    if (profile != 66 && profile != 77) throw std::runtime_error("not a baseline or main SPS");
    w.Bits(profile, 8);
    w.Bits(r.Bits(16), 16);
    w.Ue(r.Ue());  // id
    w.Ue(r.Ue());  // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    if (pocType == 1) throw std::runtime_error("picture order type 1 not rewritten");
    w.Ue(pocType);
    if (pocType == 0) w.Ue(r.Ue());
    w.Ue(r.Ue());          // max_num_ref_frames
    w.Bits(r.Bit(), 1);    // gaps
    w.Ue(widthMbs - 1);
    w.Ue(heightMbs - 1);
    w.Bits(1, 1);  // frame_mbs_only
    w.Bits(1, 1);  // direct_8x8_inference
    w.Bits(0, 2);  // no cropping, no VUI
    if (r.failed) throw std::runtime_error("SPS cut short");
    const std::vector<uint8_t> payload = w.Finish();
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
  });
  return out;
}

class H264EncoderForTest {
 public:
  struct Unit {
    std::vector<uint8_t> bytes;  // Annex B, every layer of the frame
    bool idr = false;
  };

  H264EncoderForTest(uint32_t width, uint32_t height, int slices = 1, int qp = 22) {
    if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) throw std::runtime_error("no openh264 encoder");
    SEncParamExt p;
    encoder_->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    // With rate control off, the fixed iDLayerQp below sets the quality, not the bitrates.
    p.iRCMode = RC_OFF_MODE;
    p.fMaxFrameRate = 30.0f;
    p.iTargetBitrate = 20000000;
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    // Frame skipping is off so that no picture is dropped, and an intra period of 0 asks for no
    // periodic IDRs.
    p.bEnableFrameSkip = false;
    p.uiIntraPeriod = 0;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iMultipleThreadIdc = 1;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = 30.0f;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.iDLayerQp = qp;
    layer.sSliceArgument.uiSliceMode = slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(slices);
    if (encoder_->InitializeExt(&p) != 0) {
      // The destructor does not run when the constructor throws, so the encoder is released here.
      WelsDestroySVCEncoder(encoder_);
      throw std::runtime_error("openh264 encoder refused the parameters");
    }
  }
  ~H264EncoderForTest() {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }
  // A copy would destroy the same encoder twice.
  H264EncoderForTest(const H264EncoderForTest&) = delete;
  H264EncoderForTest& operator=(const H264EncoderForTest&) = delete;

  Unit Encode(const I420PictureForTest& picture, bool forceIdr = false) {
    if (forceIdr) encoder_->ForceIntraFrame(true);
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(picture.width);
    src.iPicHeight = static_cast<int>(picture.height);
    src.iStride[0] = static_cast<int>(picture.width);
    src.iStride[1] = src.iStride[2] = static_cast<int>(picture.ChromaWidth());
    src.pData[0] = const_cast<uint8_t*>(picture.y.data());
    src.pData[1] = const_cast<uint8_t*>(picture.u.data());
    src.pData[2] = const_cast<uint8_t*>(picture.v.data());
    // 33 ms a frame, close to the 30 fps set above: 0, 33, 66.
    src.uiTimeStamp = static_cast<long long>(frames_++) * 33;
    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&src, &info) != cmResultSuccess) throw std::runtime_error("openh264 encode failed");
    Unit unit;
    unit.idr = info.eFrameType == videoFrameTypeIDR;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      // A layer's NAL units lie one after another in pBsBuf, so their summed lengths give its
      // size. The bytes are copied because the buffer belongs to the encoder.
      size_t size = 0;
      for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<size_t>(layer.pNalLengthInByte[n]);
      unit.bytes.insert(unit.bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return unit;
  }

  // count units of the moving pattern, the first an IDR.
  std::vector<Unit> EncodeSequence(uint32_t width, uint32_t height, uint32_t count) {
    // The size has to be the one the encoder was made for.
    std::vector<Unit> units;
    for (uint32_t i = 0; i < count; ++i) units.push_back(Encode(I420PictureForTest::Pattern(width, height, i), i == 0));
    return units;
  }

 private:
  ISVCEncoder* encoder_ = nullptr;
  uint64_t frames_ = 0;
};

}  // namespace quennix::test
