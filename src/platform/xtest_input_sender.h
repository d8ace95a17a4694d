#pragma once
// Synthetic input through the XTest extension on a Display connection of its own. Not
// thread-safe: the injector serialises its calls.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/input_record.h"

namespace quennix {

class XTestInputSender {
 public:
  // An empty name means $DISPLAY.
  explicit XTestInputSender(const std::string& displayName = "");
  ~XTestInputSender();
  XTestInputSender(const XTestInputSender&) = delete;
  XTestInputSender& operator=(const XTestInputSender&) = delete;

  bool ok() const;
  // Inserts the records in order; a record that cannot be expressed (an unknown key, a keycode
  // outside 8..255, a character with no spare keycode) is skipped and not counted.
  uint32_t Send(std::span<const InputRecord> records);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quennix
