#pragma once
// The screen moves of the most recently released tile frames, so that a tile arriving after its
// frame can be judged: it may be painted only when no later move could have touched its rectangle.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/wire/move_rect.h"

namespace quennix {

class MoveHistory {
 public:
  static constexpr size_t kMaxEntries = 64;

  // Remembers the moves of a released frame; frames without moves leave no entry.
  void Record(uint32_t frameNumber, const std::vector<MoveRect>& moves);

  // Whether a late tile of frameNumber covering [x, x + w) x [y, y + h) may be painted now.
  bool IsLateTileSafe(uint32_t frameNumber, uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;

  // The frame number of the newest entry that has been forgotten; 0 while none has.
  uint32_t Floor() const { return floor_; }
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t frameNumber;
    std::vector<MoveRect> moves;
  };
  std::deque<Entry> entries_;
  uint32_t floor_ = 0;
  bool forgotten_ = false;
};

}  // namespace quennix
