#pragma once
// What the session report says about the host's capture and video encoder.
#include <cstdint>
#include <string>

namespace quennix {

struct VideoStatus {
  uint32_t vendorId = 0;  // PCI vendor of the capture adapter; 0 when unknown
  std::string encoderName;
  bool hardware = false;
  bool zeroCopy = false;
  bool videoLayerOn = false;
  bool gdiCaptureSeen = false;  // the plain-copy engine was in use at some status query
};

}  // namespace quennix
