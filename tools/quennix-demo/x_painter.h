#pragma once
// Draws on an X display and reads it back, standing in for a person using the host's desktop.
#include <cstdint>
#include <string>
#include <vector>

namespace quennix::demo {

class XPainter {
 public:
  explicit XPainter(const std::string& display);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  bool ok() const { return display_ != nullptr; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Fills a rectangle of the root window with 0xRRGGBB and waits until the server has done it.
  void Fill(int x, int y, uint32_t w, uint32_t h, uint32_t rgb);
  // Puts BGRA pixels (rows of w x 4 bytes) at (x, y) and waits until the server has done it.
  void Put(int x, int y, uint32_t w, uint32_t h, const uint8_t* bgra);
  // The whole screen as BGRA (alpha 255), rows of width x 4 bytes.
  std::vector<uint8_t> Capture();

 private:
  void* display_ = nullptr;  // Display*
  unsigned long root_ = 0;
  void* gc_ = nullptr;  // GC
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace quennix::demo
