#include "viewer/tile_bundle_store.h"

#include "core/fec_shard.h"
#include "core/reed_solomon.h"

namespace quennix {

bool TileBundleStore::HasBundle(uint32_t seq) const {
  const auto it = bundles_.find(seq);
  return it != bundles_.end() && !it->second.bytes.empty();
}

bool TileBundleStore::IsUnusable(uint32_t seq) const {
  const auto it = bundles_.find(seq);
  return it != bundles_.end() && it->second.unusable;
}

void TileBundleStore::CapBundles() {
  while (bundles_.size() > kMaxBundles) bundles_.erase(bundles_.begin());
}

void TileBundleStore::MarkUnusable(uint32_t seq) {
  bundles_[seq].unusable = true;
  CapBundles();
}

void TileBundleStore::Store(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> bytes) {
  StoredBundle& entry = bundles_[seq];
  entry.frameNumber = frameNumber;
  entry.bytes.assign(bytes.begin(), bytes.end());
  CapBundles();
}

TileParityGroup* TileBundleStore::FindParityGroup(uint32_t seq) {
  auto it = groups_.upper_bound(seq);
  if (it == groups_.begin()) return nullptr;
  --it;
  TileParityGroup& group = it->second;
  return seq - group.firstSeq < group.groupSize ? &group : nullptr;
}

bool TileBundleStore::GroupHasUnusable(uint32_t firstSeq, uint32_t groupSize) const {
  for (auto it = bundles_.lower_bound(firstSeq); it != bundles_.end() && it->first - firstSeq < groupSize; ++it) {
    if (it->second.unusable) return true;
  }
  return false;
}

TileParityGroup& TileBundleStore::AddParity(uint32_t frameNumber, const TileBundleParity& parity) {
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
  while (groups_.size() > kMaxGroups) groups_.erase(groups_.begin());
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
  if (!ReedSolomon::Decode(data, group.parity, group.shardLength)) return;
  for (size_t d : erased) {
    group.rebuilt[d] = true;
    const uint32_t seq = group.firstSeq + static_cast<uint32_t>(d);
    const auto content = ReadTileDataShard(data[d]);
    if (!content) {
      MarkUnusable(seq);
      continue;
    }
    Store(seq, group.frameNumber, *content);
    ++rebuiltCount_;
    out.push_back({seq, group.frameNumber, (*content)[0], Bytes(content->begin() + 1, content->end())});
  }
}

}  // namespace quennix
