#pragma once
// TransportFeedback (message type 9): which sequenced messages arrived and when, in the viewer's
// clock. Payload: u32 base, u16 count, u16 n, u64 reference time, ceil(count / 8) bytes of arrival
// bits (least significant first), n i16 deltas in 250-microsecond units.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wire/byte_writer.h"

namespace quennix {

inline constexpr size_t kFeedbackFixedBytes = 16;
inline constexpr uint32_t kFeedbackMaxCount = 4096;
inline constexpr int64_t kFeedbackDeltaUnitMicros = 250;
// Arrival times are microseconds of the viewer's clock; a reference time beyond this (146,000
// years) is no clock reading, and the reader's signed arithmetic on it could overflow.
inline constexpr uint64_t kFeedbackMaxReferenceTime = uint64_t{1} << 62;

struct TransportFeedback {
  uint32_t base = 0;              // first sequence number covered
  std::vector<bool> arrived;      // bit i: base + i arrived
  uint64_t referenceTime = 0;     // arrival time of the first arrived message
  std::vector<int16_t> deltas;    // one per arrived message in sequence order, the first 0
};

// A count above 4096 is written as 4096 (with the arrivals and deltas of those numbers only).
Bytes SerializeTransportFeedback(const TransportFeedback& feedback);

// False for a payload shorter than 16 bytes, a count above 4096, n above count, a size other than
// exactly 16 + ceil(count / 8) + 2n, a number of set bits other than n, or a reference time
// above kFeedbackMaxReferenceTime.
bool ParseTransportFeedback(const uint8_t* payload, size_t size, TransportFeedback& out);

}  // namespace quennix
