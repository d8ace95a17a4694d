#pragma once
// Builds the pointer updates the host puts on "video" for each capture whose pointer changed. The
// channel is unreliable, so the last shape rides along again once a second has passed since it
// was last sent; a viewer that missed it gets it back. Capture thread only.
#include <cstdint>
#include <vector>

#include "core/wire/byte_writer.h"

namespace quennix {

struct CapturedFrame;

class CursorSender {
 public:
  static constexpr uint64_t kShapeRepeatUs = 1000000;

  // The whole framed message (type 2, the 34-byte packet, then the shape bytes if any) into out.
  void Build(const CapturedFrame& frame, uint64_t nowUs, Bytes& out);

  const std::vector<uint8_t>& cachedShape() const { return cachedShape_; }

 private:
  std::vector<uint8_t> cachedShape_;
  uint64_t lastShapeSendUs_ = 0;
};

}  // namespace quennix
