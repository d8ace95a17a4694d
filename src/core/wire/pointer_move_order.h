#pragma once
// Keeps pointer moves from going backwards: the "pointer" channel is unordered and its messages may
// be handled on several library threads at once.
#include <atomic>
#include <cstdint>

namespace quennix {

class PointerMoveOrder {
 public:
  // True when no move was applied yet or seq is newer than the last applied one (32-bit difference
  // greater than 0); the decision and the update are one atomic step.
  bool Admit(uint32_t seq);

 private:
  // Bit 32: a move was applied; low 32 bits: its sequence number.
  std::atomic<uint64_t> last_{0};
};

}  // namespace quennix
