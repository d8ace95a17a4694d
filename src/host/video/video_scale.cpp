#include "host/video/video_scale.h"

#include "host/video/video_layer.h"

namespace quennix {

bool VideoScale::Want(float wanted, uint64_t now) {
  if (!initialised_) {
    initialised_ = true;
    const bool changed = wanted != current_;
    current_ = wanted;
    lastChangeUs_ = now;
    return changed;
  }
  if (wanted == current_) {
    // Zero means no request is pending, so a brief return to the current scale restarts the hold.
    requestUs_ = 0;
    return false;
  }
  if (wanted != requested_ || requestUs_ == 0) {
    requested_ = wanted;
    requestUs_ = now;
  }
  const uint64_t hold = wanted < current_ ? kDownHoldUs : kUpHoldUs;
  // Both waits must have passed; the request keeps its start time meanwhile.
  if (now - requestUs_ < hold || now - lastChangeUs_ < kChangeGapUs) return false;
  current_ = wanted;
  lastChangeUs_ = now;
  requestUs_ = 0;
  return true;
}

uint32_t VideoScale::EncodeSide(uint32_t source, float scale) { return UnavailableVideoLayer::EncodeSide(source, scale); }

}  // namespace quennix
