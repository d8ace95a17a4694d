#pragma once
// Draws known content on a test's own X display through a second connection, and keeps a model of
// what the root window should show, so a capture can be compared with it pixel by pixel.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quennix::test {

class XTestPainter {
 public:
  explicit XTestPainter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    root_ = DefaultRootWindow(display_);
    width_ = uint32_t(DisplayWidth(display_, DefaultScreen(display_)));
    height_ = uint32_t(DisplayHeight(display_, DefaultScreen(display_)));
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    model_.assign(size_t(width_) * height_, 0);
  }
  ~XTestPainter() {
    if (display_ == nullptr) return;
    if (cursor_ != 0) XFreeCursor(display_, cursor_);
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  XTestPainter(const XTestPainter&) = delete;
  XTestPainter& operator=(const XTestPainter&) = delete;

  bool ok() const { return display_ != nullptr; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // rgb is 0xRRGGBB.
  void Fill(int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, root_, gc_, x, y, unsigned(w), unsigned(h));
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) Set(xx, yy, rgb);
    XSync(display_, False);
  }

  // A w x h picture whose pixel (x, y) is colour(x, y), put with XPutImage.
  void PutPattern(int x0, int y0, int w, int h, const std::function<uint32_t(int, int)>& colour) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = colour(x, y) & 0xFFFFFF;
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(w), unsigned(h), 32, w * 4);
    XPutImage(display_, root_, gc_, image, 0, 0, x0, y0, unsigned(w), unsigned(h));
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x0 + x, y0 + y, pixels[size_t(y) * w + x]);
    XSync(display_, False);
  }

  void WarpPointer(int x, int y) {
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  // A two-colour pixmap cursor of size x size on the root window: source bit (x + y) % 3 != 0, mask
  // everything but the last column. Colours are 0xRRGGBB.
  void DefineCursor(int size, uint32_t fg, uint32_t bg, int hotX, int hotY) {
    const int stride = (size + 7) / 8;
    std::vector<char> source(size_t(stride) * size, 0), mask(size_t(stride) * size, 0);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        if (CursorSourceBit(x, y)) source[size_t(y) * stride + x / 8] |= char(1 << (x % 8));
        if (CursorMaskBit(x, y, size)) mask[size_t(y) * stride + x / 8] |= char(1 << (x % 8));
      }
    Pixmap src = XCreateBitmapFromData(display_, root_, source.data(), unsigned(size), unsigned(size));
    Pixmap msk = XCreateBitmapFromData(display_, root_, mask.data(), unsigned(size), unsigned(size));
    XColor f{}, b{};
    f.red = uint16_t(((fg >> 16) & 0xFF) * 257), f.green = uint16_t(((fg >> 8) & 0xFF) * 257),
    f.blue = uint16_t((fg & 0xFF) * 257);
    b.red = uint16_t(((bg >> 16) & 0xFF) * 257), b.green = uint16_t(((bg >> 8) & 0xFF) * 257),
    b.blue = uint16_t((bg & 0xFF) * 257);
    f.flags = b.flags = DoRed | DoGreen | DoBlue;
    if (cursor_ != 0) XFreeCursor(display_, cursor_);
    cursor_ = XCreatePixmapCursor(display_, src, msk, &f, &b, unsigned(hotX), unsigned(hotY));
    XDefineCursor(display_, root_, cursor_);
    XFreePixmap(display_, src);
    XFreePixmap(display_, msk);
    XSync(display_, False);
  }
  static bool CursorSourceBit(int x, int y) { return (x + y) % 3 != 0; }
  static bool CursorMaskBit(int x, int, int size) { return x != size - 1; }

  // The expected BGRA bytes of the model's top-left w x h area, alpha 255.
  std::vector<uint8_t> ExpectedBgra(uint32_t w, uint32_t h) const {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = model_[size_t(y) * width_ + x] | 0xFF000000u;
        std::memcpy(&out[(size_t(y) * w + x) * 4], &p, 4);
      }
    return out;
  }

 private:
  void Set(int x, int y, uint32_t rgb) {
    if (x >= 0 && y >= 0 && uint32_t(x) < width_ && uint32_t(y) < height_) model_[size_t(y) * width_ + x] = rgb;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint32_t> model_;
};

}  // namespace quennix::test
