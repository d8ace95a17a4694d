// Tile bundles: whole cells, pieces of large cells and Reed-Solomon parity over groups of bundles.
// A bundle whose cells cannot be used stays unacknowledged and withholds the acknowledgement of
// the rest of its parity group, so the host does not count on the parity to cover it.
#include "core/wire/tile_messages.h"
#include "viewer/viewer_core.h"

namespace quennix {

void ViewerCore::HandleTileBundle(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto bundle = ReadTileBundle(payload);
  if (!bundle || grid_.CellCount() == 0) return;
  const uint32_t seq = bundle->header.seq;
  const uint32_t frameNumber = bundle->header.tileFrame;
  const auto kind = bundle->header.kind;
  if (kind == TileBundleKind::Padding) {
    OnFrameDataReceived(seq, nowUs);
    return;
  }
  if (kind == TileBundleKind::Parity) {
    HandleTileParity(seq, frameNumber, bundle->body, nowUs);
    return;
  }
  if (bundles_.HasBundle(seq)) {
    // A duplicate, or a bundle already rebuilt: no decoding again, and an unusable one stays
    // unacknowledged however often it comes.
    if (bundles_.IsUnusable(seq)) return;
  } else {
    const int r = DecodeTileBundle(seq, frameNumber, static_cast<uint8_t>(kind), bundle->body, nowUs);
    if (r == kMalformed) return;
    if (r == kNotUsable) bundles_.MarkUnusable(seq);
    // The stored bytes are what a data shard of this bundle carries: the kind byte and the body.
    bundles_.Store(seq, frameNumber, payload.subspan(8));
    std::vector<RebuiltBundle> rebuilt;
    if (TileParityGroup* group = bundles_.FindParityGroup(seq)) bundles_.Rebuild(*group, rebuilt);
    DecodeRebuilt(rebuilt, nowUs);
    if (r == kNotUsable) return;
  }
  const TileParityGroup* group = bundles_.FindParityGroup(seq);
  if (group == nullptr || !bundles_.GroupHasUnusable(group->firstSeq, group->groupSize))
    OnFrameDataReceived(seq, nowUs);
}

void ViewerCore::HandleTileParity(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs) {
  const auto parity = ParseTileBundleParity(body);
  if (!parity) return;
  TileParityGroup& group = bundles_.AddParity(frameNumber, *parity);
  std::vector<RebuiltBundle> rebuilt;
  bundles_.Rebuild(group, rebuilt);
  bundles_.CapGroups();  // may drop this very group: nothing below uses it
  DecodeRebuilt(rebuilt, nowUs);
  if (!bundles_.GroupHasUnusable(parity->firstSeq, parity->groupSize)) OnFrameDataReceived(seq, nowUs);
}

void ViewerCore::DecodeRebuilt(std::vector<RebuiltBundle>& rebuilt, uint64_t nowUs) {
  // Rebuilt bundles are never acknowledged under their own numbers: the host learns of them
  // through the acknowledged messages of their group.
  for (const RebuiltBundle& b : rebuilt) {
    if (DecodeTileBundle(b.seq, b.frameNumber, b.kind, b.body, nowUs) != kUsed) bundles_.MarkUnusable(b.seq);
  }
}

int ViewerCore::DecodeTileBundle(uint32_t seq, uint32_t frameNumber, uint8_t kind, std::span<const uint8_t> body,
                                 uint64_t nowUs) {
  if (kind == static_cast<uint8_t>(TileBundleKind::Cells)) return DecodeCellsBundle(seq, frameNumber, body, nowUs);
  if (kind == static_cast<uint8_t>(TileBundleKind::Piece)) return DecodePieceBundle(seq, frameNumber, body, nowUs);
  return kMalformed;
}

int ViewerCore::DecodeCellsBundle(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs) {
  const auto entries = ParseTileBundleBody(body);
  if (!entries) return kMalformed;
  const uint64_t cellCount = grid_.CellCount();
  for (const TileBundleEntry& e : *entries) {
    if (e.cellId >= cellCount) return kMalformed;
  }
  std::vector<Tile> tiles;
  tiles.reserve(entries->size());
  for (const TileBundleEntry& e : *entries) {
    auto tile = DecodeTile(e.cellId, e.mode, e.flags, e.slot, seq, e.payload);
    if (tile) tiles.push_back(std::move(*tile));
  }
  const bool allDecoded = tiles.size() == entries->size();
  const bool submitted = tiles.empty() || SubmitTiles(frameNumber, tiles, nowUs);
  return allDecoded && submitted ? kUsed : kNotUsable;
}

int ViewerCore::DecodePieceBundle(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs) {
  const auto piece = ParseTileBundlePiece(body, static_cast<uint32_t>(grid_.CellCount()));
  if (!piece) return kMalformed;
  if (sequencer_.IsLate(frameNumber) && IsLateTileRefused(frameNumber, CellRectOf(piece->cellId))) {
    ++stats_.lateDropped;
    return kNotUsable;
  }
  JoinedCell cell;
  switch (chunks_.Add(seq, frameNumber, *piece, nowUs, cell)) {
    case TileChunkMap::Result::Mismatch:
      return kMalformed;
    case TileChunkMap::Result::Stored:
    case TileChunkMap::Result::Duplicate:
      return kUsed;
    case TileChunkMap::Result::Complete:
      break;
  }
  // The tag of a pieced cell is the sequence number of its first piece.
  auto tile = DecodeTile(cell.cellId, cell.mode, cell.flags, cell.slot, cell.firstSeq, cell.payload);
  if (!tile) return kNotUsable;
  std::vector<Tile> tiles;
  tiles.push_back(std::move(*tile));
  return SubmitTiles(frameNumber, tiles, nowUs) ? kUsed : kNotUsable;
}

}  // namespace quennix
