#pragma once
// A BGRA picture of the remote desktop, painted from the viewer core's cell and move sinks, for a
// viewer without a renderer (the demo and the tests). A cell or move that does not fit the picture
// comes from a size the host has left: it is refused whole, never clipped.
#include <cstdint>
#include <vector>

#include "core/wire/move_rect.h"

namespace quennix {

class BgraCanvas {
 public:
  BgraCanvas() = default;
  BgraCanvas(uint32_t width, uint32_t height) { Resize(width, height); }

  // A black picture of the new size (the old one released first); the picture is kept when the
  // size is the same.
  void Resize(uint32_t width, uint32_t height);
  // Puts w x h BGRA pixels (rows of w x 4 bytes) at (x, y); false when they do not fit.
  bool Paint(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  // A screen-to-screen copy; the source is read whole first, as the two may overlap.
  bool Move(const MoveRect& m);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }  // rows of width x 4 bytes
  uint8_t* At(uint32_t x, uint32_t y) { return pixels_.data() + (size_t{y} * width_ + x) * 4; }

 private:
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace quennix
