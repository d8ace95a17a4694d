#pragma once
// The 13-byte header that starts every video fragment and video parity message.
#include <cstdint>

#include "core/wire/byte_writer.h"
#include "core/wire/message_type.h"

namespace quennix {

struct FragmentHeader {
  static constexpr size_t kSize = 13;
  static constexpr uint16_t kMaxCount = 4096;
  // Fragment flags (type 13).
  static constexpr uint8_t kIdr = 0x01;
  static constexpr uint8_t kLtrRecovery = 0x02;
  static constexpr uint8_t kLongTermReference = 0x04;

  uint32_t seq = 0;
  uint32_t frameNumber = 0;  // video frame number
  uint16_t index = 0;  // the fragment's position, or the parity group's first data fragment
  uint16_t count = 0;  // data fragments of the video frame, 1..4096
  uint8_t flagsOrGroupSize = 0;  // type 13: fragment flags; types 14 and 16: data fragments in the group

  void Serialize(Bytes& out) const;
  bool operator==(const FragmentHeader&) const = default;
};

// Starts a framed fragment message: the type byte, the u32 payload length bodyLength + 13, and the
// header. bodyLength counts only the bytes the caller appends after the header, so:
//   VideoFragment  (13): the data, 1..1078 bytes            -> payload 13 + data
//   VideoXorParity (14): u16 length XOR + L parity bytes     -> bodyLength L + 2, payload L + 15
//   VideoFecParity (16): count, index, shard of L + 2 bytes  -> bodyLength L + 4, payload L + 17
// Room for the body is reserved, so appending it does not reallocate.
Bytes MakeFragmentMessage(MessageType type, size_t bodyLength, const FragmentHeader& header);
// The same into out, reusing its storage (for pooled buffers).
void MakeFragmentMessage(Bytes& out, MessageType type, size_t bodyLength, const FragmentHeader& header);

}  // namespace quennix
