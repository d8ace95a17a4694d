#pragma once
// The tile parity groups still waiting for results, oldest first, at most 256. The capture loop
// appends a pass's groups once all its messages went out (Store); once per pass the loss handling
// counts the transport results into them (CountResults), forgives a lost cell whose message the
// viewer can rebuild from parity (Rebuildable) and drops the groups whose results are all known
// (RemoveSettled). Capture thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "core/feedback/packet_result.h"
#include "host/sending/tile_fec_group.h"

namespace quennix {

class TileFecGroupList {
 public:
  static constexpr size_t kMaxGroups = 256;
  // A group more than this many tile frames old no longer counts as rebuilt: a newer frame may
  // have moved content over its cells.
  static constexpr uint32_t kMaxFrameAge = 32;

  // Stores the group with all result flags clear and both counters 0; keeps the newest 256.
  void Store(TileFecGroup group);
  // Each result counts once in the first (oldest) group whose data or parity range holds it.
  void CountResults(std::span<const PacketResult> results);
  // Whether the viewer can rebuild the message carrierSeq: its group received at least as many
  // messages as it has data messages, starts after the newest FrameHeader that carried moves, and
  // is fewer than 32 tile frames behind currentTileFrame.
  bool Rebuildable(uint32_t carrierSeq, std::optional<uint32_t> newestMoveSeq, uint32_t currentTileFrame) const;
  void RemoveSettled();
  void Clear() { groups_.clear(); }

  bool empty() const { return groups_.empty(); }
  size_t size() const { return groups_.size(); }
  const std::deque<TileFecGroup>& groups() const { return groups_; }

 private:
  std::deque<TileFecGroup> groups_;
};

}  // namespace quennix
