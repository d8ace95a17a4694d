#pragma once
// The tile bundles received or rebuilt so far and the Reed-Solomon parity over groups of them, so
// that a lost bundle can be rebuilt once enough of its group has arrived, and so that a group that
// holds an unusable bundle is known (its messages then stay unacknowledged).
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/tile_messages.h"

namespace quennix {

// A bundle rebuilt from parity, to be decoded under its own sequence number.
struct RebuiltBundle {
  uint32_t seq = 0;
  uint32_t frameNumber = 0;
  uint8_t kind = 0;  // 0 cells, 1 piece
  Bytes body;
};

struct TileParityGroup {
  uint32_t firstSeq = 0;
  uint32_t frameNumber = 0;
  uint8_t groupSize = 0;      // data messages, 1..32
  uint64_t shardLength = 0;   // bytes of every shard
  std::vector<Bytes> parity;  // one per parity index, empty while not received
  std::vector<bool> rebuilt;  // data positions already rebuilt
};

class TileBundleStore {
 public:
  static constexpr size_t kMaxBundles = 2048;
  static constexpr size_t kMaxGroups = 256;

  bool HasBundle(uint32_t seq) const;
  bool IsUnusable(uint32_t seq) const;
  // Creates the entry when needed; an unusable bundle needs no bytes.
  void MarkUnusable(uint32_t seq);
  // bytes: the kind byte and the body, exactly what a data shard carries. Keeps the unusable flag.
  void Store(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> bytes);

  // The group whose data range holds seq, or null.
  TileParityGroup* FindParityGroup(uint32_t seq);
  bool GroupHasUnusable(uint32_t firstSeq, uint32_t groupSize) const;

  // Files one parity shard, starting the group afresh when it is new or its shape changed.
  TileParityGroup& AddParity(uint32_t frameNumber, const TileBundleParity& parity);
  // Drops the oldest groups beyond the cap (by sequence number, across its wrap).
  void CapGroups();

  // Rebuilds every erased position of the group that the parity covers; impossible shards mark
  // their bundle unusable instead of inventing cells.
  void Rebuild(TileParityGroup& group, std::vector<RebuiltBundle>& out);

  uint64_t RebuiltCount() const { return rebuiltCount_; }
  size_t BundleCount() const { return bundles_.size(); }
  size_t GroupCount() const { return groups_.size(); }

 private:
  struct StoredBundle {
    uint32_t frameNumber = 0;
    Bytes bytes;
    bool unusable = false;
  };
  void CapBundles();
  void NoteBundle(uint32_t seq);

  std::map<uint32_t, StoredBundle> bundles_;
  std::map<uint32_t, TileParityGroup> groups_;
  uint64_t rebuiltCount_ = 0;
  uint32_t newestBundle_ = 0;  // the stores drop their oldest entries first
  uint32_t newestGroup_ = 0;
};

}  // namespace quennix
