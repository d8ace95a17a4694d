#pragma once
#include <cstdint>

namespace quennix {

// One admitted H.264 access unit for the decoder. data points into the core's storage and is
// valid only during the call that hands it over.
struct ViewerVideoUnit {
  const uint8_t* data = nullptr;  // Annex B
  uint64_t size = 0;
  uint32_t frameNumber = 0;  // video frame number
  uint8_t flags = 0;         // bit 0 IDR, bit 1 LTR recovery, bit 2 long-term reference
  uint64_t captureUs = 0;    // host capture time
  uint16_t width = 0;
  uint16_t height = 0;
};

}  // namespace quennix
