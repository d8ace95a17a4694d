#include "platform/x11_shm_presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "platform/x11_error_trap.h"
#include "platform/x11_shm_image.h"

namespace quennix {

struct X11ShmPresenter::Impl {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  X11ShmImage picture;
};

X11ShmPresenter::X11ShmPresenter() : impl_(std::make_unique<Impl>()) {}

X11ShmPresenter::~X11ShmPresenter() {
  Impl& d = *impl_;
  if (d.display == nullptr) return;
  d.picture.Release();
  if (d.gc != nullptr) XFreeGC(d.display, d.gc);
  XCloseDisplay(d.display);
}

bool X11ShmPresenter::Open(const std::string& display, unsigned long window) {
  Impl& d = *impl_;
  if (d.display != nullptr) return true;
  d.display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d.display == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  XWindowAttributes attributes{};
  {
    X11ErrorTrap trap(d.display);
    const bool ok = XQueryExtension(d.display, "MIT-SHM", &opcode, &event, &error) && XShmQueryExtension(d.display) &&
                    XGetWindowAttributes(d.display, window, &attributes) != 0 && trap.Sync() == 0;
    Visual* v = attributes.visual;
    if (!ok || v == nullptr || (attributes.depth != 24 && attributes.depth != 32) || v->red_mask != 0xFF0000 ||
        v->green_mask != 0xFF00 || v->blue_mask != 0xFF) {
      XCloseDisplay(d.display);
      d.display = nullptr;
      return false;
    }
  }
  d.window = window;
  d.visual = attributes.visual;
  d.depth = attributes.depth;
  d.gc = XCreateGC(d.display, window, 0, nullptr);
  XSetGraphicsExposures(d.display, d.gc, False);
  return true;
}

bool X11ShmPresenter::IsOpen() const { return impl_->display != nullptr; }

bool X11ShmPresenter::EnsureImage(uint32_t width, uint32_t height) {
  Impl& d = *impl_;
  if (d.display == nullptr || width == 0 || height == 0) return false;
  const XImage* image = d.picture.image();
  if (image != nullptr && uint32_t(image->width) == width && uint32_t(image->height) == height) return true;
  return d.picture.Create(d.display, d.visual, d.depth, width, height, true) == 0;
}

uint32_t X11ShmPresenter::width() const {
  const XImage* image = impl_->picture.image();
  return image ? uint32_t(image->width) : 0;
}
uint32_t X11ShmPresenter::height() const {
  const XImage* image = impl_->picture.image();
  return image ? uint32_t(image->height) : 0;
}

uint8_t* X11ShmPresenter::Row(uint32_t y) {
  const XImage* image = impl_->picture.image();
  return reinterpret_cast<uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
}

size_t X11ShmPresenter::Stride() const {
  const XImage* image = impl_->picture.image();
  return image ? size_t(image->bytes_per_line) : 0;
}

void X11ShmPresenter::Put(int srcX, int srcY, int w, int h, int dstX, int dstY) {
  Impl& d = *impl_;
  if (!d.picture.attached() || w <= 0 || h <= 0) return;
  XShmPutImage(d.display, d.window, d.gc, d.picture.image(), srcX, srcY, dstX, dstY, unsigned(w), unsigned(h), False);
}

void X11ShmPresenter::PutPixels(const uint8_t* pixels, int w, int h, int dstX, int dstY) {
  Impl& d = *impl_;
  if (d.display == nullptr || w <= 0 || h <= 0) return;
  XImage* image = XCreateImage(d.display, d.visual, unsigned(d.depth), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)), unsigned(w), unsigned(h), 32,
                               w * 4);
  if (image == nullptr) return;
  XPutImage(d.display, d.window, d.gc, image, 0, 0, dstX, dstY, unsigned(w), unsigned(h));
  image->data = nullptr;  // the caller's
  XDestroyImage(image);
}

void X11ShmPresenter::FillBlack(int x, int y, int w, int h) {
  Impl& d = *impl_;
  if (d.display == nullptr || w <= 0 || h <= 0) return;
  XSetForeground(d.display, d.gc, 0);
  XFillRectangle(d.display, d.window, d.gc, x, y, unsigned(w), unsigned(h));
}

void X11ShmPresenter::Finish() {
  Impl& d = *impl_;
  if (d.display == nullptr) return;
  X11ErrorTrap trap(d.display);
  trap.Sync();
}

}  // namespace quennix
