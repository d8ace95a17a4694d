// The row loops are worth full vectorisation (several times faster than the default -O2 build).
// Clang knows no such pragma (and vectorises these loops at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "platform/i420_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quennix {

I420Converter::~I420Converter() {
  if (scaler_) sws_freeContext(scaler_);
}

// BT.709 limited range in 8-bit fixed point; >> 8 is an arithmetic shift. The chroma coefficients
// of each row add up to 0, so every grey gives exactly 128.
uint8_t I420Converter::Luma(int b, int g, int r) {
  return static_cast<uint8_t>(std::min(255, ((16 * b + 157 * g + 47 * r + 128) >> 8) + 16));
}
uint8_t I420Converter::ChromaU(int b, int g, int r) {
  return static_cast<uint8_t>(std::clamp(((112 * b - 86 * g - 26 * r + 128) >> 8) + 128, 0, 255));
}
uint8_t I420Converter::ChromaV(int b, int g, int r) {
  return static_cast<uint8_t>(std::clamp(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128, 0, 255));
}

bool I420Converter::Configure(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH) {
  if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0 || (dstW & 1) || (dstH & 1)) return false;
  if (srcW == srcW_ && srcH == srcH_ && dstW == dstW_ && dstH == dstH_) return true;
  if (scaler_) sws_freeContext(scaler_);
  scaler_ = nullptr;
  srcW_ = srcW, srcH_ = srcH, dstW_ = dstW, dstH_ = dstH;
  // An odd source one pixel larger than the output is the same-size case with the edge repeated.
  const bool sameSize = (srcW + 1) / 2 * 2 == dstW && (srcH + 1) / 2 * 2 == dstH;
  if (sameSize) return true;
  scaler_ = sws_getContext(static_cast<int>(srcW), static_cast<int>(srcH), AV_PIX_FMT_BGRA, static_cast<int>(dstW),
                           static_cast<int>(dstH), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) {
    srcW_ = srcH_ = dstW_ = dstH_ = 0;
    return false;
  }
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scaler_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  return true;
}

bool I420Converter::Convert(const uint8_t* bgra, uint32_t stride, I420Picture& out) {
  if (!bgra || dstW_ == 0 || stride < srcW_ * 4) return false;
  out.width = dstW_;
  out.height = dstH_;
  out.y.resize(size_t{dstW_} * dstH_);
  out.u.resize(size_t{dstW_ / 2} * (dstH_ / 2));
  out.v.resize(out.u.size());
  if (scaler_) {
    ConvertScaled(bgra, stride, out);
  } else {
    ConvertSameSize(bgra, stride, out);
  }
  return true;
}

// Whole rows in plain loops the compiler vectorises; the edge of an odd source is repeated. The
// formulas cannot leave 16..240, so no clamping is needed inside the loops.
void I420Converter::ConvertSameSize(const uint8_t* bgra, uint32_t stride, I420Picture& out) const {
  const uint32_t w = dstW_, h = dstH_;
  const uint32_t inside = std::min(w, srcW_);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bgra + size_t{std::min(y, srcH_ - 1)} * stride;
    uint8_t* luma = out.y.data() + size_t{y} * w;
    const uint8_t* src = row;
    for (uint32_t x = 0; x < inside; ++x) {
      uint32_t px;
      std::memcpy(&px, src + size_t{x} * 4, 4);
      const uint32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
      luma[x] = static_cast<uint8_t>(((16 * b + 157 * g + 47 * r + 128) >> 8) + 16);
    }
    if (inside < w) luma[w - 1] = luma[inside - 1];
    if (y & 1) continue;
    // Chroma from the top-left pixel of each 2 x 2 block.
    uint8_t* u = out.u.data() + size_t{y / 2} * (w / 2);
    uint8_t* v = out.v.data() + size_t{y / 2} * (w / 2);
    const uint32_t pairs = inside / 2;
    for (uint32_t x = 0; x < pairs; ++x) {
      uint32_t px;
      std::memcpy(&px, row + size_t{x} * 8, 4);
      const int32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
      u[x] = static_cast<uint8_t>(((112 * b - 86 * g - 26 * r + 128) >> 8) + 128);
      v[x] = static_cast<uint8_t>(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
    }
    if (pairs < w / 2) {
      const uint8_t* px = row + size_t{pairs * 2} * 4;  // the odd last column
      u[w / 2 - 1] = ChromaU(px[0], px[1], px[2]);
      v[w / 2 - 1] = ChromaV(px[0], px[1], px[2]);
    }
  }
}

void I420Converter::ConvertScaled(const uint8_t* bgra, uint32_t stride, I420Picture& out) {
  const uint8_t* src[4] = {bgra, nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
  uint8_t* dst[4] = {out.y.data(), out.u.data(), out.v.data(), nullptr};
  const int dstStride[4] = {static_cast<int>(dstW_), static_cast<int>(dstW_ / 2), static_cast<int>(dstW_ / 2), 0};
  sws_scale(scaler_, src, srcStride, 0, static_cast<int>(srcH_), dst, dstStride);
}

}  // namespace quennix
