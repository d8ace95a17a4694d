#pragma once
// Duplication of one X screen: MIT-SHM reads of the root window into a reused segment, changed
// areas from XDamage (each new area comes with its event, so taking it costs no round trip), pointer shape changes from XFixes, pointer motion from XInput2 raw events (the
// position is asked for only after motion, so that an idle wait is one poll() with no round trip),
// and a RandR screen change as the loss of the duplication (the owner re-creates it and reads the
// new size). X11 reports no screen moves:
// they are found by comparing the damaged area with the previous picture (MoveDetector), unless
// QUENNIX_NO_MOVE_DETECTION is set.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <vector>

#include "platform/move_detector.h"
#include "platform/pointer_source.h"
#include "platform/screen_duplication.h"
#include "platform/x11_shm_image.h"

namespace quennix {

// Result codes of this layer for its log lines: X error codes are 1..255, system calls give
// kCaptureErrnoBase + errno, a missing extension or pixel format kCaptureUnsupported + n.
constexpr uint32_t kCaptureErrnoBase = 0x10000;
constexpr uint32_t kCaptureUnsupported = 0x20000;

class X11ScreenSource : public ScreenDuplication {
 public:
  static constexpr uint64_t kPointerRecheckUs = 250000;
  static constexpr int kPollingWaitMs = 16;  // the longest sleep without raw motion events
  static constexpr uint64_t kMoveCostLogUs = 1000000;

  // Null with a code when a needed extension or the 32-bit BGRX format is missing.
  static std::unique_ptr<X11ScreenSource> Create(Display* display, int screen, uint32_t& code);
  ~X11ScreenSource() override;

  AcquireStatus AcquireNextFrame(uint32_t timeoutMs, CaptureFrameInfo& info, uint32_t& code) override;
  void SetWakeFd(int fd) override { wakeFd_ = fd; }
  bool CopyFrameTo(FrameImage& image) override;
  bool GetFrameMoveRects(std::vector<CaptureMove>& buffer, uint32_t& returnedBytes) override;
  bool GetFrameDirtyRects(std::vector<ScreenRect>& buffer, uint32_t& returnedBytes) override;
  bool GetFramePointerShape(std::vector<uint8_t>& buffer, uint32_t& requiredBytes, PointerShapeInfo& info) override;
  void ReleaseFrame() override;

 private:
  X11ScreenSource(Display* display, int screen);
  bool Setup(uint32_t& code);
  void DrainEvents();
  void SelectRawMotion();
  // The pointer's position: asked of the server after motion, a shape change, or kPointerRecheckUs
  // (a warp makes no motion event), on every wake when raw motion is not reported.
  CursorState PointerNow();
  // Fetches the shape after a cursor notify; sets shapeFetched_ only when it differs from the last.
  void TakeShapeChange();
  void AddDamage(const XRectangle& area);
  void TakeDamage();
  // Reads area into image; with detect, first finds the moves between image and the new pixels.
  bool ReadArea(const ScreenRect& area, FrameImage& image, bool detect = false);
  void DetectMoves(const FrameImage& image, const uint8_t* fresh, size_t stride, const ScreenRect& area);
  void LogMoveCost();

  Display* display_;
  int screen_;
  Window root_;
  uint32_t width_ = 0, height_ = 0;  // the root's size rounded down to even numbers
  int damageEventBase_ = 0, fixesEventBase_ = 0, randrEventBase_ = 0;
  int inputOpcode_ = -1;  // XInput2's, when it reports raw motion to this connection
  int wakeFd_ = -1;       // ends a wait early when readable
  bool pointerMoved_ = true;
  uint64_t lastPointerQueryUs_ = 0;
  Damage damage_ = 0;
  // The areas the damage events brought since the damage was last taken, clipped; past
  // kMaxPendingRects they are kept as their bounding box.
  std::vector<ScreenRect> pendingRects_;
  static constexpr size_t kMaxPendingRects = 256;
  X11ShmImage shm_;  // the whole screen; smaller reads use the start of its segment
  PointerSource pointer_;

  bool lost_ = false;
  bool firstFrame_ = true;  // the first frame carries the whole picture, pointer and shape
  bool damaged_ = false;
  bool shapeChanged_ = true;   // X said the cursor changed; not fetched yet
  bool shapeFetched_ = false;  // a shape unlike the last reported one waits in frameShape_
  CursorState lastPointer_{};
  bool held_ = false;
  std::vector<ScreenRect> frameRects_;
  std::vector<CaptureMove> frameMoves_;
  std::vector<ScreenRect> detectedRects_;
  bool detectMoves_;
  MoveDetector detector_;
  uint64_t lastMoveCostLogUs_ = 0, loggedDetections_ = 0;
  PointerShape frameShape_;  // the last shape fetched and reported
  bool frameHasShape_ = false;
  int32_t hotSpotX_ = 0, hotSpotY_ = 0;  // of the last shape fetched
  uint64_t syncedImageId_ = 0;  // the picture that holds every change up to the last frame
};

}  // namespace quennix
