#include "core/wire/cursor_update_packet.h"

#include "core/wire/byte_reader.h"

namespace quennix {

void CursorUpdatePacket::Serialize(Bytes& out) const {
  AppendU8(out, visible);
  AppendI32(out, x);
  AppendI32(out, y);
  AppendU32(out, shapeId);
  AppendU32(out, width);
  AppendU32(out, height);
  AppendU32(out, pitch);
  AppendU8(out, shapeType);
  AppendI32(out, hotX);
  AppendI32(out, hotY);
}

std::optional<CursorUpdate> ReadCursorUpdate(std::span<const uint8_t> payload) {
  if (payload.size() < CursorUpdatePacket::kSize) return std::nullopt;
  ByteReader r(payload);
  CursorUpdate u;
  CursorUpdatePacket& p = u.packet;
  r.ReadU8(p.visible);
  r.ReadI32(p.x);
  r.ReadI32(p.y);
  r.ReadU32(p.shapeId);
  r.ReadU32(p.width);
  r.ReadU32(p.height);
  r.ReadU32(p.pitch);
  r.ReadU8(p.shapeType);
  r.ReadI32(p.hotX);
  r.ReadI32(p.hotY);

  const bool sane = p.width <= CursorUpdatePacket::kMaxShapeSide && p.height <= CursorUpdatePacket::kMaxShapeSide &&
                    uint64_t{p.pitch} == uint64_t{p.width} * 4;
  const uint64_t shapeBytes = uint64_t{p.width} * p.height * 4;
  if (sane && shapeBytes > 0 && r.Remaining() == shapeBytes) u.shape = payload.subspan(CursorUpdatePacket::kSize);
  return u;
}

}  // namespace quennix
