/*
 * Allocates numbered pictures and copies pixels between them, forcing the fourth byte of each
 * pixel to 255.
 */
#include "platform/frame_image.h"

#include <atomic>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quennix {
namespace {
// Atomic, so pictures created on different threads still get distinct ids; numbering starts at 1.
std::atomic<uint64_t> g_nextImageId{1};
}

// Widening width first keeps the byte count from overflowing 32 bits.
FrameImage::FrameImage(uint32_t width, uint32_t height)
    : width_(width), height_(height), id_(g_nextImageId.fetch_add(1)), pixels_(size_t(width) * height * 4) {}

std::shared_ptr<FrameImage> FrameImage::Create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  return std::make_shared<FrameImage>(width, height);
}

void SetOpaque(uint8_t* pixels, size_t stride, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = pixels + y * stride;
    uint32_t x = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    // Handles four pixels per step with unaligned access, so rows need no alignment; for a width
    // of 10 the plain loop finishes the last 2.
    for (; x + 4 <= w; x += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(row + size_t(x) * 4);
      _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
    }
#endif
    for (; x < w; ++x) row[size_t(x) * 4 + 3] = 0xFF;
  }
}

void CopyPixelsOpaque(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t w,
                      uint32_t h) {
  // Copies by row because the strides may differ; padding stays untouched, and the areas must not
  // overlap.
  for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, size_t(w) * 4);
  SetOpaque(dst, dstStride, w, h);
}

}  // namespace quennix
