#pragma once
#include <cstdint>

namespace quennix {

struct ViewerCoreStats {
  uint64_t tilesAccepted = 0;       // tiles added to a frame or applied late
  uint64_t tilesDecoded = 0;        // decode attempts, cache hits included
  uint64_t decodeMicros = 0;        // time spent decoding tiles
  uint64_t lateUsed = 0;            // late tiles applied plus late headers accepted
  uint64_t lateDropped = 0;         // late tiles and late headers refused
  uint64_t videoUnits = 0;          // units handed to the decoder
  uint64_t videoFramesDecoded = 0;  // decoded frames reported back
  uint64_t keyframeRequests = 0;    // KeyframeRequest messages sent
  uint64_t fecRebuiltTotal = 0;     // bundles plus video fragments rebuilt from parity
  uint64_t fecRebuiltVideo = 0;     // video fragments rebuilt from parity
  uint64_t smoothedRttUs = 0;
  uint64_t lastRttUs = 0;
  int64_t clockOffsetUs = 0;  // viewer time = host time + offset
};

}  // namespace quennix
