#include "host/sending/tile_cost_model.h"

#include <algorithm>

namespace quennix {

bool TileCostModel::PreferVideo(uint32_t dirtyCells, uint64_t targetBps, uint64_t nowUs, bool videoEligible,
                                bool afterFullRefresh) {
  if (!videoEligible || dirtyCells == 0) return false;
  const double windowUs = afterFullRefresh ? 1000000.0 : 100000.0;
  const double bar = static_cast<double>(targetBps) * 0.125 * windowUs / 1000000.0;
  const bool tooBig = static_cast<double>(dirtyCells) * avgTileBytes > bar;
  const bool sticky = lastVideoChoiceUs != 0 && nowUs - lastVideoChoiceUs < kStickyUs && dirtyCells > 4;
  if (!tooBig && !sticky) return false;
  lastVideoChoiceUs = nowUs;
  return true;
}

bool SharpenSchedule::IsDue(uint64_t nowUs, int32_t maxFps, uint64_t lossyCount, double avgTileBytes,
                            uint64_t targetBps) const {
  if (count >= kIdle || lossyCount == 0) return false;
  const uint64_t settleUs = std::max<uint64_t>(60000, 1500000 / static_cast<uint64_t>(std::max(maxFps, 1)));
  if (nowUs - lastBigChangeUs < settleUs) return false;
  return static_cast<double>(lossyCount) * avgTileBytes > static_cast<double>(targetBps) * 0.125 * 100000.0 / 1000000.0;
}

}  // namespace quennix
