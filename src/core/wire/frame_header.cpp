#include "core/wire/frame_header.h"

#include <cassert>

#include "core/wire/byte_reader.h"

namespace quennix {

void FrameHeader::Serialize(Bytes& out) const {
  assert(moves.size() <= kMaxMoves);
  AppendU32(out, seq);
  AppendU32(out, tileFrame);
  AppendU32(out, previousTileFrame);
  AppendU16(out, tileCount);
  AppendU64(out, captureTime);
  AppendU16(out, static_cast<uint16_t>(moves.size()));
  for (const MoveRect& m : moves) m.Serialize(out);
}

std::optional<FrameHeader> FrameHeader::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  FrameHeader h;
  uint16_t n = 0;
  if (!r.ReadU32(h.seq) || !r.ReadU32(h.tileFrame) || !r.ReadU32(h.previousTileFrame) || !r.ReadU16(h.tileCount) ||
      !r.ReadU64(h.captureTime) || !r.ReadU16(n))
    return std::nullopt;
  if (n > kMaxMoves || r.Remaining() != size_t{n} * MoveRect::kSize) return std::nullopt;
  h.moves.resize(n);
  for (MoveRect& m : h.moves) MoveRect::Read(r, m);
  return h;
}

}  // namespace quennix
