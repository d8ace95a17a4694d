#pragma once
// A captured desktop picture in CPU memory: 32-bit BGRA pixels, rows top-down, `stride` bytes apart.
// Shared by reference between capture, the cell encoder and the video layer; it stands where a GPU
// texture would on other systems.
#include <cstdint>
#include <memory>
#include <vector>

namespace quennix {

class FrameImage {
 public:
  // A zero-filled picture; null when width or height is 0.
  static std::shared_ptr<FrameImage> Create(uint32_t width, uint32_t height);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t stride() const { return width_ * 4; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  uint8_t* row(uint32_t y) { return pixels_.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(uint32_t y) const { return pixels_.data() + static_cast<size_t>(y) * stride(); }
  // Unique per picture for the life of the process: lets a writer tell whether it filled this very
  // picture last time (and may copy only what changed since).
  uint64_t id() const { return id_; }

  FrameImage(uint32_t width, uint32_t height);

 private:
  uint32_t width_;
  uint32_t height_;
  uint64_t id_;
  std::vector<uint8_t> pixels_;
};

using FrameImagePtr = std::shared_ptr<FrameImage>;

// Copies w x h pixels between BGRA pictures and sets the fourth byte of each to 255 (X11 leaves it
// undefined, and cell hashes cover it).
// Sets the fourth byte of every pixel of a w x h area to 255, in place.
void SetOpaque(uint8_t* pixels, size_t stride, uint32_t w, uint32_t h);

void CopyPixelsOpaque(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t w,
                      uint32_t h);

}  // namespace quennix
