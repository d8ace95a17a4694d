/*
 * Makes matching pairs of source picture and encoded stream, so that a decoder's output can be
 * measured against what went in. Pattern draws a picture, Encode turns it into one access unit,
 * Nv12 lays out the same picture as the decoder should return it, and MeanAbsDiffForTest gives the
 * distance between the two. The encoder keeps state: a unit after the IDR is predicted from
 * earlier ones, so units have to be decoded in the order they were made.
 */
#pragma once
// Test helper: real H.264 access units from openh264's encoder, made straight from I420 pictures,
// so that the viewer's decoder is tested on streams a real encoder writes.
#include <wels/codec_api.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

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
