#pragma once
// Replays what a capture reports onto a copy of the previous picture, as the viewer does: the moves
// in their order (each one reading the picture as the earlier ones left it), then the changed
// rectangles copied from the new picture.
#include <cstring>
#include <vector>

#include "platform/capture_types.h"
#include "platform/frame_image.h"

namespace quennix::test {

inline void ApplyMove(FrameImage& image, const CaptureMove& m) {
  const int w = m.dest.right - m.dest.left, h = m.dest.bottom - m.dest.top;
  std::vector<uint8_t> copy(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(&copy[size_t(y) * w * 4], image.row(uint32_t(m.srcY + y)) + size_t(m.srcX) * 4, size_t(w) * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(image.row(uint32_t(m.dest.top + y)) + size_t(m.dest.left) * 4, &copy[size_t(y) * w * 4],
                size_t(w) * 4);
}

inline void CopyRect(FrameImage& to, const FrameImage& from, const ScreenRect& r) {
  for (int y = r.top; y < r.bottom; ++y)
    std::memcpy(to.row(uint32_t(y)) + size_t(r.left) * 4, from.row(uint32_t(y)) + size_t(r.left) * 4,
                size_t(r.right - r.left) * 4);
}

inline bool SamePicture(const FrameImage& a, const FrameImage& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::memcmp(a.data(), b.data(), size_t(a.stride()) * a.height()) == 0;
}

}  // namespace quennix::test
