#pragma once
// Small Xlib helpers for the two-process tests (kept out of the test files: Xlib's macros clash
// with GoogleTest's names).
#include <cstdint>
#include <string>

namespace quennix::test {

struct Point {
  int x, y;
};

// Fills the root window of the display with one RGB colour.
void PaintRoot(const std::string& display, uint32_t rgb);

// Gives the root window a background of 16 x 16 blocks of many colours (cells that cost real
// bytes, none alike); PatternAt is the RGB colour it shows at a pixel.
void PaintPattern(const std::string& display);
uint32_t PatternAt(int x, int y);

// The pointer position on the display's root window, or (-1, -1).
Point PointerOn(const std::string& display);

// The root window's pointer: a solid square of the RGB colour, side pixels, hot spot top left.
void SetRootCursor(const std::string& display, uint32_t rgb, int side);

}  // namespace quennix::test

namespace quennix::test {

// Keeps a small square of the display changing (every 200 ms) so that pictures keep flowing.
class ChangingSquare {
 public:
  ChangingSquare(std::string display, int x, int y);
  ~ChangingSquare();
  ChangingSquare(const ChangingSquare&) = delete;
  ChangingSquare& operator=(const ChangingSquare&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace quennix::test
