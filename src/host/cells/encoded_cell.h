#pragma once
// One encoded cell, ready to be packed into a message: the tile header fields (the sequence number
// is filled in by the packetizer), the payload, and the cell's id and content hash.
#include <cstdint>
#include <vector>

#include "core/wire/tile_messages.h"

namespace quennix {

struct EncodedCell {
  TileHeader header;  // tileFrame = the encoder's batch number; mode = the CellMode
  std::vector<uint8_t> payload;
  uint32_t cellId = 0;
  uint64_t cellHash = 0;
};

}  // namespace quennix
