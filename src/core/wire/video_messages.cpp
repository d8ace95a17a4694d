#include "core/wire/video_messages.h"

#include "core/wire/byte_reader.h"

namespace quennix {
namespace {

// The parity group [index, index + size) must lie inside the frame's fragments.
bool GroupInsideFrame(const FragmentHeader& h) {
  return h.flagsOrGroupSize >= 1 && uint32_t{h.index} + h.flagsOrGroupSize <= h.count;
}

}  // namespace

std::optional<VideoFragment> ReadVideoFragment(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  VideoFragment f;
  if (!r.ReadFragmentHeader(f.header)) return std::nullopt;
  if (r.Remaining() < 1 || r.Remaining() > kMaxVideoFragmentDataRead) return std::nullopt;
  f.data = payload.subspan(FragmentHeader::kSize);
  return f;
}

std::optional<VideoXorParity> ReadVideoXorParity(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  VideoXorParity p;
  if (!r.ReadFragmentHeader(p.header) || !GroupInsideFrame(p.header)) return std::nullopt;
  if (p.header.flagsOrGroupSize > kMaxVideoXorGroup) return std::nullopt;
  if (!r.ReadU16(p.lengthXor)) return std::nullopt;
  if (r.Remaining() < 1 || r.Remaining() > kMaxVideoFragmentDataRead) return std::nullopt;
  p.parity = payload.subspan(FragmentHeader::kSize + 2);
  return p;
}

std::optional<VideoFecParity> ReadVideoFecParity(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  VideoFecParity p;
  if (!r.ReadFragmentHeader(p.header) || !GroupInsideFrame(p.header)) return std::nullopt;
  if (!r.ReadU8(p.parityCount) || !r.ReadU8(p.parityIndex)) return std::nullopt;
  if (p.parityCount < 1 || p.parityCount > kMaxVideoFecParity || p.parityIndex >= p.parityCount) return std::nullopt;
  if (uint32_t{p.header.flagsOrGroupSize} + p.parityCount >= 256) return std::nullopt;
  if (r.Remaining() < kMinVideoFecShard || r.Remaining() > kMaxVideoFecShard) return std::nullopt;
  p.shard = payload.subspan(FragmentHeader::kSize + 2);
  return p;
}

std::optional<VideoFrameMessage> ReadVideoFrameMessage(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  VideoFrameMessage m;
  if (!r.Skip(1) || !r.ReadU32(m.frameNumber) || !r.ReadU32(m.width) || !r.ReadU32(m.height) ||
      !r.ReadU64(m.hostTime) || !r.Skip(8))
    return std::nullopt;
  m.accessUnit = payload.subspan(VideoFrameMessage::kHeaderSize);
  return m;
}

}  // namespace quennix
