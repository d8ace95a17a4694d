/*
 * Keeps two pictures: a working canvas that rectangles and moves change in place, and a presented
 * copy that readers see. A present request or a decoded video picture copies the first over the
 * second, lays the video cells on top and wakes the waiters. One mutex guards it all, so the sinks
 * and the readers may run on different threads.
 */
#include "demo_canvas.h"

#include "platform/nv12_to_bgra.h"

namespace quennix::demo {

void DemoCanvas::OnRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t desktopWidth,
                        uint32_t desktopHeight, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.Resize(desktopWidth, desktopHeight);
  if (present) {
    PublishLocked();
    return;
  }
  working_.Paint(pixels, x, y, w, h);
}

void DemoCanvas::OnVideo(const uint8_t* nv12, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NV12 size with odd sides rounded up: 5 x 3 takes 15 luma bytes plus 2 chroma rows of 6, 27 in
  // all.
  video_.assign(nv12, nv12 + size_t{width} * height + ((size_t{width} + 1) & ~size_t{1}) * ((height + 1) / 2));
  videoWidth_ = width;
  videoHeight_ = height;
  PublishLocked();
}

void DemoCanvas::OnMask(const uint8_t* mask, uint32_t cols, uint32_t rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  mask_.assign(mask, mask + size_t{cols} * rows);
  maskCols_ = cols;
  maskRows_ = rows;
}

void DemoCanvas::PublishLocked() {
  presented_.width = working_.width();
  presented_.height = working_.height();
  presented_.bgra = working_.pixels();
  // Until both a picture and a mask have arrived, the canvas is published without video.
  if (!video_.empty() && !mask_.empty()) {
    PaintNv12IntoVideoCells(video_.data(), videoWidth_, videoHeight_, mask_.data(), maskCols_, maskRows_,
                            presented_.bgra.data(), presented_.width, presented_.height);
  }
  ++presented_.presents;
  presentedCv_.notify_all();
}

void DemoCanvas::OnMove(const MoveRect& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.Move(m);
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
  // ready runs with mutex_ held, so it must not call back into this canvas.
  return presentedCv_.wait_for(lock, timeout, [&] { return presented_.presents > 0 && ready(presented_); });
}

}  // namespace quennix::demo
