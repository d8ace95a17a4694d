#pragma once
// The viewer's picture of the remote desktop without a renderer: the session's rectangle and move
// sinks paint a BGRA canvas, and each present request publishes it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/wire/move_rect.h"
#include "viewer/bgra_canvas.h"

namespace quennix::demo {

class DemoCanvas {
 public:
  // The session's rectangle sink: a cell (present false) or the request to present.
  void OnRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t desktopWidth,
              uint32_t desktopHeight, bool present);
  void OnMove(const MoveRect& move);
  // The session's video sinks: a decoded NV12 picture (published at once) and the lossless mask;
  // cells the mask marks as video show the newest picture.
  void OnVideo(const uint8_t* nv12, uint32_t width, uint32_t height);
  void OnMask(const uint8_t* mask, uint32_t cols, uint32_t rows);

  struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;  // rows of width x 4 bytes
    uint64_t presents = 0;
  };
  // The last presented picture.
  Picture Presented() const;
  // How many presents so far (cheap: no copy of the picture).
  uint64_t Presents() const;
  // Waits until a presented picture satisfies ready; false on time-out.
  bool WaitForPresented(const std::function<bool(const Picture&)>& ready, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable presentedCv_;
  BgraCanvas working_;  // a cell or move that does not fit comes from a size the host has left
  Picture presented_;
  std::vector<uint8_t> video_;  // the newest decoded picture
  uint32_t videoWidth_ = 0, videoHeight_ = 0;
  std::vector<uint8_t> mask_;
  uint32_t maskCols_ = 0, maskRows_ = 0;

  void PublishLocked();
};

}  // namespace quennix::demo
