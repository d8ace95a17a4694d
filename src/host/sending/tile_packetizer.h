#pragma once
// Turns the encoded cells of one tile batch into the TileBundle messages for "video": small cells
// packed several to a kind-0 bundle, large cells split into kind-1 pieces, Reed-Solomon parity
// (kind 2) over groups of those, each group's parity right after the cell that closes it, a cache slot for each cell worth caching, and one transport
// sequence number per message in sending order.
//
// The capture loop's tile batch first trims its cells with CountCellsWithinBudget (budget = the
// pass's bytes minus the FrameHeader), sends the FrameHeader (which takes its seq first), then calls
// PacketizeTiles with the largest budget and sends the messages in order; the FEC groups are stored
// in the session's TileFecGroupList only when every message went out.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"
#include "host/sending/tile_fec_group.h"

namespace quennix {

class HostCellCache;

struct PacketizerCell {
  uint32_t cellId = 0;  // the wire carries the low 16 bits
  uint64_t hash = 0;
  uint8_t mode = 0;  // CellMode; 4 = the payload is a cache reference
  // A cache is in use, the mode is not 4 and the payload is at least 32 bytes.
  bool cacheable = false;
  const uint8_t* data = nullptr;  // borrowed until PacketizeTiles returns
  size_t size = 0;
};

struct OutgoingMessage {
  uint32_t seq = 0;
  uint32_t carrierSeq = 0;  // pieces: the seq of the cell's first piece; else 0
  std::vector<int32_t> cellIds;  // empty for parity
  Bytes bytes;                   // the whole framed message
  bool parity = false;
  bool piece = false;
};

struct PacketizedTiles {
  uint64_t cellsPacked = 0;
  uint64_t cacheReferences = 0;  // packed cells of mode 4
  std::vector<OutgoingMessage> messages;
  std::vector<TileFecGroup> groups;
};

class TilePacketizer {
 public:
  static constexpr size_t kMaxBody = 1076;
  static constexpr size_t kMaxEntries = 255;
  static constexpr uint32_t kMaxCells = 65535;
  static constexpr uint32_t kMaxCachedPieces = 64;
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

  // How many cells from the front one pass sends for budget bytes, parity included.
  static uint32_t CountCellsWithinBudget(std::span<const PacketizerCell> cells, uint64_t budget, uint16_t ratio);

  // Packs the first CountCellsWithinBudget(cells, budget, ratio) cells. nextSeq is the session's
  // counter, post-incremented once per message made; cache is null without a cell cache.
  PacketizedTiles PacketizeTiles(std::span<const PacketizerCell> cells, uint32_t tileFrame, uint64_t budget,
                                 uint32_t& nextSeq, HostCellCache* cache, uint16_t ratio);

 private:
  struct Pending {
    const PacketizerCell* cell;
    bool withSlot;  // a cache is in use and the cell is cacheable
  };

  void BuildTileBundle(uint32_t tileFrame, uint32_t& nextSeq, HostCellCache* cache, PacketizedTiles& out);
  void AddPieces(const PacketizerCell& cell, bool withSlot, uint32_t tileFrame, uint32_t& nextSeq,
                 HostCellCache* cache, PacketizedTiles& out);
  // Parity for the groups filled since the last call (every open group when last is set).
  void AddParity(uint16_t ratio, uint32_t tileFrame, uint32_t& nextSeq, bool last, PacketizedTiles& out);
  void AddGroupParity(size_t start, size_t k, size_t m, uint32_t tileFrame, uint32_t& nextSeq, PacketizedTiles& out);

  std::vector<Pending> bundle_;
  size_t bodySize_ = 1;
  Bytes body_;  // reused, reserved at kMaxBody
  size_t groupStart_ = 0;  // the first message no parity group covers yet
  bool anyPiece_ = false;
  std::vector<std::vector<uint8_t>> data_, parity_;
};

}  // namespace quennix
