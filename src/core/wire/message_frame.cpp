#include "core/wire/message_frame.h"

#include "core/wire/byte_reader.h"
#include "core/wire/message_type.h"

namespace quennix {

std::optional<MessageFrame> ReadHostFrame(std::span<const uint8_t> message) {
  if (message.size() < kFrameHeaderSize) return std::nullopt;
  return MessageFrame{message[0], message.subspan(kFrameHeaderSize)};
}

std::optional<MessageFrame> ReadViewerFrame(std::span<const uint8_t> message) {
  auto frame = ReadHostFrame(message);
  if (!frame) return std::nullopt;
  ByteReader reader(message.subspan(1));
  uint32_t length = 0;
  reader.ReadU32(length);
  if (length != frame->payload.size()) return std::nullopt;
  return frame;
}

}  // namespace quennix
