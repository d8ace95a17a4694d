#include "platform/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xutil.h>

#include <cerrno>

#include "platform/x11_error_trap.h"

namespace quennix {

int X11ShmImage::Create(Display* display, Visual* visual, int depth, uint32_t width, uint32_t height, bool readOnly) {
  Release();
  display_ = display;
  image_ = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &shm_, width, height);
  if (image_ == nullptr || image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst) {
    Release();
    return kBadFormat;
  }
  shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  if (shm_.shmid < 0) {
    errno_ = errno;
    Release();
    return kNoSegment;
  }
  shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
    errno_ = errno;
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    shm_.shmaddr = image_->data = nullptr;
    Release();
    return kNoSegment;
  }
  shm_.readOnly = readOnly ? True : False;
  X11ErrorTrap trap(display);
  XShmAttach(display, &shm_);
  const int attachError = trap.Sync();
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (attachError != 0) {
    Release();
    return attachError;
  }
  attached_ = true;
  return 0;
}

void X11ShmImage::Release() {
  if (attached_) {
    X11ErrorTrap trap(display_);
    XShmDetach(display_, &shm_);
    trap.Sync();
  }
  attached_ = false;
  if (image_ != nullptr) XDestroyImage(image_);  // the header only; the data is the segment
  image_ = nullptr;
  if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
  shm_ = XShmSegmentInfo{};
}

}  // namespace quennix
