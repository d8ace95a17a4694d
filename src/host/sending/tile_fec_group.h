#pragma once
// One Reed-Solomon parity group of tile messages: data messages firstDataSeq .. + dataCount - 1,
// parity messages firstParitySeq .. + parityCount - 1. The packetizer fills the first five fields;
// TileFecGroupList adds the per-message result flags and the two counters when it stores it.
#include <cstdint>
#include <vector>

namespace quennix {

struct TileFecGroup {
  uint32_t firstDataSeq = 0;
  uint32_t firstParitySeq = 0;
  uint32_t tileFrame = 0;
  uint8_t dataCount = 0;
  uint8_t parityCount = 0;
  // dataCount flags for the data messages, then parityCount for the parity messages.
  std::vector<bool> resultKnown;
  uint32_t resultsKnown = 0;
  uint32_t messagesReceived = 0;

  bool InData(uint32_t seq) const { return seq - firstDataSeq < dataCount; }
  bool InParity(uint32_t seq) const { return seq - firstParitySeq < parityCount; }
  bool Contains(uint32_t seq) const { return InData(seq) || InParity(seq); }
};

}  // namespace quennix
