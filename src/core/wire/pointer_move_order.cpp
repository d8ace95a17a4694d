#include "core/wire/pointer_move_order.h"

namespace quennix {

bool PointerMoveOrder::Admit(uint32_t seq) {
  constexpr uint64_t kApplied = uint64_t{1} << 32;
  uint64_t current = last_.load(std::memory_order_relaxed);
  for (;;) {
    if (current & kApplied) {
      const auto diff = static_cast<int32_t>(seq - static_cast<uint32_t>(current));
      if (diff <= 0) return false;
    }
    if (last_.compare_exchange_weak(current, kApplied | seq, std::memory_order_acq_rel)) return true;
  }
}

}  // namespace quennix
