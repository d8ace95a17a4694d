#include "host/video/video_layer.h"

#include <cmath>
#include <string>

#include "core/log.h"
#include "host/capture/captured_frame.h"
#include "host/cells/quality_level.h"

namespace quennix {

uint32_t UnavailableVideoLayer::EncodeSide(uint32_t source, float scale) {
  if (scale >= 1.0f) return source;
  uint32_t side = static_cast<uint32_t>(std::lround(static_cast<double>(source) * scale)) & ~1u;
  return side <= 16 ? 16 : side;
}

bool UnavailableVideoLayer::SendVideoFrame(const CapturedFrame& frame, const QualityLevel& row, uint64_t, uint64_t,
                                           bool) {
  if (givenUp_ || !frame.texture) return false;
  const uint32_t w = EncodeSide(static_cast<uint32_t>(frame.width), row.videoScale);
  const uint32_t h = EncodeSide(static_cast<uint32_t>(frame.height), row.videoScale);
  Log(kLogWarn, "HostSession",
      "Video encoder unavailable (" + std::to_string(w) + "x" + std::to_string(h) +
          "): the video layer is off for this session, tiles only.");
  givenUp_ = true;
  return false;
}

}  // namespace quennix
