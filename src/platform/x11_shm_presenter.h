#pragma once
// Puts pictures on an X11 window from a shared-memory image, without OpenGL: the picture's changed
// rectangles go to the server by reference (MIT-SHM), so presenting costs the client almost
// nothing. Used on its own connection by one thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quennix {

class X11ShmPresenter {
 public:
  X11ShmPresenter();
  ~X11ShmPresenter();
  X11ShmPresenter(const X11ShmPresenter&) = delete;
  X11ShmPresenter& operator=(const X11ShmPresenter&) = delete;

  // Connects to the display and checks that the window takes 32-bit BGRX images; false otherwise.
  bool Open(const std::string& display, unsigned long window);
  bool IsOpen() const;
  // An image of width x height BGRX pixels (kept when it has that size already); false on failure.
  bool EnsureImage(uint32_t width, uint32_t height);
  uint32_t width() const;
  uint32_t height() const;
  uint8_t* Row(uint32_t y);
  size_t Stride() const;
  // Copies the w x h rectangle of the image at (srcX, srcY) to the window at (dstX, dstY).
  void Put(int srcX, int srcY, int w, int h, int dstX, int dstY);
  // Puts packed BGRX pixels (rows of w x 4 bytes) from memory on the window at (dstX, dstY).
  void PutPixels(const uint8_t* pixels, int w, int h, int dstX, int dstY);
  void FillBlack(int x, int y, int w, int h);
  // Waits until the server has drawn everything put so far: the image may be written again.
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quennix
