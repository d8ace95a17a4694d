#pragma once
// The whole screen of an X display as the server holds it, read back over Xlib: for tests that
// look at what a program on another display shows.
#include <cstdint>
#include <string>
#include <vector>

namespace quennix::test {

struct ScreenGrab {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB per pixel, rows packed; alpha always 0xFF
  bool ok() const { return width > 0 && height > 0; }
  // 0 (no screen pixel has alpha 0) outside the screen: a window that was not found a moment ago
  // gives a place off the screen.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

ScreenGrab GrabXScreen(const std::string& display);

// The pointer's look on that display (XFixes): size, hot spot and pixels (0xAARRGGBB).
struct PointerLook {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<uint32_t> pixels;
};
PointerLook ReadPointerLook(const std::string& display);

// Which keys the server holds down (XQueryKeymap), by keycode.
bool KeyIsDown(const std::string& display, int keycode);

// Takes the keyboard focus away from every window (as when the user turns to another program).
void DropFocus(const std::string& display);

}  // namespace quennix::test
