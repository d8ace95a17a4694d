#pragma once
// A rectangle of an X display's root window as 8-bit RGB, read the way a screenshot reads it:
// what is on the screen there, whatever window shows it.
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

struct XPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row after row

  bool operator==(const XPicture& other) const = default;
};

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The whole screen of the display's default root window.
XRect RootRect(Display* display);
// Empty picture when the rectangle does not lie wholly on the screen.
XPicture GrabRootRect(Display* display, const XRect& rect);
// How many pixels differ; the pixel count of the larger one when the sizes differ.
long DifferingPixels(const XPicture& a, const XPicture& b);
