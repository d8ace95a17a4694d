#pragma once
// Video-layer messages on "video": fragments of one video unit, their XOR or Reed-Solomon parity,
// and the whole-frame VideoFrame that the viewer accepts but the host never sends. Readers return
// nothing when the message must be dropped.
#include <cstdint>
#include <optional>
#include <span>

#include "core/wire/fragment_header.h"

namespace quennix {

// A video unit is cut into fragments of 1078 bytes (the last shorter); readers accept up to 1080.
inline constexpr size_t kVideoFragmentData = 1078;
inline constexpr size_t kMaxVideoFragmentDataRead = 1080;
inline constexpr size_t kMaxVideoFragmentMessage = kFrameHeaderSize + FragmentHeader::kSize + kVideoFragmentData;
inline constexpr uint32_t kMaxVideoXorGroup = 32;
inline constexpr uint32_t kMaxVideoFecParity = 4;
// A Reed-Solomon shard is u16 length + data, so 3..1082 bytes.
inline constexpr size_t kMinVideoFecShard = 3;
inline constexpr size_t kMaxVideoFecShard = 2 + kMaxVideoFragmentDataRead;

// Type 13.
struct VideoFragment {
  FragmentHeader header;  // flagsOrGroupSize holds the fragment flags
  std::span<const uint8_t> data;
};
// A valid header and 1..1080 data bytes.
std::optional<VideoFragment> ReadVideoFragment(std::span<const uint8_t> payload);

// Type 14.
struct VideoXorParity {
  FragmentHeader header;  // index: the group's first fragment; flagsOrGroupSize: group size
  uint16_t lengthXor = 0;  // XOR of the group's data lengths
  std::span<const uint8_t> parity;  // XOR of the group's data, each zero-padded to the longest
};
// A valid header, group size 1..32 inside the frame, the u16 and 1..1080 parity bytes.
std::optional<VideoXorParity> ReadVideoXorParity(std::span<const uint8_t> payload);

// Type 16.
struct VideoFecParity {
  FragmentHeader header;  // index: the group's first fragment; flagsOrGroupSize: group size
  uint8_t parityCount = 0;
  uint8_t parityIndex = 0;
  std::span<const uint8_t> shard;  // L + 2 bytes
};
// A valid header, group size at least 1 inside the frame, parity count 1..4, index below it,
// group size + parity count below 256, shard of 3..1082 bytes.
std::optional<VideoFecParity> ReadVideoFecParity(std::span<const uint8_t> payload);

// Type 1: one whole H.264 frame in one message.
struct VideoFrameMessage {
  static constexpr size_t kHeaderSize = 29;
  uint32_t frameNumber = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t hostTime = 0;  // microseconds
  std::span<const uint8_t> accessUnit;  // from payload offset 29
};
// At least 29 payload bytes (a message of at least 34).
std::optional<VideoFrameMessage> ReadVideoFrameMessage(std::span<const uint8_t> payload);

}  // namespace quennix
