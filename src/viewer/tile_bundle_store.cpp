#include "viewer/tile_bundle_store.h"

#include <iterator>

#include "core/wire/fec_shard.h"
#include "core/fec/reed_solomon.h"
#include "core/feedback/sequence_number.h"

namespace quennix {
namespace {

// Sequence numbers wrap: the oldest key is the first one after the newest, going round the map.
template <class Map>
typename Map::iterator Oldest(Map& map, uint32_t newest) {
  // With keys 5 and 4294967290 and newest 5, this finds 4294967290, the older one across the wrap.
  // With keys 10 to 20 and newest 20 it reaches the end and falls back to 10.
  const auto it = map.upper_bound(newest);
  return it == map.end() ? map.begin() : it;
}

}  // namespace

bool TileBundleStore::HasBundle(uint32_t seq) const {
  const auto it = bundles_.find(seq);
  // An entry may exist just to carry the unusable flag, so its presence alone does not mean that
  // bytes are held.
  return it != bundles_.end() && !it->second.bytes.empty();
}

bool TileBundleStore::IsUnusable(uint32_t seq) const {
  const auto it = bundles_.find(seq);
  return it != bundles_.end() && it->second.unusable;
}

void TileBundleStore::CapBundles() {
  while (bundles_.size() > kMaxBundles) bundles_.erase(Oldest(bundles_, newestBundle_));
}

void TileBundleStore::NoteBundle(uint32_t seq) {
  // With an empty map the remembered number refers to nothing held, so seq replaces it without a
  // comparison.
  newestBundle_ = bundles_.empty() ? seq : SeqNewer(seq, newestBundle_);
}

void TileBundleStore::MarkUnusable(uint32_t seq) {
  NoteBundle(seq);
  bundles_[seq].unusable = true;
  CapBundles();
}

void TileBundleStore::Store(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> bytes) {
  NoteBundle(seq);
  StoredBundle& entry = bundles_[seq];
  entry.frameNumber = frameNumber;
  entry.bytes.assign(bytes.begin(), bytes.end());
  CapBundles();
}

TileParityGroup* TileBundleStore::FindParityGroup(uint32_t seq) {
  if (groups_.empty()) return nullptr;
  auto it = groups_.upper_bound(seq);
  // The group before seq; for a seq just past the wrap, a group that began just below it.
  it = it == groups_.begin() ? std::prev(groups_.end()) : std::prev(it);
  TileParityGroup& group = it->second;
  // The unsigned difference works across the wrap: firstSeq 4294967290 and seq 2 are 8 apart,
  // inside a group of 10. A seq below firstSeq gives a huge difference and fails.
  return seq - group.firstSeq < group.groupSize ? &group : nullptr;
}

bool TileBundleStore::GroupHasUnusable(uint32_t firstSeq, uint32_t groupSize) const {
  for (uint32_t i = 0; i < groupSize; ++i) {  // at most 32, and right across the wrap
    if (IsUnusable(firstSeq + i)) return true;
  }
  return false;
}

TileParityGroup& TileBundleStore::AddParity(uint32_t frameNumber, const TileBundleParity& parity) {
  // parityIndex must be below parityCount, as it indexes the vector unchecked. CapGroups can erase
  // the returned group if it is the oldest, so the reference must be used before that call.
  newestGroup_ = groups_.empty() ? parity.firstSeq : SeqNewer(parity.firstSeq, newestGroup_);
  TileParityGroup& group = groups_[parity.firstSeq];
  if (group.parity.empty() || group.groupSize != parity.groupSize || group.parity.size() != parity.parityCount ||
      group.shardLength != parity.shard.size()) {
    group.firstSeq = parity.firstSeq;
    group.frameNumber = frameNumber;
    group.groupSize = parity.groupSize;
    group.shardLength = parity.shard.size();
    group.parity.assign(parity.parityCount, Bytes());
    group.rebuilt.assign(parity.groupSize, false);
  }
  group.parity[parity.parityIndex].assign(parity.shard.begin(), parity.shard.end());
  return group;
}

void TileBundleStore::CapGroups() {
  while (groups_.size() > kMaxGroups) groups_.erase(Oldest(groups_, newestGroup_));
}

void TileBundleStore::Rebuild(TileParityGroup& group, std::vector<RebuiltBundle>& out) {
  if (group.groupSize == 0 || group.shardLength <= 2) return;
  std::vector<ReedSolomon::Shard> data(group.groupSize);
  std::vector<size_t> erased;
  for (size_t i = 0; i < group.groupSize; ++i) {
    const uint32_t seq = group.firstSeq + static_cast<uint32_t>(i);
    const auto it = bundles_.find(seq);
    if (it != bundles_.end() && !it->second.bytes.empty()) {
      data[i] = MakeLengthPrefixedShard(it->second.bytes, group.shardLength);
      if (data[i].empty()) return;  // longer than the shard: this parity cannot belong to it
    } else if (group.rebuilt[i]) {
      return;  // rebuilt once already and since forgotten or found impossible
    } else {
      erased.push_back(i);
    }
  }
  if (erased.empty()) return;
  // A failed decode leaves the rebuilt flags unset, so the group can be tried again when more of
  // it arrives.
  if (!ReedSolomon::Decode(data, group.parity, group.shardLength)) return;
  for (size_t d : erased) {
    // Set before the content is checked, so that a position with an impossible shard is not
    // decoded again.
    group.rebuilt[d] = true;
    const uint32_t seq = group.firstSeq + static_cast<uint32_t>(d);
    const auto content = ReadTileDataShard(data[d]);
    if (!content) {
      MarkUnusable(seq);
      continue;
    }
    // The stored bytes keep the kind byte, since the bundle may serve as a data shard later; the
    // output splits it from the body.
    Store(seq, group.frameNumber, *content);
    ++rebuiltCount_;
    out.push_back({seq, group.frameNumber, (*content)[0], Bytes(content->begin() + 1, content->end())});
  }
}

}  // namespace quennix
