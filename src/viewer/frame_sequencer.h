#pragma once
// Collects the tiles and the header of each tile frame and releases whole frames strictly in
// frame-number order, so that moves and cells reach the canvas in capture order. A frame whose
// parts do not all arrive is released after a gap time-out; what comes after that is late.
// Frame numbers wrap after 2^32 frames: "after" means less than 2^31 ahead, and frames wait in
// the order of their distance from the last released one.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/wire/frame_header.h"
#include "core/feedback/sequence_number.h"
#include "viewer/move_history.h"

namespace quennix {

template <typename TileT>
class FrameSequencer {
 public:
  struct Frame {
    uint32_t frameNumber = 0;
    bool hasHeader = false;
    FrameHeader header;
    std::vector<TileT> tiles;  // in arrival order
    uint64_t firstSeenUs = 0;
  };
  using FrameReady = std::function<void(Frame&)>;

  FrameSequencer(FrameReady onFrameReady, uint64_t gapTimeoutUs)
      : onFrameReady_(std::move(onFrameReady)), gapTimeoutUs_(gapTimeoutUs), frames_(AfterLastDrained{&lastDrained_}) {}
  // The frame order refers to this object's lastDrained_.
  FrameSequencer(const FrameSequencer&) = delete;
  FrameSequencer& operator=(const FrameSequencer&) = delete;

  // Callers add only to frames that are not late.
  Frame& GetOrCreateFrame(uint32_t frameNumber, uint64_t nowUs) {
    auto [it, created] = frames_.try_emplace(frameNumber);
    if (created) {
      it->second.frameNumber = frameNumber;
      it->second.firstSeenUs = nowUs;
    }
    return it->second;
  }

  // A late header is ignored; a repeated one replaces the earlier copy.
  void SetHeader(const FrameHeader& header, uint64_t nowUs) {
    if (IsLate(header.tileFrame)) return;
    Frame& frame = GetOrCreateFrame(header.tileFrame, nowUs);
    frame.hasHeader = true;
    frame.header = header;
    Drain(nowUs);
  }

  void Drain(uint64_t nowUs) {
    while (!frames_.empty()) {
      auto it = frames_.begin();
      Frame& lowest = it->second;
      const bool complete = lowest.hasHeader && lowest.header.previousTileFrame == lastDrained_ &&
                            lowest.tiles.size() >= lowest.header.tileCount;
      const uint64_t waited = nowUs > lowest.firstSeenUs ? nowUs - lowest.firstSeenUs : 0;
      if (!complete && waited < gapTimeoutUs_) return;  // every later frame waits behind it
      lastDrained_ = it->first;
      if (lowest.hasHeader) moves_.Record(it->first, lowest.header.moves);
      // Out of the map before the call, so the callback sees a consistent sequencer.
      Frame frame = std::move(lowest);
      frames_.erase(it);
      onFrameReady_(frame);
    }
  }

  bool IsLate(uint32_t frameNumber) const { return !SeqAfter(frameNumber, lastDrained_); }

  bool IsLateTileSafe(uint32_t frameNumber, uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    return moves_.IsLateTileSafe(frameNumber, x, y, w, h);
  }

  uint32_t LastDrained() const { return lastDrained_; }
  uint32_t MoveFloor() const { return moves_.Floor(); }
  size_t PendingFrames() const { return frames_.size(); }

 private:
  // Every waiting frame lies after lastDrained, and lastDrained only moves to the first of them,
  // so ordering by the distance from it stays the same order while frames wait.
  struct AfterLastDrained {
    const uint32_t* lastDrained;
    bool operator()(uint32_t a, uint32_t b) const { return a - *lastDrained < b - *lastDrained; }
  };

  FrameReady onFrameReady_;
  uint64_t gapTimeoutUs_;
  uint32_t lastDrained_ = 0;
  std::map<uint32_t, Frame, AfterLastDrained> frames_;
  MoveHistory moves_;
};

}  // namespace quennix
