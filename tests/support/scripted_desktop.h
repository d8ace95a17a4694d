#pragma once
// Scripted desktop work on a test's own X display, drawn the way real programs draw: a terminal-like
// region that scrolls one text row at a time (the server copies the region up and the new row is
// put below), a window moved as a block over a plain background (the server moves its pixels), a
// character typed now and then, and a small marker square whose colour a latency probe changes.
// Used by tests and benchmarks; every call ends with XSync so the server has drawn it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quennix::test {

class ScriptedDesktop {
 public:
  static constexpr int kRowHeight = 16, kCharWidth = 8;
  static constexpr uint32_t kBackground = 0x2E3440, kPaper = 0xF4F4F0, kInk = 0x202428;

  explicit ScriptedDesktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    width_ = DisplayWidth(display_, screen_);
    height_ = DisplayHeight(display_, screen_);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    XSetGraphicsExposures(display_, gc_, False);
  }
  ~ScriptedDesktop() {
    if (display_ == nullptr) return;
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  ScriptedDesktop(const ScriptedDesktop&) = delete;
  ScriptedDesktop& operator=(const ScriptedDesktop&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // Closes the window and paints the background everywhere.
  void Clear() {
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
    window_ = 0;
    pixmap_ = 0;
    Fill(0, 0, width_, height_, kBackground);
    XSync(display_, False);
  }

  // A terminal of cols x rows characters at (x, y), filled with text.
  void OpenTerminal(int x, int y, int cols, int rows) {
    term_ = {x, y, cols * kCharWidth, rows * kRowHeight};
    for (int r = 0; r < rows; ++r) PutTextRow(term_.y + r * kRowHeight, lineNo_++);
    XSync(display_, False);
  }

  // Scrolls the terminal up by one text row and writes a new last line (or the same last line
  // again: then the moved rows explain every change).
  void ScrollTerminal(bool repeatLastLine = false) {
    XCopyArea(display_, root_, root_, gc_, term_.x, term_.y + kRowHeight, unsigned(term_.w),
              unsigned(term_.h - kRowHeight), term_.x, term_.y);
    PutTextRow(term_.y + term_.h - kRowHeight, repeatLastLine ? lineNo_ - 1 : lineNo_++);
    XSync(display_, False);
  }

  // Types one character at the terminal's cursor (its first line, wrapping).
  void TypeCharacter() {
    const int cols = term_.w / kCharWidth;
    const int col = typed_ % cols;
    std::vector<uint32_t> glyph(size_t(kCharWidth) * kRowHeight);
    for (int yy = 0; yy < kRowHeight; ++yy)
      for (int xx = 0; xx < kCharWidth; ++xx) glyph[size_t(yy) * kCharWidth + xx] = GlyphPixel(typed_ * 7 + 3, xx, yy);
    Put(term_.x + col * kCharWidth, term_.y, kCharWidth, kRowHeight, glyph);
    ++typed_;
    XSync(display_, False);
  }

  // A w x h window with fixed content (its background pixmap), mapped at (x, y).
  void OpenWindow(int x, int y, int w, int h) {
    pixmap_ = XCreatePixmap(display_, root_, unsigned(w), unsigned(h), unsigned(DefaultDepth(display_, screen_)));
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        uint32_t p = yy < 24 ? 0x3B5B92 : kPaper;
        if (yy >= 24 && (yy - 24) % kRowHeight < 12 && xx % kCharWidth < 6) p = GlyphPixel(yy / kRowHeight * 131 + xx / kCharWidth, xx % kCharWidth, (yy - 24) % kRowHeight);
        if (xx == 0 || yy == 0 || xx == w - 1 || yy == h - 1) p = 0x101010;
        pixels[size_t(yy) * w + xx] = p;
      }
    XImage* image = Image(w, h, pixels);
    XPutImage(display_, pixmap_, gc_, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = pixmap_;
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, root_, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }

  void MoveWindow(int x, int y) {
    XMoveWindow(display_, window_, x, y);
    XSync(display_, False);
  }

  // The window dragged there and back: step i of 30 steps of (16, 6) pixels from (200, 150) and
  // 30 back, over and over.
  void DragWindowStep(int i) {
    const int k = i % 60 < 30 ? i % 30 : 30 - i % 30;
    MoveWindow(200 + 16 * k, 150 + 6 * k);
  }

  // A size x size square at (x, y) in one of two colours.
  static uint32_t MarkerColour(bool on) { return on ? 0xFF2020 : 0x20FF20; }
  void Marker(int x, int y, bool on, int size = 8) {
    Fill(x, y, size, size, MarkerColour(on));
    XSync(display_, False);
  }

  // What the server shows over the whole screen, BGRA with alpha 255.
  std::vector<uint8_t> ReadScreen() const {
    XImage* image = XGetImage(display_, root_, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
    std::vector<uint8_t> out(size_t(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(&out[size_t(y) * width_ * 4], image->data + size_t(y) * image->bytes_per_line, size_t(width_) * 4);
      for (int x = 0; x < width_; ++x) out[(size_t(y) * width_ + x) * 4 + 3] = 0xFF;
    }
    XDestroyImage(image);
    return out;
  }

 private:
  struct Area {
    int x = 0, y = 0, w = 0, h = 0;
  };

  static uint32_t GlyphPixel(int seed, int x, int y) {
    const uint32_t v = uint32_t(seed) * 2654435761u ^ uint32_t(x * 31 + y * 7) * 40503u;
    return (y >= 2 && y < 13 && x < 6 && (v >> 11) % 3 == 0) ? kInk : kPaper;
  }

  void PutTextRow(int y, int line) {
    const int w = term_.w;
    std::vector<uint32_t> pixels(size_t(w) * kRowHeight);
    const int length = (line * 37) % (w / kCharWidth);  // lines of varying length
    for (int yy = 0; yy < kRowHeight; ++yy)
      for (int xx = 0; xx < w; ++xx)
        pixels[size_t(yy) * w + xx] =
            xx / kCharWidth < length ? GlyphPixel(line * 977 + xx / kCharWidth, xx % kCharWidth, yy) : kPaper;
    Put(term_.x, y, w, kRowHeight, pixels);
  }

  XImage* Image(int w, int h, std::vector<uint32_t>& pixels) {
    return XCreateImage(display_, DefaultVisual(display_, screen_), 24, ZPixmap, 0,
                        reinterpret_cast<char*>(pixels.data()), unsigned(w), unsigned(h), 32, w * 4);
  }

  void Put(int x, int y, int w, int h, std::vector<uint32_t>& pixels) {
    XImage* image = Image(w, h, pixels);
    XPutImage(display_, root_, gc_, image, 0, 0, x, y, unsigned(w), unsigned(h));
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
  }

  void Fill(int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, root_, gc_, x, y, unsigned(w), unsigned(h));
  }

  Display* display_ = nullptr;
  int screen_ = 0;
  Window root_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;
  Area term_;
  int lineNo_ = 0, typed_ = 0;
  Window window_ = 0;
  Pixmap pixmap_ = 0;
};

}  // namespace quennix::test
