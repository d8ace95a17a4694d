#include "demo_canvas.h"

namespace quennix::demo {

void DemoCanvas::OnRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t desktopWidth,
                        uint32_t desktopHeight, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.Resize(desktopWidth, desktopHeight);
  if (present) {
    presented_.width = working_.width();
    presented_.height = working_.height();
    presented_.bgra = working_.pixels();
    ++presented_.presents;
    presentedCv_.notify_all();
    return;
  }
  working_.Paint(pixels, x, y, w, h);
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
  return presentedCv_.wait_for(lock, timeout, [&] { return presented_.presents > 0 && ready(presented_); });
}

}  // namespace quennix::demo
