#pragma once
// Parity messages for the fragments of one video frame: one VideoXorParity per group, or a number
// of VideoFecParity (Reed-Solomon) messages per group. Both take the complete framed VideoFragment
// messages of the frame in index order and number their output with consecutive transport
// sequence numbers from firstParitySeq (the caller reserves that range).
#include <cstdint>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"

namespace quennix {

// Nothing for a group size outside 1..32, no fragments, an unreadable first header, or any
// message shorter than a fragment header (then the frame gets no parity at all).
void BuildXorFecPackets(std::span<const std::span<const uint8_t>> fragments, uint32_t groupSize,
                        uint32_t firstParitySeq, std::vector<Bytes>& out);

// Nothing unless the group size is at least 1, the parity count 1..4 and their sum below 256,
// there are fragments and the first header reads; a short message discards everything.
void BuildReedSolomonFecPackets(std::span<const std::span<const uint8_t>> fragments,
                                uint32_t groupSize, uint32_t parityCount, uint32_t firstParitySeq,
                                std::vector<Bytes>& out);

}  // namespace quennix
