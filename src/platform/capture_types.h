#pragma once
// Plain records exchanged between the screen-capture layer and the capture logic above it.
#include <cstdint>
#include <string>

namespace quennix {

// Right and bottom exclusive.
struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A screen move as the capture layer reports it: the source point and the destination rectangle.
struct CaptureMove {
  int32_t srcX = 0, srcY = 0;
  ScreenRect dest;
};

// What one acquired frame carries besides the picture.
struct CaptureFrameInfo {
  uint32_t accumulatedFrames = 0;   // picture updates folded into this frame; 0 = pointer only
  int64_t lastMouseUpdateTime = 0;  // not 0 when the frame carries pointer information
  int32_t pointerX = 0, pointerY = 0;
  bool pointerVisible = false;
  uint32_t totalMetadataBufferSize = 0;  // bytes of move and dirty records (24 and 16 bytes each)
  uint32_t pointerShapeBufferSize = 0;   // bytes of a new pointer shape, 0 when unchanged
  uint32_t imageWidth = 0, imageHeight = 0;
};

// A pointer shape as captured: type 1 monochrome (AND and XOR masks), 2 colour BGRA, 4 masked colour.
struct PointerShapeInfo {
  uint32_t type = 0, width = 0, height = 0, pitch = 0;
  int32_t hotSpotX = 0, hotSpotY = 0;
};

struct CursorState {
  bool visible = false;
  int32_t x = 0, y = 0;
};

struct CaptureOutputDesc {
  std::string deviceName;
  ScreenRect desktop;
  bool attached = false;
};

enum class AcquireStatus { kOk, kTimeout, kAccessLost, kFailed };

}  // namespace quennix
