#include "platform/x11_screen_source.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"
#include "platform/x11_error_trap.h"

namespace quennix {
namespace {

bool IsBgrx32(const Visual* visual, int depth) {
  return depth >= 24 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

ScreenRect Clip(ScreenRect r, uint32_t w, uint32_t h) {
  r.left = std::clamp<int32_t>(r.left, 0, int32_t(w));
  r.right = std::clamp<int32_t>(r.right, 0, int32_t(w));
  r.top = std::clamp<int32_t>(r.top, 0, int32_t(h));
  r.bottom = std::clamp<int32_t>(r.bottom, 0, int32_t(h));
  return r;
}

ScreenRect Union(const ScreenRect& a, const ScreenRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

X11ScreenSource::X11ScreenSource(Display* display, int screen)
    : display_(display),
      screen_(screen),
      root_(RootWindow(display, screen)),
      pointer_(display, root_),
      detectMoves_(!EnvSwitch("QUENNIX_NO_MOVE_DETECTION")) {}

std::unique_ptr<X11ScreenSource> X11ScreenSource::Create(Display* display, int screen, uint32_t& code) {
  std::unique_ptr<X11ScreenSource> source(new X11ScreenSource(display, screen));
  if (!source->Setup(code)) return nullptr;
  return source;
}

bool X11ScreenSource::Setup(uint32_t& code) {
  int major = 0, minor = 0, error = 0, opcode = 0;
  Bool pixmaps = False;
  // Asked by name first: the extension's own query prints a line when the server lacks it.
  if (!XQueryExtension(display_, "MIT-SHM", &opcode, &major, &error) ||
      !XShmQueryVersion(display_, &major, &minor, &pixmaps))
    return code = kCaptureUnsupported + 1, false;
  if (!XDamageQueryExtension(display_, &damageEventBase_, &error)) return code = kCaptureUnsupported + 2, false;
  if (!XFixesQueryExtension(display_, &fixesEventBase_, &error)) return code = kCaptureUnsupported + 3, false;
  if (!XRRQueryExtension(display_, &randrEventBase_, &error)) return code = kCaptureUnsupported + 4, false;
  Visual* visual = DefaultVisual(display_, screen_);
  const int depth = DefaultDepth(display_, screen_);
  if (!IsBgrx32(visual, depth)) return code = kCaptureUnsupported + 5, false;

  // Selecting screen changes may at once report changes this connection has not seen yet; those
  // are already in the size read below, so they are dropped here.
  XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  XSync(display_, False);
  for (XEvent event; XCheckTypedEvent(display_, randrEventBase_ + RRScreenChangeNotify, &event);)
    XRRUpdateConfiguration(&event);

  Window rootReturn = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, rootDepth = 0;
  XGetGeometry(display_, root_, &rootReturn, &x, &y, &w, &h, &border, &rootDepth);
  width_ = w & ~1u;
  height_ = h & ~1u;
  if (width_ == 0 || height_ == 0) return code = kCaptureUnsupported + 6, false;

  X11ErrorTrap trap(display_);
  const int shmResult = shm_.Create(display_, visual, int(depth), width_, height_, false);
  if (shmResult == X11ShmImage::kBadFormat) return code = kCaptureUnsupported + 5, false;
  if (shmResult == X11ShmImage::kNoSegment) return code = kCaptureErrnoBase + uint32_t(shm_.error()), false;
  if (shmResult != 0) return code = uint32_t(shmResult), false;

  // Every event carries the area it adds to the damage: no region to fetch with a round trip.
  damage_ = XDamageCreate(display_, root_, XDamageReportDeltaRectangles);
  XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
  if (int e = trap.Sync(); e != 0) return code = uint32_t(e), false;
  SelectRawMotion();
  pointer_.Query(lastPointer_);
  return true;
}

// Raw motion comes for every pointer device, XTest's included, whatever window the pointer is in.
// Without it (or with QUENNIX_POINTER_POLLING set) the pointer is asked for on every wake.
void X11ScreenSource::SelectRawMotion() {
  int event = 0, error = 0, major = 2, minor = 2;
  if (EnvSwitch("QUENNIX_POINTER_POLLING") || !XQueryExtension(display_, "XInputExtension", &inputOpcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success) {
    inputOpcode_ = -1;
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  X11ErrorTrap trap(display_);
  XISelectEvents(display_, root_, &mask, 1);
  if (trap.Sync() != 0) inputOpcode_ = -1;
}

X11ScreenSource::~X11ScreenSource() {
  X11ErrorTrap trap(display_);
  if (damage_ != 0) XDamageDestroy(display_, damage_);
  trap.Sync();
  shm_.Release();
}

void X11ScreenSource::DrainEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == damageEventBase_ + XDamageNotify) {
      const auto& notify = *reinterpret_cast<XDamageNotifyEvent*>(&event);
      if (notify.damage == damage_) AddDamage(notify.area);
    } else if (event.type == fixesEventBase_ + XFixesCursorNotify) {
      shapeChanged_ = true;
    } else if (event.type == GenericEvent && event.xcookie.extension == inputOpcode_) {
      pointerMoved_ = true;
    } else if (event.type == randrEventBase_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      lost_ = true;
    }
  }
}

AcquireStatus X11ScreenSource::AcquireNextFrame(uint32_t timeoutMs, CaptureFrameInfo& info, uint32_t& code) {
  if (held_) ReleaseFrame();
  const uint64_t deadline = NowMicros() + uint64_t(timeoutMs) * 1000;
  CursorState pointer{};
  bool pointerChanged = false;
  for (;;) {
    DrainEvents();
    pointer = PointerNow();
    if (lost_) return AcquireStatus::kAccessLost;
    pointerChanged = pointer.x != lastPointer_.x || pointer.y != lastPointer_.y ||
                     pointer.visible != lastPointer_.visible;
    if (shapeChanged_ && !firstFrame_) TakeShapeChange();
    if (firstFrame_ || damaged_ || pointerChanged || shapeFetched_) break;
    const uint64_t now = NowMicros();
    if (now >= deadline) return AcquireStatus::kTimeout;
    pollfd pfd[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int waitMs = int((deadline - now + 999) / 1000);
    if (inputOpcode_ < 0) waitMs = std::min(waitMs, kPollingWaitMs);  // the pointer is asked for on each wake
    const int ready = poll(pfd, wakeFd_ >= 0 ? 2 : 1, waitMs);
    if (ready < 0 && errno != EINTR) {
      code = kCaptureErrnoBase + errno;
      return AcquireStatus::kFailed;
    }
    if (ready > 0 && (pfd[1].revents & POLLIN) != 0) return AcquireStatus::kTimeout;  // woken: not a frame
    if (ready == 0 && inputOpcode_ >= 0) return AcquireStatus::kTimeout;
  }

  frameRects_.clear();
  frameMoves_.clear();
  if (firstFrame_) {
    if (damaged_) TakeDamage();
    frameRects_.assign(1, ScreenRect{0, 0, int32_t(width_), int32_t(height_)});
  } else if (damaged_) {
    TakeDamage();
  }
  damaged_ = false;

  frameHasShape_ = firstFrame_ ? pointer_.FetchShape(frameShape_) : shapeFetched_;
  if (frameHasShape_) hotSpotX_ = frameShape_.info.hotSpotX, hotSpotY_ = frameShape_.info.hotSpotY;
  const bool pointerUpdate = firstFrame_ || pointerChanged || frameHasShape_;
  shapeChanged_ = false;
  shapeFetched_ = false;
  firstFrame_ = false;
  lastPointer_ = pointer;

  info = CaptureFrameInfo{};
  info.accumulatedFrames = frameRects_.empty() ? 0 : 1;
  info.lastMouseUpdateTime = pointerUpdate ? int64_t(NowMicros()) | 1 : 0;
  // X gives where the hot spot is; the frame reports where the shape's top-left corner is, as the
  // viewer draws the shape from there and adds the hot spot itself.
  info.pointerX = pointer.x - hotSpotX_;
  info.pointerY = pointer.y - hotSpotY_;
  info.pointerVisible = pointer.visible;
  // Room for what move detection may make of the damage (it runs when the picture is copied).
  const size_t records = frameRects_.empty() ? 0 : std::max(frameRects_.size(), MoveDetector::kMaxDirtyRects + 1);
  info.totalMetadataBufferSize = uint32_t(records * sizeof(ScreenRect) +
                                          (frameRects_.empty() ? 0 : MoveDetector::kMaxMoves * sizeof(CaptureMove)));
  info.pointerShapeBufferSize = frameHasShape_ ? uint32_t(frameShape_.bgra.size()) : 0;
  info.imageWidth = width_;
  info.imageHeight = height_;
  held_ = true;
  return AcquireStatus::kOk;
}

CursorState X11ScreenSource::PointerNow() {
  const uint64_t now = NowMicros();
  const bool ask = inputOpcode_ < 0 || pointerMoved_ || shapeChanged_ || firstFrame_ ||
                   now - lastPointerQueryUs_ >= kPointerRecheckUs;
  if (!ask) return lastPointer_;
  pointerMoved_ = false;
  lastPointerQueryUs_ = now;
  CursorState pointer{};
  pointer_.Query(pointer);
  // The query is a round trip that may queue events: drain after it, so that poll() never sleeps
  // over an event Xlib has already read.
  DrainEvents();
  return pointer;
}

// X announces every cursor the server shows, also one that looks exactly like the last: a window
// that shows the shape it was sent (a viewer on this very display) would otherwise make each
// shape sent come back as a new one, many times a second. Only a shape that differs is reported.
void X11ScreenSource::TakeShapeChange() {
  shapeChanged_ = false;
  PointerShape fresh;
  if (!pointer_.FetchShape(fresh)) return;
  if (fresh.bgra == frameShape_.bgra && std::memcmp(&fresh.info, &frameShape_.info, sizeof fresh.info) == 0) return;
  frameShape_ = std::move(fresh);
  shapeFetched_ = true;
}

void X11ScreenSource::AddDamage(const XRectangle& area) {
  damaged_ = true;
  const ScreenRect r = Clip({area.x, area.y, area.x + area.width, area.y + area.height}, width_, height_);
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (pendingRects_.size() < kMaxPendingRects) return pendingRects_.push_back(r);
  ScreenRect box = r;
  for (const ScreenRect& p : pendingRects_) box = Union(box, p);
  pendingRects_.assign(1, box);
}

// Empties the server's record (a request without reply) and takes the areas its events brought.
// Whatever is drawn after the events read here either adds new area, and so a later event, or
// lies inside these areas, whose pixels are read after the server has done the subtraction.
void X11ScreenSource::TakeDamage() {
  XDamageSubtract(display_, damage_, None, None);
  frameRects_.insert(frameRects_.end(), pendingRects_.begin(), pendingRects_.end());
  pendingRects_.clear();
}

bool X11ScreenSource::ReadArea(const ScreenRect& area, FrameImage& image, bool detect) {
  const uint32_t w = uint32_t(area.right - area.left), h = uint32_t(area.bottom - area.top);
  X11ErrorTrap trap(display_);
  XImage* target = shm_.image();
  if (w != width_ || h != height_) {
    target = XShmCreateImage(display_, DefaultVisual(display_, screen_), DefaultDepth(display_, screen_), ZPixmap,
                             shm_.segment()->shmaddr, shm_.segment(), w, h);
    if (target == nullptr) return false;
  }
  const bool ok = XShmGetImage(display_, root_, target, area.left, area.top, AllPlanes) && trap.Sync() == 0;
  if (ok) {
    uint8_t* fresh = reinterpret_cast<uint8_t*>(target->data);
    const size_t stride = size_t(target->bytes_per_line);
    SetOpaque(fresh, stride, w, h);
    // Compared with the previous picture before it is overwritten.
    if (detect) {
      DetectMoves(image, fresh, stride, area);
    } else {
      detector_.Forget();
    }
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(image.row(uint32_t(area.top) + y) + size_t(area.left) * 4, fresh + y * stride, size_t(w) * 4);
  }
  if (target != shm_.image()) XDestroyImage(target);
  return ok;
}

bool X11ScreenSource::CopyFrameTo(FrameImage& image) {
  if (!held_ || image.width() > width_ || image.height() > height_) return false;
  const ScreenRect whole{0, 0, int32_t(image.width()), int32_t(image.height())};
  bool ok = true;
  if (image.id() != syncedImageId_) {
    ok = ReadArea(whole, image);
  } else if (!frameRects_.empty()) {
    ScreenRect box = frameRects_[0];
    for (const ScreenRect& r : frameRects_) box = Union(box, r);
    box = Clip(box, image.width(), image.height());
    if (box.left < box.right && box.top < box.bottom) ok = ReadArea(box, image, detectMoves_);
  }
  if (!ok) {
    // The damage is already taken from the server: report the whole picture again next time.
    syncedImageId_ = 0;
    firstFrame_ = true;
    return false;
  }
  syncedImageId_ = image.id();
  return true;
}

// The damage becomes the moves found in it and the changed pixels they leave; damage in which no
// pixel changed is reported as one empty rectangle, so that it does not count as a whole new picture.
void X11ScreenSource::DetectMoves(const FrameImage& image, const uint8_t* fresh, size_t stride, const ScreenRect& area) {
  const bool searched = detector_.Detect(image, fresh, stride, area, frameMoves_, detectedRects_);
  LogMoveCost();
  if (!searched) return detector_.Forget();
  frameRects_.swap(detectedRects_);
  if (frameRects_.empty() && frameMoves_.empty()) frameRects_.push_back(ScreenRect{});
  // Moves travel with the next cells sent: when they explain every change, one pixel of the
  // first destination is reported as changed, so that its cell carries them out at once.
  if (frameRects_.empty()) {
    const ScreenRect& d = frameMoves_.front().dest;
    frameRects_.push_back(ScreenRect{d.left, d.top, d.left + 1, d.top + 1});
  }
}

// What the search costs, at most once every kMoveCostLogUs and only when it ran in between.
void X11ScreenSource::LogMoveCost() {
  const uint64_t now = NowMicros();
  if (now - lastMoveCostLogUs_ < kMoveCostLogUs || detector_.detections() == loggedDetections_) return;
  lastMoveCostLogUs_ = now;
  loggedDetections_ = detector_.detections();
  Log(kLogInfo, "X11Capture",
      "Move search: " + std::to_string(detector_.totalCostUs()) + " us in " + std::to_string(loggedDetections_) +
          " searches, the last " + std::to_string(detector_.lastCostUs()) + " us");
}

bool X11ScreenSource::GetFrameMoveRects(std::vector<CaptureMove>& buffer, uint32_t& returnedBytes) {
  returnedBytes = 0;
  if (!held_ || buffer.size() < frameMoves_.size()) return false;
  std::copy(frameMoves_.begin(), frameMoves_.end(), buffer.begin());
  returnedBytes = uint32_t(frameMoves_.size() * sizeof(CaptureMove));
  return true;
}

bool X11ScreenSource::GetFrameDirtyRects(std::vector<ScreenRect>& buffer, uint32_t& returnedBytes) {
  returnedBytes = 0;
  if (!held_ || buffer.size() < frameRects_.size()) return false;
  std::copy(frameRects_.begin(), frameRects_.end(), buffer.begin());
  returnedBytes = uint32_t(frameRects_.size() * sizeof(ScreenRect));
  return true;
}

bool X11ScreenSource::GetFramePointerShape(std::vector<uint8_t>& buffer, uint32_t& requiredBytes,
                                           PointerShapeInfo& info) {
  requiredBytes = frameHasShape_ ? uint32_t(frameShape_.bgra.size()) : 0;
  if (!held_ || !frameHasShape_ || buffer.size() < frameShape_.bgra.size()) return false;
  std::copy(frameShape_.bgra.begin(), frameShape_.bgra.end(), buffer.begin());
  info = frameShape_.info;
  return true;
}

void X11ScreenSource::ReleaseFrame() { held_ = false; }

}  // namespace quennix
