#pragma once
// An XImage whose pixels live in a System V shared-memory segment attached to the X server, so
// that XShmGetImage and XShmPutImage move pixels without copying them through the socket. The
// segment is marked for removal as soon as both sides hold it: it goes away with the last detach,
// even after a crash.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace quennix {

class X11ShmImage {
 public:
  // Why Create failed: the server's image is not 32-bit little-endian, or no segment could be had
  // (errno() says why); a positive value is the X error of the attach.
  static constexpr int kBadFormat = -1;
  static constexpr int kNoSegment = -2;

  X11ShmImage() = default;
  ~X11ShmImage() { Release(); }
  X11ShmImage(const X11ShmImage&) = delete;
  X11ShmImage& operator=(const X11ShmImage&) = delete;

  // 0 when the image is made and attached; any earlier image is released first.
  int Create(Display* display, Visual* visual, int depth, uint32_t width, uint32_t height, bool readOnly);
  void Release();

  XImage* image() const { return image_; }
  XShmSegmentInfo* segment() { return &shm_; }
  bool attached() const { return attached_; }
  int error() const { return errno_; }

 private:
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  int errno_ = 0;
};

}  // namespace quennix
