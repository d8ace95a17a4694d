#pragma once
// Lossless cells on "video": one cell per Tile message, or, normally, TileBundle messages carrying
// several whole cells, one piece of a large cell, Reed-Solomon parity over a group of bundles, or
// padding for a bandwidth probe. Readers return nothing when the message must be dropped.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"

namespace quennix {

// ---- Tile (type 11) ----

struct TileHeader {
  static constexpr size_t kFixedSize = 12;
  static constexpr uint8_t kHasReserved = 0x02;  // an 8-byte field follows; never set by the host
  static constexpr uint8_t kStoreInCache = 0x04;  // a u16 cache slot follows

  uint32_t seq = 0;
  uint32_t tileFrame = 0;
  uint16_t cellId = 0;
  uint8_t mode = 0;  // CellMode
  uint8_t flags = 0;
  uint64_t reserved = 0;  // written only with kHasReserved
  uint16_t slot = 0;      // written only with kStoreInCache

  // 12 bytes, plus 8 and 2 for the optional fields that flags announce.
  void Serialize(Bytes& out) const;
  size_t SerializedSize() const;
};

struct TileMessage {
  TileHeader header;
  std::span<const uint8_t> payload;  // the cell payload
};

// Every announced field present and the cell id below cellCount (columns x rows; 0 while the
// desktop size is unknown, which drops every tile).
std::optional<TileMessage> ReadTile(std::span<const uint8_t> payload, uint32_t cellCount);

// ---- TileBundle (type 17) ----

enum class TileBundleKind : uint8_t { Cells = 0, Piece = 1, Parity = 2, Padding = 3 };

inline constexpr size_t kTileBundleHeaderSize = 9;
// Data and padding bundles: body at most 1076 bytes, so the framed message is at most 1090 bytes.
inline constexpr size_t kMaxTileBundleBody = 1076;
inline constexpr size_t kMaxTileBundleMessage = 5 + kTileBundleHeaderSize + kMaxTileBundleBody;  // 1090
// A parity shard is u16 length + kind byte + the largest body: 3..1079 bytes. With its 7-byte
// parity header that makes parity messages up to 1100 bytes, 10 more than a data message.
inline constexpr size_t kTileParityHeaderSize = 7;
inline constexpr size_t kMinTileParityShard = 3;
inline constexpr size_t kMaxTileParityShard = 2 + 1 + kMaxTileBundleBody;  // 1079
inline constexpr size_t kMaxTileParityBody = kTileParityHeaderSize + kMaxTileParityShard;  // 1086
inline constexpr size_t kMaxTileParityMessage = 5 + kTileBundleHeaderSize + kMaxTileParityBody;  // 1100
inline constexpr uint32_t kMaxTileParityGroup = 32;
inline constexpr uint32_t kMaxTileParityCount = 4;
// Pieces of a cell too large for one bundle.
inline constexpr size_t kTilePieceBytes = 1068;
inline constexpr size_t kTilePieceBytesCacheable = 1066;
inline constexpr uint32_t kMaxTilePieces = 64;

struct TileBundleHeader {
  uint32_t seq = 0;
  uint32_t tileFrame = 0;  // padding: the host's count of sent tile frames
  TileBundleKind kind = TileBundleKind::Cells;

  void Serialize(Bytes& out) const;
};

struct TileBundleMessage {
  TileBundleHeader header;
  std::span<const uint8_t> body;
};

// At least 9 bytes, kind at most 3, body within its kind's bound (1076 bytes, parity 1086).
std::optional<TileBundleMessage> ReadTileBundle(std::span<const uint8_t> payload);

// The whole framed message: type 17, u32 length + 9, the header, then length body bytes. With a
// null payload the length still counts and the caller appends exactly length bytes itself. The
// body must stay within its kind's bound (kMaxTileBundleBody, parity kMaxTileParityBody).
Bytes MakeTileBundleMessage(uint32_t seq, uint32_t tileFrame, TileBundleKind kind, const uint8_t* payload,
                            size_t length);

// Kind 0: one whole cell of a bundle. The body is an entry count (1..255) and the entries.
struct TileBundleEntry {
  uint16_t cellId = 0;
  uint8_t mode = 0;
  uint8_t flags = 0;  // 0 or TileHeader::kStoreInCache
  uint16_t slot = 0;
  std::span<const uint8_t> payload;

  // payload + 6 bytes, or + 8 with a slot.
  void Serialize(Bytes& out) const;
  size_t SerializedSize() const;
};

// A kind-0 body: at least one entry, every entry complete, nothing after the last one.
std::optional<std::vector<TileBundleEntry>> ParseTileBundleBody(std::span<const uint8_t> body);

// Kind 1: one piece of a cell payload.
struct TileBundlePiece {
  uint16_t cellId = 0;
  uint8_t mode = 0;
  uint8_t flags = 0;  // 0 or TileHeader::kStoreInCache
  uint16_t slot = 0;
  uint16_t index = 0;  // below count
  uint16_t count = 0;  // 1..64
  std::span<const uint8_t> bytes;  // at least 1

  void Serialize(Bytes& out) const;
};

// Every field present, count 1..64, index below count, at least one piece byte, cell id below cellCount.
std::optional<TileBundlePiece> ParseTileBundlePiece(std::span<const uint8_t> body, uint32_t cellCount);

// Whether two pieces (carried under seqA and seqB) belong to the same cell payload: same count,
// mode, flags and slot, and the same first seq (seq minus index).
bool SamePieceSeries(const TileBundlePiece& a, uint32_t seqA, const TileBundlePiece& b, uint32_t seqB);

// Kind 2: Reed-Solomon parity over a group of kind-0/1 bundles with consecutive seqs from firstSeq.
struct TileBundleParity {
  uint32_t firstSeq = 0;
  uint8_t groupSize = 0;    // 1..32
  uint8_t parityCount = 0;  // 1..4
  uint8_t parityIndex = 0;  // below parityCount
  std::span<const uint8_t> shard;  // 3..1079 bytes

  void Serialize(Bytes& out) const;
};

std::optional<TileBundleParity> ParseTileBundleParity(std::span<const uint8_t> body);

// The data shard of one framed kind-0/1 bundle message: the length-prefixed shard (core/fec_shard.h)
// of its bytes from message offset 13 (kind byte and body). Empty when the message is not a
// bundle or does not fit.
Bytes MakeTileDataShard(std::span<const uint8_t> bundleMessage, size_t shardLength);

// The kind byte and body held by a rebuilt data shard: length at least 1 and inside the shard,
// kind 0 or 1 (only data bundles are ever rebuilt).
std::optional<std::span<const uint8_t>> ReadTileDataShard(std::span<const uint8_t> shard);

}  // namespace quennix
