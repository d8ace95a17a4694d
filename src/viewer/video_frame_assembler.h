#pragma once
// Collects the fragments of each video frame, rebuilds lost ones from XOR or Reed-Solomon parity,
// and chooses which complete frames to hand on, and in which order: key and recovery frames at
// once, otherwise in order, and past a gap only after the next frame has waited 600 ms.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/fragment_header.h"

namespace quennix {

struct AssembledVideoFrame {
  uint32_t frameNumber = 0;
  uint8_t flags = 0;
  bool previousMissing = false;  // frames were skipped before this one
  Bytes unit;                    // every fragment joined in index order
};

class VideoFrameAssembler {
 public:
  static constexpr size_t kMaxFrames = 16;
  static constexpr uint64_t kOutOfOrderWaitUs = 600000;
  static constexpr size_t kMaxFragmentData = 1080;

  // Each returns false when the message was not used (not newer than the last emitted frame, a
  // fragment count that contradicts the frame's, a repeated fragment, an impossible size).
  bool AddDataFragment(const FragmentHeader& header, std::span<const uint8_t> data, uint64_t nowUs,
                       std::vector<AssembledVideoFrame>& out);
  bool AddXorParity(const FragmentHeader& header, uint16_t lengthXor, std::span<const uint8_t> parity, uint64_t nowUs,
                    std::vector<AssembledVideoFrame>& out);
  bool AddParityFragment(const FragmentHeader& header, uint8_t parityCount, uint8_t parityIndex,
                         std::span<const uint8_t> shard, uint64_t nowUs, std::vector<AssembledVideoFrame>& out);

  void EmitCompleteFrames(uint64_t nowUs, std::vector<AssembledVideoFrame>& out);

  // Frames dropped for the 16-frame cap since the last call. Such a drop breaks the reference
  // chain (it may remove the very frame that the in-order rule waits for), so the owner must
  // treat the stream as broken.
  uint64_t TakeCapDrops();

  uint64_t RebuiltCount() const { return rebuiltCount_; }
  size_t FrameCount() const { return frames_.size(); }
  bool EmittedAny() const { return emittedAny_; }
  uint32_t LastEmitted() const { return lastEmitted_; }

 private:
  struct XorGroup {
    uint8_t size = 0;
    uint16_t lengthXor = 0;
    Bytes parity;
  };
  struct FecGroup {
    uint8_t size = 0;
    uint64_t shardLength = 0;
    std::vector<Bytes> shards;  // one per parity index, empty while missing
  };
  struct Entry {
    std::vector<Bytes> fragments;  // empty while missing
    uint64_t received = 0;
    uint8_t flags = 0;
    uint64_t completedAtUs = 0;
    std::map<uint16_t, XorGroup> xorGroups;
    std::map<uint16_t, FecGroup> fecGroups;
    bool Complete() const { return !fragments.empty() && received == fragments.size(); }
  };

  bool IsNew(uint32_t frameNumber) const;
  // The frame's entry, created with count empty fragments; null when its count differs.
  Entry* EntryFor(const FragmentHeader& header);
  void Place(Entry& e, size_t index, Bytes data, uint64_t nowUs, bool rebuilt);
  void TryRecover(Entry& e, uint64_t nowUs);
  void RecoverXor(Entry& e, uint16_t start, const XorGroup& g, uint64_t nowUs);
  void RecoverFec(Entry& e, uint16_t start, const FecGroup& g, uint64_t nowUs);
  void Finish(uint32_t frameNumber, uint64_t nowUs, std::vector<AssembledVideoFrame>& out);
  void BuildVideoUnit(uint32_t frameNumber, std::vector<AssembledVideoFrame>& out);

  std::map<uint32_t, Entry> frames_;
  uint32_t lastEmitted_ = 0;
  bool emittedAny_ = false;
  uint64_t rebuiltCount_ = 0;
  uint64_t capDrops_ = 0;
};

}  // namespace quennix
