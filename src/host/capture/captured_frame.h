#pragma once
// One capture of the host desktop, filled by DesktopDuplicator::CaptureFrame. The capture thread
// keeps one for its whole life and passes it to every call; fields not refreshed by a capture keep
// their last values.
#include <cstdint>
#include <vector>

#include "core/wire/cursor_update_packet.h"
#include "core/wire/move_rect.h"
#include "platform/capture_types.h"
#include "platform/frame_image.h"

namespace quennix {

struct CapturedFrame {
  // The captured picture (BGRA, alpha 255); re-created by a capture when absent or of another size.
  // It counts as the frame's texture wherever a layer asks whether the frame has one.
  FrameImagePtr texture;
  int32_t width = 0, height = 0;
  // When the picture last changed; a pointer-only capture keeps the time of the last change.
  int64_t captureTimeUs = 0;
  uint8_t pointerUpdated = 0;
  CursorUpdatePacket cursor;
  // BGRA pixels of a pointer shape that arrived with this capture; empty when the shape is unchanged.
  std::vector<uint8_t> shapeBytes;
  std::vector<ScreenRect> dirtyRects;
  std::vector<MoveRect> moveRects;
  // The plain-copy engine's pixels (top-down, width x 4 bytes a row), valid until the next capture;
  // null for a duplication capture.
  const uint8_t* cpuPixels = nullptr;
};

}  // namespace quennix
