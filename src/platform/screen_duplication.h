#pragma once
// One running duplication of an output: waits for the next change of the picture or the pointer,
// then hands out the picture, its changed and moved rectangles and the pointer shape.
#include <cstdint>
#include <vector>

#include "platform/capture_types.h"
#include "platform/frame_image.h"

namespace quennix {

class ScreenDuplication {
 public:
  virtual ~ScreenDuplication() = default;

  // Waits up to timeoutMs. kOk: a frame is held until ReleaseFrame. kFailed sets code.
  virtual AcquireStatus AcquireNextFrame(uint32_t timeoutMs, CaptureFrameInfo& info, uint32_t& code) = 0;
  // A descriptor whose readability ends a wait early (kTimeout; the caller drains it). A device
  // that waits in no poll() may ignore it.
  virtual void SetWakeFd(int /*fd*/) {}
  // Copies the top-left image.width() x image.height() pixels of the held picture into image (which
  // must not be larger) and forces alpha to 255.
  virtual bool CopyFrameTo(FrameImage& image) = 0;
  // Fill as many records as fit in the buffer; returned = the bytes written (24 per move, 16 per rect).
  virtual bool GetFrameMoveRects(std::vector<CaptureMove>& buffer, uint32_t& returnedBytes) = 0;
  virtual bool GetFrameDirtyRects(std::vector<ScreenRect>& buffer, uint32_t& returnedBytes) = 0;
  // Fills up to buffer.size() bytes; requiredBytes is the shape's size.
  virtual bool GetFramePointerShape(std::vector<uint8_t>& buffer, uint32_t& requiredBytes,
                                    PointerShapeInfo& info) = 0;
  virtual void ReleaseFrame() = 0;
};

}  // namespace quennix
