#include "demo_canvas.h"

#include <cstring>

namespace quennix::demo {

void DemoCanvas::ResizeLocked(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  working_.assign(size_t{width} * height * 4, 0);
}

void DemoCanvas::OnRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t desktopWidth,
                        uint32_t desktopHeight, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResizeLocked(desktopWidth, desktopHeight);
  if (present) {
    presented_.width = width_;
    presented_.height = height_;
    presented_.bgra = working_;
    ++presented_.presents;
    presentedCv_.notify_all();
    return;
  }
  // A cell that does not fit the canvas comes from a size the host has left; it is not drawn.
  if (!pixels || uint64_t{x} + w > width_ || uint64_t{y} + h > height_) return;
  for (uint32_t row = 0; row < h; ++row) {
    std::memcpy(&working_[(size_t{y + row} * width_ + x) * 4], pixels + size_t{row} * w * 4, size_t{w} * 4);
  }
}

void DemoCanvas::OnMove(const MoveRect& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uint32_t{m.srcX} + m.width > width_ || uint32_t{m.dstX} + m.width > width_ ||
      uint32_t{m.srcY} + m.height > height_ || uint32_t{m.dstY} + m.height > height_) {
    return;
  }
  // The source is read whole before the destination is written: the two may overlap.
  std::vector<uint8_t> copy(size_t{m.width} * m.height * 4);
  for (uint32_t row = 0; row < m.height; ++row) {
    std::memcpy(&copy[size_t{row} * m.width * 4], &working_[(size_t{m.srcY + row} * width_ + m.srcX) * 4],
                size_t{m.width} * 4);
  }
  for (uint32_t row = 0; row < m.height; ++row) {
    std::memcpy(&working_[(size_t{m.dstY + row} * width_ + m.dstX) * 4], &copy[size_t{row} * m.width * 4],
                size_t{m.width} * 4);
  }
}

DemoCanvas::Picture DemoCanvas::Presented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presented_;
}

uint64_t DemoCanvas::Presents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presented_.presents;
}

bool DemoCanvas::WaitForPresented(const std::function<bool(const Picture&)>& ready,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return presentedCv_.wait_for(lock, timeout, [&] { return presented_.presents > 0 && ready(presented_); });
}

}  // namespace quennix::demo
