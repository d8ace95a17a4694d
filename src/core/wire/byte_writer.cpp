#include "core/wire/byte_writer.h"

namespace quennix {

Bytes FrameMessage(MessageType type, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(kFrameHeaderSize + payload.size());
  AppendU8(out, static_cast<uint8_t>(type));
  AppendU32(out, static_cast<uint32_t>(payload.size()));
  AppendBytes(out, payload);
  return out;
}

}  // namespace quennix
