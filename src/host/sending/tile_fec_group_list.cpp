#include "host/sending/tile_fec_group_list.h"

#include <algorithm>

#include "core/feedback/sequence_number.h"

namespace quennix {

void TileFecGroupList::Store(TileFecGroup group) {
  group.resultKnown.assign(size_t{group.dataCount} + group.parityCount, false);
  group.resultsKnown = 0;
  group.messagesReceived = 0;
  groups_.push_back(std::move(group));
  while (groups_.size() > kMaxGroups) groups_.pop_front();
}

void TileFecGroupList::CountResults(std::span<const PacketResult> results) {
  for (const PacketResult& r : results) {
    for (TileFecGroup& g : groups_) {
      size_t flag = 0;
      if (g.InData(r.seq)) {
        flag = r.seq - g.firstDataSeq;
      } else if (g.InParity(r.seq)) {
        flag = size_t{g.dataCount} + (r.seq - g.firstParitySeq);
      } else {
        continue;
      }
      if (flag < g.resultKnown.size() && !g.resultKnown[flag]) {
        g.resultKnown[flag] = true;
        ++g.resultsKnown;
        if (r.received) ++g.messagesReceived;
      }
      break;
    }
  }
}

bool TileFecGroupList::Rebuildable(uint32_t carrierSeq, std::optional<uint32_t> newestMoveSeq,
                                   uint32_t currentTileFrame) const {
  for (const TileFecGroup& g : groups_) {
    if (!g.Contains(carrierSeq)) continue;
    if (g.messagesReceived >= g.dataCount && (!newestMoveSeq || SeqAfter(g.firstDataSeq, *newestMoveSeq)) &&
        currentTileFrame - g.tileFrame < kMaxFrameAge) {
      return true;
    }
  }
  return false;
}

void TileFecGroupList::RemoveSettled() {
  std::erase_if(groups_, [](const TileFecGroup& g) { return g.resultsKnown == size_t{g.dataCount} + g.parityCount; });
}

}  // namespace quennix
