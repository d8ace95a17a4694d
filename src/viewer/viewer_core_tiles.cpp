// Tiles: decoding one cell, handing cells to the frame sequencer or painting late ones, and
// applying released frames to the canvas and the cell grid.
#include <algorithm>
#include <string>

#include "core/pavix/pavix_cache_reference.h"
#include "core/wire/tile_messages.h"
#include "viewer/viewer_core.h"

namespace quennix {

// A tile that fails to parse, is refused as late or cannot be decoded returns before
// OnFrameDataReceived, so its sequence number is not recorded as an arrival here.
void ViewerCore::HandleTile(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto tile = ReadTile(payload, cols_ * rows_);  // 0 cells until a Hello: every tile dropped
  if (!tile) return;
  const TileHeader& h = tile->header;
  // Judged before decoding, so a refused late tile costs nothing.
  if (sequencer_.IsLate(h.tileFrame) && IsLateTileRefused(h.tileFrame, CellRectOf(h.cellId))) {
    ++stats_.lateDropped;
    return;
  }
  auto decoded = DecodeTile(h.cellId, h.mode, h.flags, h.slot, h.seq, tile->payload);
  if (!decoded) return;
  std::vector<Tile> tiles;
  tiles.push_back(std::move(*decoded));
  if (SubmitTiles(h.tileFrame, tiles, nowUs)) OnFrameDataReceived(h.seq, nowUs);
}

// Cells are 64 pixels square, numbered row by row, and cut off at the right and bottom edges. With
// cols_ 30 and a 1920x1080 desktop, cell 509 is column 29 of row 16: x 1856, y 1024, 64 wide but
// only 56 high. cols_ must not be 0 here.
CellRect ViewerCore::CellRectOf(uint32_t cell) const {
  CellRect r;
  r.x = (cell % cols_) * 64;
  r.y = (cell / cols_) * 64;
  r.w = std::min<uint32_t>(64, width_ - r.x);
  r.h = std::min<uint32_t>(64, height_ - r.y);
  return r;
}

bool ViewerCore::IsLateTileRefused(uint32_t frameNumber, const CellRect& rect) const {
  return !options_.lateTiles || !sequencer_.IsLateTileSafe(frameNumber, rect.x, rect.y, rect.w, rect.h);
}

// The pixel buffer comes from pool_ and has one owner at a time: on success it leaves with the
// returned tile, on failure it goes back to the pool here.
std::optional<ViewerCore::Tile> ViewerCore::DecodeTile(uint32_t cell, uint8_t mode, uint8_t flags, uint16_t slot,
                                                       uint32_t carrierSeq, std::span<const uint8_t> payload) {
  Tile tile;
  tile.rect = CellRectOf(cell);
  const uint32_t w = tile.rect.w, h = tile.rect.h;
  tile.pixels = pool_.Acquire(size_t{w} * h * 4);
  const uint64_t start = options_.clock ? options_.clock() : 0;
  bool ok = false;
  if (mode == static_cast<uint8_t>(CellMode::CacheRef)) {
    uint16_t refSlot = 0, tag = 0;
    if (ParseCacheReference(payload.data(), payload.size(), refSlot, tag)) {
      const std::vector<uint8_t>* cached = cache_.Lookup(refSlot, tag, w, h);
      if (cached != nullptr && cached->size() == tile.pixels.size()) {
        std::copy(cached->begin(), cached->end(), tile.pixels.begin());
        ok = true;
      }
    }
  } else {
    ok = decoder_.DecodeCell(mode, payload, static_cast<int>(w), static_cast<int>(h), tile.pixels);
    // The tag is the carrier's sequence number, which the host's mirror of this cache also knows.
    if (ok && (flags & TileHeader::kStoreInCache))
      cache_.Store(slot, static_cast<uint16_t>(carrierSeq), w, h, tile.pixels);
  }
  ++stats_.tilesDecoded;
  if (options_.clock) stats_.decodeMicros += options_.clock() - start;
  if (ok) return tile;
  pool_.Release(std::move(tile.pixels));
  Log("Tile for cell " + std::to_string(cell) + " could not be used (codec " + std::to_string(mode) +
      "); the host will re-send it.");
  return std::nullopt;
}

// Every buffer in tiles is either moved into a waiting frame or given back to the pool before this
// returns. The result is false if even one tile was refused, and HandleTile then skips
// OnFrameDataReceived.
bool ViewerCore::SubmitTiles(uint32_t frameNumber, std::vector<Tile>& tiles, uint64_t nowUs) {
  bool refused = false;
  bool appliedLate = false;
  for (Tile& tile : tiles) {
    if (!sequencer_.IsLate(frameNumber)) {
      sequencer_.GetOrCreateFrame(frameNumber, nowUs).tiles.push_back(std::move(tile));
      tile.pixels = {};
      // Drain may release this very frame, which is why lateness is asked again for each tile of
      // the loop.
      sequencer_.Drain(nowUs);
      ++stats_.tilesAccepted;
    } else if (grid_.CellCount() != 0 && !IsLateTileRefused(frameNumber, tile.rect)) {
      appliedLate |= ApplyTile(frameNumber, tile);
      ++stats_.lateUsed;
      ++stats_.tilesAccepted;
    } else {
      ++stats_.lateDropped;
      refused = true;
    }
  }
  // One notice covers all late tiles of the call; 0 stands for no capture time, as a late tile
  // brings none.
  if (appliedLate) EmitCellMapAndFrameApplied(0);
  for (Tile& tile : tiles) {
    if (tile.pixels.capacity() != 0) pool_.Release(std::move(tile.pixels));
  }
  return !refused;
}

bool ViewerCore::ApplyTile(uint32_t frameNumber, const Tile& tile) {
  const CellRect& r = tile.rect;
  // The sums are taken in 64 bits so they cannot wrap. A rect outside the current desktop is
  // skipped before its cell number is worked out.
  if (uint64_t{r.x} + r.w > width_ || uint64_t{r.y} + r.h > height_) return false;
  const uint64_t cell = uint64_t{r.y >> 6} * cols_ + (r.x >> 6);
  if (!grid_.AcceptTile(cell, frameNumber)) return false;
  if (sink_.tile) sink_.tile(tile.pixels.data(), r);
  return true;
}

// Moves come first because they shift what is already on the canvas; run after the tiles, they
// would carry freshly painted pixels along. Buffers go back to the pool only once the tiles are
// painted.
void ViewerCore::ApplyFrame(Sequencer::Frame& frame) {
  if (frame.hasHeader) ApplyMoves(frame.header.moves);
  for (const Tile& tile : frame.tiles) ApplyTile(frame.frameNumber, tile);
  EmitCellMapAndFrameApplied(frame.hasHeader ? frame.header.captureTime : 0);
  for (Tile& tile : frame.tiles) pool_.Release(std::move(tile.pixels));
  frame.tiles.clear();
}

void ViewerCore::ApplyMoves(const std::vector<MoveRect>& moves) {
  if (!sink_.moveRect || moves.empty()) return;
  // A header whose moves do not all stay inside the desktop is not applied at all: applying only
  // some of a picture's moves would leave the canvas in a state the host never had.
  const auto inside = [&](const MoveRect& m) {
    return uint32_t{m.srcX} + m.width <= width_ && uint32_t{m.dstX} + m.width <= width_ &&
           uint32_t{m.srcY} + m.height <= height_ && uint32_t{m.dstY} + m.height <= height_;
  };
  if (!std::all_of(moves.begin(), moves.end(), inside)) return;
  for (const MoveRect& m : moves) sink_.moveRect(m);
}

void ViewerCore::EmitCellMapAndFrameApplied(uint64_t captureUs) {
  // The mask goes out before frameApplied, so a receiver that presents on that call already has
  // it.
  if (grid_.TakeChanged() && sink_.cellMap) sink_.cellMap(grid_.LosslessMask(), cols_, rows_);
  if (sink_.frameApplied) sink_.frameApplied(captureUs);
}

void ViewerCore::OnFrameDataReceived(uint32_t seq, uint64_t nowUs) {
  dataReceived_ = true;
  // Sequence 0 counts as data received but takes no part in transport feedback.
  if (seq == 0) return;
  arrivals_.OnArrival(seq, nowUs);
  SendTransportFeedback(nowUs);
}

}  // namespace quennix
