#pragma once
#include <cstdint>

namespace quennix {

// Every data-channel message is: type byte, u32 payload length, payload (all little-endian).
enum class MessageType : uint8_t {
  VideoFrame = 1,
  CursorUpdatePacket = 2,
  InputEvent = 3,
  Ping = 4,
  Pong = 5,
  ResyncRequest = 7,
  Hello = 8,
  TransportFeedback = 9,
  PointerMove = 10,
  Tile = 11,
  FrameHeader = 12,
  VideoFragment = 13,
  VideoXorParity = 14,
  KeyframeRequest = 15,
  VideoFecParity = 16,
  TileBundle = 17,
  TextInput = 18,
  ViewHint = 19,
};

constexpr uint32_t kProtocolVersion = 3;
constexpr size_t kFrameHeaderSize = 5;  // type byte + u32 payload length

}  // namespace quennix
