#include "core/wire/tile_messages.h"

#include <cassert>

#include "core/wire/byte_reader.h"
#include "core/wire/fec_shard.h"
#include "core/wire/message_type.h"

namespace quennix {

void TileHeader::Serialize(Bytes& out) const {
  AppendU32(out, seq);
  AppendU32(out, tileFrame);
  AppendU16(out, cellId);
  AppendU8(out, mode);
  AppendU8(out, flags);
  if (flags & kHasReserved) AppendU64(out, reserved);
  if (flags & kStoreInCache) AppendU16(out, slot);
}

size_t TileHeader::SerializedSize() const {
  return kFixedSize + ((flags & kHasReserved) ? 8 : 0) + ((flags & kStoreInCache) ? 2 : 0);
}

std::optional<TileMessage> ReadTile(std::span<const uint8_t> payload, uint32_t cellCount) {
  ByteReader r(payload);
  TileMessage t;
  TileHeader& h = t.header;
  if (!r.ReadU32(h.seq) || !r.ReadU32(h.tileFrame) || !r.ReadU16(h.cellId) || !r.ReadU8(h.mode) || !r.ReadU8(h.flags))
    return std::nullopt;
  if ((h.flags & TileHeader::kHasReserved) && !r.ReadU64(h.reserved)) return std::nullopt;
  if ((h.flags & TileHeader::kStoreInCache) && !r.ReadU16(h.slot)) return std::nullopt;
  if (h.cellId >= cellCount) return std::nullopt;
  t.payload = payload.subspan(payload.size() - r.Remaining());
  return t;
}

void TileBundleHeader::Serialize(Bytes& out) const {
  AppendU32(out, seq);
  AppendU32(out, tileFrame);
  AppendU8(out, static_cast<uint8_t>(kind));
}

std::optional<TileBundleMessage> ReadTileBundle(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  TileBundleMessage m;
  uint8_t kind = 0;
  if (!r.ReadU32(m.header.seq) || !r.ReadU32(m.header.tileFrame) || !r.ReadU8(kind)) return std::nullopt;
  if (kind > static_cast<uint8_t>(TileBundleKind::Padding)) return std::nullopt;
  m.header.kind = static_cast<TileBundleKind>(kind);
  const size_t bound = m.header.kind == TileBundleKind::Parity ? kMaxTileParityBody : kMaxTileBundleBody;
  if (r.Remaining() > bound) return std::nullopt;
  m.body = payload.subspan(kTileBundleHeaderSize);
  return m;
}

Bytes MakeTileBundleMessage(uint32_t seq, uint32_t tileFrame, TileBundleKind kind, const uint8_t* payload,
                            size_t length) {
  // A larger bundle would be dropped by every reader.
  assert(length <= (kind == TileBundleKind::Parity ? kMaxTileParityBody : kMaxTileBundleBody));
  Bytes out;
  out.reserve(5 + kTileBundleHeaderSize + length);
  AppendU8(out, static_cast<uint8_t>(MessageType::TileBundle));
  AppendU32(out, static_cast<uint32_t>(length + kTileBundleHeaderSize));
  TileBundleHeader{seq, tileFrame, kind}.Serialize(out);
  if (payload != nullptr && length != 0) out.insert(out.end(), payload, payload + length);
  return out;
}

void TileBundleEntry::Serialize(Bytes& out) const {
  AppendU16(out, cellId);
  AppendU8(out, mode);
  AppendU8(out, flags);
  if (flags & TileHeader::kStoreInCache) AppendU16(out, slot);
  AppendU16(out, static_cast<uint16_t>(payload.size()));
  AppendBytes(out, payload);
}

size_t TileBundleEntry::SerializedSize() const {
  return payload.size() + ((flags & TileHeader::kStoreInCache) ? 8 : 6);
}

std::optional<std::vector<TileBundleEntry>> ParseTileBundleBody(std::span<const uint8_t> body) {
  ByteReader r(body);
  uint8_t count = 0;
  if (!r.ReadU8(count) || count == 0) return std::nullopt;
  std::vector<TileBundleEntry> entries(count);
  for (TileBundleEntry& e : entries) {
    uint16_t length = 0;
    if (!r.ReadU16(e.cellId) || !r.ReadU8(e.mode) || !r.ReadU8(e.flags)) return std::nullopt;
    if ((e.flags & TileHeader::kStoreInCache) && !r.ReadU16(e.slot)) return std::nullopt;
    if (!r.ReadU16(length) || !r.ReadBytes(length, e.payload)) return std::nullopt;
  }
  if (r.Remaining() != 0) return std::nullopt;
  return entries;
}

void TileBundlePiece::Serialize(Bytes& out) const {
  AppendU16(out, cellId);
  AppendU8(out, mode);
  AppendU8(out, flags);
  if (flags & TileHeader::kStoreInCache) AppendU16(out, slot);
  AppendU16(out, index);
  AppendU16(out, count);
  AppendBytes(out, bytes);
}

std::optional<TileBundlePiece> ParseTileBundlePiece(std::span<const uint8_t> body, uint32_t cellCount) {
  ByteReader r(body);
  TileBundlePiece p;
  if (!r.ReadU16(p.cellId) || !r.ReadU8(p.mode) || !r.ReadU8(p.flags)) return std::nullopt;
  if ((p.flags & TileHeader::kStoreInCache) && !r.ReadU16(p.slot)) return std::nullopt;
  if (!r.ReadU16(p.index) || !r.ReadU16(p.count)) return std::nullopt;
  if (p.count < 1 || p.count > kMaxTilePieces || p.index >= p.count) return std::nullopt;
  if (r.Remaining() == 0 || p.cellId >= cellCount) return std::nullopt;
  p.bytes = body.subspan(body.size() - r.Remaining());
  return p;
}

bool SamePieceSeries(const TileBundlePiece& a, uint32_t seqA, const TileBundlePiece& b, uint32_t seqB) {
  return a.count == b.count && a.mode == b.mode && a.flags == b.flags && a.slot == b.slot &&
         seqA - a.index == seqB - b.index;
}

void TileBundleParity::Serialize(Bytes& out) const {
  AppendU32(out, firstSeq);
  AppendU8(out, groupSize);
  AppendU8(out, parityCount);
  AppendU8(out, parityIndex);
  AppendBytes(out, shard);
}

std::optional<TileBundleParity> ParseTileBundleParity(std::span<const uint8_t> body) {
  ByteReader r(body);
  TileBundleParity p;
  if (!r.ReadU32(p.firstSeq) || !r.ReadU8(p.groupSize) || !r.ReadU8(p.parityCount) || !r.ReadU8(p.parityIndex))
    return std::nullopt;
  if (p.groupSize < 1 || p.groupSize > kMaxTileParityGroup) return std::nullopt;
  if (p.parityCount < 1 || p.parityCount > kMaxTileParityCount || p.parityIndex >= p.parityCount) return std::nullopt;
  if (p.groupSize + p.parityCount > 255) return std::nullopt;
  if (r.Remaining() < kMinTileParityShard || r.Remaining() > kMaxTileParityShard) return std::nullopt;
  p.shard = body.subspan(kTileParityHeaderSize);
  return p;
}

Bytes MakeTileDataShard(std::span<const uint8_t> bundleMessage, size_t shardLength) {
  constexpr size_t kContentOffset = 5 + 8;  // frame, seq and tile frame; the kind byte starts the content
  if (bundleMessage.size() <= kContentOffset) return {};
  return MakeLengthPrefixedShard(bundleMessage.subspan(kContentOffset), shardLength);
}

std::optional<std::span<const uint8_t>> ReadTileDataShard(std::span<const uint8_t> shard) {
  const auto content = ReadLengthPrefixedShard(shard, kMaxTileBundleBody + 1);  // kind byte and body
  if (!content || (*content)[0] > static_cast<uint8_t>(TileBundleKind::Piece)) return std::nullopt;
  return content;
}

}  // namespace quennix
