#include "platform/frame_image.h"

#include <atomic>
#include <cstring>

namespace quennix {
namespace {
std::atomic<uint64_t> g_nextImageId{1};
}

FrameImage::FrameImage(uint32_t width, uint32_t height)
    : width_(width), height_(height), id_(g_nextImageId.fetch_add(1)), pixels_(size_t(width) * height * 4) {}

std::shared_ptr<FrameImage> FrameImage::Create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  return std::make_shared<FrameImage>(width, height);
}

void CopyPixelsOpaque(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t w,
                      uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + y * srcStride;
    uint8_t* d = dst + y * dstStride;
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t px;
      std::memcpy(&px, s + x * 4, 4);
      px |= 0xFF000000u;
      std::memcpy(d + x * 4, &px, 4);
    }
  }
}

}  // namespace quennix
