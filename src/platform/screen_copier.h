#pragma once
// A plain copy of the whole primary screen, used where no duplication is available.
#include <cstdint>

namespace quennix {

class ScreenCopier {
 public:
  virtual ~ScreenCopier() = default;
  // Copies width x height pixels from the screen's top-left corner into top-down BGRA rows of
  // width x 4 bytes, alpha forced to 255. On failure error holds the platform's error number.
  virtual bool Copy(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t& error) = 0;
};

}  // namespace quennix
