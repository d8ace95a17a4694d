#include "host/capture/desktop_duplicator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/stats/session_stats.h"
#include "host/capture/pointer_shape.h"

namespace quennix {
namespace {

constexpr const char* kTag = "DesktopDuplicator";
constexpr int64_t kRetryDelayUs = 250000;
constexpr int64_t kBitBltLogIntervalUs = 2000000;
constexpr uint32_t kBlock = 128;

// Shared by every instance: at most one capture thread runs at a time.
std::atomic<int64_t> g_lastBitBltLogUs{0};

int64_t Now() { return static_cast<int64_t>(NowMicros()); }

bool ValidMove(const CaptureMove& m) {
  const int64_t w = int64_t(m.dest.right) - m.dest.left, h = int64_t(m.dest.bottom) - m.dest.top;
  return w > 0 && h > 0 && m.srcX >= 0 && m.srcY >= 0 && m.dest.left >= 0 && m.dest.top >= 0 &&
         m.dest.right <= 65535 && m.dest.bottom <= 65535 && m.srcX + w <= 65535 && m.srcY + h <= 65535;
}

ScreenRect ClipTo(ScreenRect r, int32_t w, int32_t h) {
  r.left = std::clamp(r.left, 0, w);
  r.right = std::clamp(r.right, 0, w);
  r.top = std::clamp(r.top, 0, h);
  r.bottom = std::clamp(r.bottom, 0, h);
  return r;
}

}  // namespace

DesktopDuplicator::DesktopDuplicator(CaptureDeviceFactory openDevice) : openDevice_(std::move(openDevice)) {}

DesktopDuplicator::~DesktopDuplicator() { Release(); }

bool DesktopDuplicator::Initialize() {
  Release();
  if (InitDxgi()) {
    gdiMode_ = false;
    return true;
  }
  Log(kLogWarn, kTag,
      "XShm/XDamage capture unavailable on current display configuration. Initializing the plain X11 "
      "screen copy fallback...");
  if (!SetupGdiFallback()) {
    Log(kLogError, kTag, "Failed to initialize both the XShm/XDamage and the plain X11 capture engines.");
    return false;
  }
  gdiMode_ = true;
  Log(kLogInfo, kTag, "Screen capture successfully initialized using the plain X11 fallback engine.");
  return true;
}

// Also the re-creation after a loss: the device, once open, is kept, so a re-creation stays on the
// same display. The device is the one adapter; its screens are the outputs.
bool DesktopDuplicator::InitDxgi() {
  duplication_.reset();
  const bool created = device_ == nullptr;
  if (created) {
    uint32_t error = 0;
    device_ = openDevice_ ? openDevice_(error) : nullptr;
    if (device_ == nullptr) return false;
  }
  const std::string description = device_->Description();
  Log(kLogInfo, kTag, "Scanning Adapter 0: " + description);
  CaptureOutputDesc output;
  for (uint32_t j = 0; device_->EnumOutput(j, output); ++j) {
    if (!output.attached) continue;
    const uint32_t w = uint32_t(output.desktop.right - output.desktop.left) & ~1u;
    const uint32_t h = uint32_t(output.desktop.bottom - output.desktop.top) & ~1u;
    Log(kLogInfo, kTag,
        "  Attempting output " + std::to_string(j) + " (" + output.deviceName + " " + std::to_string(w) + "x" +
            std::to_string(h) + ") on adapter 0...");
    uint32_t code = 0;
    std::unique_ptr<ScreenDuplication> duplication = device_->DuplicateOutput(j, code);
    if (duplication == nullptr) {
      Log(kLogWarn, kTag, "DuplicateOutput failed on adapter 0 output " + std::to_string(j) + ": hr=0x" + HexCode(code));
      continue;
    }
    duplication_ = std::move(duplication);
    duplication_->SetWakeFd(wake_.fd());
    width_ = w;
    height_ = h;
    Log(kLogInfo, kTag,
        "XShm/XDamage capture successfully initialized on " + description + " (" + output.deviceName + " @ " +
            std::to_string(w) + "x" + std::to_string(h) + ")!");
    return true;
  }
  if (created) device_.reset();
  return false;
}

bool DesktopDuplicator::SetupGdiFallback() {
  ReleaseGdiResources();
  if (device_ == nullptr) {
    uint32_t error = 0;
    device_ = openDevice_ ? openDevice_(error) : nullptr;
    if (device_ == nullptr) {
      Log(kLogError, kTag, "GetDC(nullptr) failed in SetupGdiFallback: " + std::to_string(error));
      return false;
    }
  }
  uint32_t w = 0, h = 0;
  device_->PrimaryScreenSize(w, h);
  w &= ~1u;
  h &= ~1u;
  if (w == 0 || h == 0) w = 1920, h = 1080;
  try {
    gdiPixels_.assign(size_t(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    Log(kLogError, kTag, "CreateDIBSection failed in SetupGdiFallback: " + std::to_string(ENOMEM));
    ReleaseGdiResources();
    return false;
  }
  width_ = w;
  height_ = h;
  Log(kLogInfo, kTag, "Plain X11 Desktop Capture engine ready (" + std::to_string(w) + "x" + std::to_string(h) + ").");
  return true;
}

void DesktopDuplicator::ReleaseGdiResources() {
  copier_.reset();
  gdiPixels_.clear();
  gdiPixels_.shrink_to_fit();
}

void DesktopDuplicator::Release() {
  duplication_.reset();
  ReleaseGdiResources();
  device_.reset();
  gdiMode_ = false;
}

bool DesktopDuplicator::FallbackResult(CapturedFrame& frame, bool forceFrame) {
  return forceFrame ? CaptureGdiFrame(frame) : false;
}

bool DesktopDuplicator::CaptureFrame(uint32_t timeoutMs, CapturedFrame& frame, bool forceFrame) {
  if (gdiMode_) return CaptureGdiFrame(frame);
  if (duplication_ == nullptr) {
    const int64_t now = Now();
    if (now < nextDuplicationAttempt_) return FallbackResult(frame, forceFrame);
    if (!InitDxgi()) {
      nextDuplicationAttempt_ = now + kRetryDelayUs;
      return FallbackResult(frame, forceFrame);
    }
  }

  CaptureFrameInfo info;
  uint32_t code = 0;
  switch (duplication_->AcquireNextFrame(timeoutMs, info, code)) {
    case AcquireStatus::kOk:
      break;
    case AcquireStatus::kTimeout:
      return FallbackResult(frame, forceFrame);
    case AcquireStatus::kAccessLost:
      Log(kLogWarn, kTag, "Desktop duplication access lost. Reinitializing...");
      SessionStats::Instance().duplicationAccessLost.fetch_add(1);
      duplication_.reset();
      return FallbackResult(frame, forceFrame);
    case AcquireStatus::kFailed:
      Log(kLogError, kTag, "AcquireNextFrame failed: 0x" + HexCode(code));
      return FallbackResult(frame, forceFrame);
  }
  const int64_t t = Now();

  // The picture is handed on at the even size, so no later layer sees an odd one.
  const int32_t w = int32_t(info.imageWidth & ~1u), h = int32_t(info.imageHeight & ~1u);
  if (frame.texture && (int32_t(frame.texture->width()) != w || int32_t(frame.texture->height()) != h))
    frame.texture.reset();
  if (!frame.texture) frame.texture = FrameImage::Create(uint32_t(w), uint32_t(h));
  if (!frame.texture || !duplication_->CopyFrameTo(*frame.texture)) {
    duplication_->ReleaseFrame();
    return FallbackResult(frame, forceFrame);
  }
  frame.dirtyRects.clear();
  frame.moveRects.clear();
  frame.cpuPixels = nullptr;

  CollectRects(info, w, h, frame);
  if (frame.dirtyRects.empty() && frame.moveRects.empty() && (info.accumulatedFrames > 0 || forceFrame))
    frame.dirtyRects.push_back({0, 0, w, h});
  CollectPointer(info, frame);

  duplication_->ReleaseFrame();
  frame.width = w;
  frame.height = h;
  if (!frame.dirtyRects.empty() || !frame.moveRects.empty() || frame.captureTimeUs == 0) frame.captureTimeUs = t;
  return true;
}

void DesktopDuplicator::CollectRects(const CaptureFrameInfo& info, int32_t w, int32_t h, CapturedFrame& frame) {
  const uint32_t metadata = info.totalMetadataBufferSize;
  if (metadata == 0) return;
  const ScreenRect whole{0, 0, w, h};

  if (moveBuffer_.size() < metadata / sizeof(CaptureMove) + 1) moveBuffer_.resize(metadata / sizeof(CaptureMove) + 1);
  uint32_t bytes = 0;
  if (!duplication_->GetFrameMoveRects(moveBuffer_, bytes)) {
    frame.dirtyRects.push_back(whole);
  } else {
    const size_t count = std::min<size_t>(bytes / sizeof(CaptureMove), moveBuffer_.size());
    for (size_t i = 0; i < count; ++i) {
      const CaptureMove& m = moveBuffer_[i];
      if (ValidMove(m)) {
        frame.moveRects.push_back({uint16_t(m.srcX), uint16_t(m.srcY), uint16_t(m.dest.left), uint16_t(m.dest.top),
                                   uint16_t(m.dest.right - m.dest.left), uint16_t(m.dest.bottom - m.dest.top)});
      } else {
        frame.dirtyRects.push_back(ClipTo(m.dest, w, h));
      }
    }
  }

  if (dirtyBuffer_.size() < metadata / sizeof(ScreenRect) + 4) dirtyBuffer_.resize(metadata / sizeof(ScreenRect) + 4);
  if (!duplication_->GetFrameDirtyRects(dirtyBuffer_, bytes)) {
    // Without the changed areas only the whole picture is safe: the moves alone would lose them.
    frame.dirtyRects.push_back(whole);
    return;
  }
  const size_t count = std::min<size_t>(bytes / sizeof(ScreenRect), dirtyBuffer_.size());
  for (size_t i = 0; i < count; ++i) frame.dirtyRects.push_back(ClipTo(dirtyBuffer_[i], w, h));
}

void DesktopDuplicator::CollectPointer(const CaptureFrameInfo& info, CapturedFrame& frame) {
  frame.pointerUpdated = 0;
  if (info.lastMouseUpdateTime == 0) return;
  frame.pointerUpdated = 1;
  frame.cursor.visible = info.pointerVisible ? 1 : 0;
  frame.cursor.x = info.pointerX;
  frame.cursor.y = info.pointerY;
  frame.shapeBytes.clear();
  if (info.pointerShapeBufferSize == 0) return;

  if (pointerShapeBuffer_.size() < info.pointerShapeBufferSize) pointerShapeBuffer_.resize(info.pointerShapeBufferSize);
  uint32_t size = 0;
  PointerShapeInfo shape;
  if (!duplication_->GetFramePointerShape(pointerShapeBuffer_, size, shape)) return;
  ConvertedPointerShape converted;
  if (!ConvertPointerShape(uint8_t(shape.type), shape.width, shape.height, shape.pitch, pointerShapeBuffer_.data(),
                           std::min<size_t>(size, pointerShapeBuffer_.size()), converted)) {
    Log(kLogWarn, kTag,
        "Unsupported pointer shape type " + std::to_string(shape.type) + " (" + std::to_string(shape.width) + "x" +
            std::to_string(shape.height) + "); keeping the previous shape.");
    return;
  }
  frame.cursor.shapeId = uint32_t(++shapeCounter_);
  frame.cursor.width = converted.width;
  frame.cursor.height = converted.height;
  frame.cursor.pitch = converted.width * 4;
  frame.cursor.shapeType = uint8_t(shape.type);
  frame.cursor.hotX = shape.hotSpotX;
  frame.cursor.hotY = shape.hotSpotY;
  frame.shapeBytes = std::move(converted.bgra);
}

bool DesktopDuplicator::CaptureGdiFrame(CapturedFrame& frame) {
  if (gdiPixels_.empty() && !SetupGdiFallback()) {
    Log(kLogError, kTag, "CaptureGdiFrame: Failed to initialize plain X11 fallback resources.");
    return false;
  }
  if (copier_ == nullptr) {
    uint32_t error = 0;
    copier_ = device_->CreateScreenCopier(error);
    if (copier_ == nullptr) {
      Log(kLogError, kTag, "CreateCompatibleDC failed: " + std::to_string(error));
      return false;
    }
  }
  const int64_t t = Now();
  uint32_t error = 0;
  if (!copier_->Copy(gdiPixels_.data(), width_, height_, error)) {
    if (t - g_lastBitBltLogUs.load() > kBitBltLogIntervalUs) {
      g_lastBitBltLogUs.store(t);
      Log(kLogError, kTag, "BitBlt failed: " + std::to_string(error));
    }
    return false;
  }
  if (frame.texture && (frame.texture->width() != width_ || frame.texture->height() != height_)) frame.texture.reset();
  if (!frame.texture) frame.texture = FrameImage::Create(width_, height_);
  if (!frame.texture) {
    Log(kLogError, kTag, "CreateTexture2D failed: 0x" + HexCode(uint32_t(ENOMEM)));
    return false;
  }
  std::memcpy(frame.texture->data(), gdiPixels_.data(), gdiPixels_.size());
  frame.dirtyRects.clear();
  frame.moveRects.clear();
  frame.cpuPixels = gdiPixels_.data();
  CompareBlocks(frame);

  frame.pointerUpdated = 0;
  CursorState cursor;
  if (device_->GetCursorInfo(cursor)) {
    frame.pointerUpdated = 1;
    frame.cursor.visible = cursor.visible ? 1 : 0;
    // The cursor query gives the hot spot's place; the packet carries the shape's top-left corner,
    // found with the last hot spot known (a plain copy brings no shapes).
    frame.cursor.x = cursor.x - frame.cursor.hotX;
    frame.cursor.y = cursor.y - frame.cursor.hotY;
  }
  frame.width = int32_t(width_);
  frame.height = int32_t(height_);
  frame.captureTimeUs = t;
  return true;
}

// Blocks of 128 x 128, row by row; a block counts as changed at its first differing pixel row.
void DesktopDuplicator::CompareBlocks(CapturedFrame& frame) {
  const uint32_t W = width_, H = height_;
  const size_t stride = size_t(W) * 4;
  if (previousGdiFrame_.size() != gdiPixels_.size()) {
    previousGdiFrame_ = gdiPixels_;
    frame.dirtyRects.push_back({0, 0, int32_t(W), int32_t(H)});
    return;
  }
  for (uint32_t by = 0; by < H; by += kBlock) {
    const uint32_t bh = std::min(kBlock, H - by);
    for (uint32_t bx = 0; bx < W; bx += kBlock) {
      const uint32_t bw = std::min(kBlock, W - bx);
      for (uint32_t y = by; y < by + bh; ++y) {
        const size_t offset = y * stride + size_t(bx) * 4;
        if (std::memcmp(&gdiPixels_[offset], &previousGdiFrame_[offset], size_t(bw) * 4) != 0) {
          frame.dirtyRects.push_back({int32_t(bx), int32_t(by), int32_t(bx + bw), int32_t(by + bh)});
          break;
        }
      }
    }
  }
  std::memcpy(previousGdiFrame_.data(), gdiPixels_.data(), gdiPixels_.size());
}

}  // namespace quennix
