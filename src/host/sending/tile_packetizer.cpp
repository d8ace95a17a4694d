#include "host/sending/tile_packetizer.h"

#include <algorithm>

#include "core/wire/fec_shard.h"
#include "core/caches/host_cell_cache.h"
#include "core/pavix/pavix_format.h"
#include "core/fec/reed_solomon.h"
#include "core/wire/tile_messages.h"
#include "host/sending/fec_policy.h"

namespace quennix {

namespace {

constexpr auto kCacheReferenceMode = static_cast<uint8_t>(CellMode::CacheRef);
constexpr size_t kBundleCost = 15;  // framing, bundle header, kind and count byte
constexpr size_t kPieceCost = 22;   // the same plus the piece fields
constexpr size_t kSlotBytes = 2;
constexpr size_t kShardOffset = 13;  // framing, seq and tile frame: the kind byte starts the shard
// A parity message beyond its group's longest message: the shard's length prefix, the kind byte
// and the parity fields (first seq, k, m, index).
constexpr size_t kParityCost = kShardLengthPrefix + 8;

// Fixed bytes an entry adds to a bundle (o) and the bytes it takes inside the body.
size_t Overhead(bool withSlot) { return withSlot ? 9 : 7; }
size_t EntryOverhead(bool withSlot) { return withSlot ? 8 : 6; }
size_t PieceSize(bool withSlot) { return withSlot ? kTilePieceBytesCacheable : kTilePieceBytes; }
size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

// The bytes PacketizeTiles makes of the cells fed so far, parity included, as if the pass ended
// after the last one: it follows the packetizer's own bundle, piece and parity steps with sizes
// only.
class PassBytes {
 public:
  explicit PassBytes(uint16_t ratio)
      : parity_(FecRatioUsable(ratio)),
        g_(parity_ ? FecGroupSize(ratio) : 0),
        m_(parity_ ? FecParityCount(ratio) : 0) {}

  void Add(const PacketizerCell& cell) {
    const bool slot = cell.cacheable;
    if (cell.size + Overhead(slot) <= TilePacketizer::kMaxBody) {
      const size_t entry = cell.size + EntryOverhead(slot);
      if (entries_ != 0 && (entries_ == TilePacketizer::kMaxEntries || body_ + entry > TilePacketizer::kMaxBody)) {
        Flush();
        AddParity(false);
      }
      ++entries_;
      body_ += entry;
      return;
    }
    Flush();
    AddParity(false);
    const size_t pieceSize = PieceSize(slot);
    const size_t pieces = std::max<size_t>(1, CeilDiv(cell.size, pieceSize));
    for (size_t i = 0; i < pieces; ++i) {
      const size_t bytes = std::min(pieceSize, cell.size - std::min(cell.size, i * pieceSize));
      Push(bytes + kPieceCost + (slot ? kSlotBytes : 0), true);
    }
    AddParity(false);
  }

  uint64_t Total() const {
    const bool open = entries_ != 0;
    const uint64_t total = sent_ + (open ? BundleBytes() : 0);
    if (!parity_) return total;
    const Message bundle{BundleBytes(), false};
    const size_t count = open_.size() + (open ? 1 : 0);
    // Like the packetizer: a pass of a few bundles and no piece gets no parity at all.
    if (!anyParity_ && !anyPiece_ && count < std::min<size_t>(g_, 4)) return total;
    return total + ParityBytes(count, open ? &bundle : nullptr);
  }

 private:
  struct Message {
    size_t bytes;
    bool piece;
  };

  size_t BundleBytes() const { return kBundleCost - 1 + body_; }
  void Push(size_t bytes, bool piece) {
    open_.push_back({bytes, piece});
    sent_ += bytes;
    anyPiece_ = anyPiece_ || piece;
  }
  void Flush() {
    if (entries_ == 0) return;
    Push(BundleBytes(), false);
    entries_ = 0;
    body_ = 1;
  }
  void AddParity(bool last) {
    if (!parity_ || open_.empty() || (!last && open_.size() < g_)) return;
    sent_ += ParityBytes(open_.size());
    anyParity_ = true;
    open_.clear();
  }
  // m parity messages per group of g of the open messages and the extra one (the last group may
  // be shorter; a lone bundle gets none), each the group's longest message plus the parity fields.
  uint64_t ParityBytes(size_t count, const Message* extra = nullptr) const {
    auto at = [&](size_t j) -> const Message& { return j < open_.size() ? open_[j] : *extra; };
    uint64_t bytes = 0;
    for (size_t start = 0; start < count; start += g_) {
      const size_t k = std::min(g_, count - start);
      if (k == 1 && !at(start).piece) continue;
      size_t largest = 0;
      for (size_t j = start; j < start + k; ++j) largest = std::max(largest, at(j).bytes);
      bytes += m_ * (largest + kParityCost);
    }
    return bytes;
  }

