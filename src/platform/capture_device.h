#pragma once
// The display connection that screen capture runs on: it names the outputs and creates the two
// capture engines (a duplication per output, or a plain screen copier) and reads the cursor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture_types.h"
#include "platform/screen_copier.h"
#include "platform/screen_duplication.h"

namespace quennix {

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual std::string Description() const = 0;
  // False when there is no output of that index.
  virtual bool EnumOutput(uint32_t index, CaptureOutputDesc& out) = 0;
  // Null on failure, with a 32-bit result code.
  virtual std::unique_ptr<ScreenDuplication> DuplicateOutput(uint32_t index, uint32_t& code) = 0;
  // Size of the primary screen; 0 x 0 when it cannot be read.
  virtual void PrimaryScreenSize(uint32_t& width, uint32_t& height) = 0;
  // Null on failure, with the platform's error number.
  virtual std::unique_ptr<ScreenCopier> CreateScreenCopier(uint32_t& error) = 0;
  virtual bool GetCursorInfo(CursorState& out) = 0;
};

// Opens a device; null on failure with an error number.
using CaptureDeviceFactory = std::function<std::shared_ptr<CaptureDevice>(uint32_t& error)>;

}  // namespace quennix