  bool parity_;
  size_t g_, m_;
  size_t entries_ = 0, body_ = 1;  // the bundle being filled
  std::vector<Message> open_;  // data messages no parity covers yet
  uint64_t sent_ = 0;  // data and parity messages made
  bool anyParity_ = false, anyPiece_ = false;
};

}  // namespace

uint32_t TilePacketizer::CountCellsWithinBudget(std::span<const PacketizerCell> cells, uint64_t budget,
                                                uint16_t ratio) {
  if (cells.empty() || budget == 0) return 0;
  PassBytes bytes(ratio);
  uint32_t n = 0;
  for (const PacketizerCell& cell : cells) {
    if (n == kMaxCells || bytes.Total() >= budget) break;
    bytes.Add(cell);
    ++n;
  }
  return n;
}

PacketizedTiles TilePacketizer::PacketizeTiles(std::span<const PacketizerCell> cells, uint32_t tileFrame,
                                               uint64_t budget, uint32_t& nextSeq, HostCellCache* cache,
                                               uint16_t ratio) {
  PacketizedTiles out;
  const uint32_t n = CountCellsWithinBudget(cells, budget, ratio);
  bundle_.clear();
  bodySize_ = 1;
  groupStart_ = 0;
  anyPiece_ = false;
  for (uint32_t i = 0; i < n; ++i) {
    const PacketizerCell& cell = cells[i];
    if (cell.mode == kCacheReferenceMode) ++out.cacheReferences;
    const bool withSlot = cache != nullptr && cell.cacheable;
    if (cell.size + Overhead(withSlot) <= kMaxBody) {
      const size_t entry = cell.size + EntryOverhead(withSlot);
      if (!bundle_.empty() && (bundle_.size() == kMaxEntries || bodySize_ + entry > kMaxBody)) {
        BuildTileBundle(tileFrame, nextSeq, cache, out);
        AddParity(ratio, tileFrame, nextSeq, false, out);
      }
      bundle_.push_back({&cell, withSlot});
      bodySize_ += entry;
    } else {
      BuildTileBundle(tileFrame, nextSeq, cache, out);
      AddParity(ratio, tileFrame, nextSeq, false, out);
      AddPieces(cell, withSlot, tileFrame, nextSeq, cache, out);
      AddParity(ratio, tileFrame, nextSeq, false, out);
    }
  }
  BuildTileBundle(tileFrame, nextSeq, cache, out);
  out.cellsPacked = n;
  AddParity(ratio, tileFrame, nextSeq, true, out);
  return out;
}

void TilePacketizer::BuildTileBundle(uint32_t tileFrame, uint32_t& nextSeq, HostCellCache* cache,
                                     PacketizedTiles& out) {
  if (bundle_.empty()) return;
  const uint32_t seq = nextSeq++;
  body_.clear();
  body_.reserve(kMaxBody);
  AppendU8(body_, static_cast<uint8_t>(bundle_.size()));
  OutgoingMessage message;
  message.seq = seq;
  message.cellIds.reserve(bundle_.size());
  for (const Pending& p : bundle_) {
    TileBundleEntry entry;
    entry.cellId = static_cast<uint16_t>(p.cell->cellId);
    entry.mode = p.cell->mode;
    if (p.withSlot && cache->Insert(p.cell->hash, seq, 1, entry.slot)) entry.flags = TileHeader::kStoreInCache;
    entry.payload = {p.cell->data, p.cell->size};
    entry.Serialize(body_);
    message.cellIds.push_back(static_cast<int32_t>(p.cell->cellId));
  }
  message.bytes = MakeTileBundleMessage(seq, tileFrame, TileBundleKind::Cells, body_.data(), body_.size());
  out.messages.push_back(std::move(message));
  bundle_.clear();
  bodySize_ = 1;
}

void TilePacketizer::AddPieces(const PacketizerCell& cell, bool withSlot, uint32_t tileFrame, uint32_t& nextSeq,
                               HostCellCache* cache, PacketizedTiles& out) {
  const size_t pieceSize = PieceSize(withSlot);
  const size_t pieces = std::max<size_t>(1, CeilDiv(cell.size, pieceSize));
  const uint32_t first = nextSeq;
  TileBundlePiece piece;
  piece.cellId = static_cast<uint16_t>(cell.cellId);
  piece.mode = cell.mode;
  piece.count = static_cast<uint16_t>(pieces);
  if (withSlot && pieces <= kMaxCachedPieces &&
      cache->Insert(cell.hash, first, static_cast<uint16_t>(pieces), piece.slot)) {
    piece.flags = TileHeader::kStoreInCache;
  }
  for (size_t i = 0; i < pieces; ++i) {
    const uint32_t seq = nextSeq++;
    const size_t begin = i * pieceSize;
    const size_t end = std::min(begin + pieceSize, cell.size);
    piece.index = static_cast<uint16_t>(i);
    piece.bytes = {cell.data + begin, end - begin};
    body_.clear();
    piece.Serialize(body_);
    OutgoingMessage message;
    message.seq = seq;
    message.carrierSeq = first;
    message.cellIds.push_back(static_cast<int32_t>(cell.cellId));
    message.bytes = MakeTileBundleMessage(seq, tileFrame, TileBundleKind::Piece, body_.data(), body_.size());
    message.piece = true;
    out.messages.push_back(std::move(message));
    anyPiece_ = true;
  }
}

// Parity follows its group as soon as a cell ends after the group filled up, so that the viewer,
// which keeps only the newest bundles, still holds a group's data when its parity arrives. A
// group's data seqs stay contiguous and a cell's pieces are never split by parity, so the open
// groups are all closed at that point (the last one may be short).
void TilePacketizer::AddParity(uint16_t ratio, uint32_t tileFrame, uint32_t& nextSeq, bool last,
                               PacketizedTiles& out) {
  if (!FecRatioUsable(ratio)) return;
  const size_t g = FecGroupSize(ratio);
  const size_t m = FecParityCount(ratio);
  const size_t end = out.messages.size();
  const size_t open = end - groupStart_;
  if (open == 0 || (!last && open < g)) return;
  if (last && groupStart_ == 0 && !anyPiece_ && open < std::min<size_t>(g, 4)) return;

  for (size_t start = groupStart_; start < end; start += g) {
    const size_t k = std::min(g, end - start);
    if (k == 1 && !out.messages[start].piece) continue;
    AddGroupParity(start, k, m, tileFrame, nextSeq, out);
  }
  groupStart_ = out.messages.size();
}

void TilePacketizer::AddGroupParity(size_t start, size_t k, size_t m, uint32_t tileFrame, uint32_t& nextSeq,
                                    PacketizedTiles& out) {
  size_t largest = 0;
  for (size_t j = 0; j < k; ++j) largest = std::max(largest, out.messages[start + j].bytes.size() - kShardOffset);
  const size_t shardLength = ShardSizeFor(largest);
  data_.clear();
  for (size_t j = 0; j < k; ++j) data_.push_back(MakeTileDataShard(out.messages[start + j].bytes, shardLength));
  parity_.clear();
  if (!ReedSolomon::Encode(data_, shardLength, m, parity_)) return;

  TileFecGroup group;
  group.firstDataSeq = out.messages[start].seq;
  group.firstParitySeq = nextSeq;
  group.tileFrame = tileFrame;
  group.dataCount = static_cast<uint8_t>(k);
  group.parityCount = static_cast<uint8_t>(m);
  for (size_t i = 0; i < m; ++i) {
    const uint32_t seq = nextSeq++;
    TileBundleParity header{group.firstDataSeq, static_cast<uint8_t>(k), static_cast<uint8_t>(m),
                            static_cast<uint8_t>(i), parity_[i]};
    body_.clear();
    header.Serialize(body_);
    OutgoingMessage message;
    message.seq = seq;
    message.bytes = MakeTileBundleMessage(seq, tileFrame, TileBundleKind::Parity, body_.data(), body_.size());
    message.parity = true;
    out.messages.push_back(std::move(message));
  }
  out.groups.push_back(std::move(group));
}

}  // namespace quennix
