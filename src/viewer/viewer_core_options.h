#pragma once
#include <cstdint>
#include <functional>

namespace quennix {

struct ViewerCoreOptions {
  uint32_t caps = 0xFF;             // capability bits of the viewer's Hello
  bool lateTiles = true;            // late tiles and late headers may be used
  bool reorderHold = true;          // transport feedback waits briefly for reordered arrivals
  uint64_t gapTimeoutUs = 25000;    // how long an incomplete tile frame holds back later ones
  std::function<uint64_t()> clock;  // steady microseconds; only times tile decoding
  // The largest desktop this viewer can hold: a Hello with a side above maxDesktopSide (the
  // renderer's largest texture) or a picture above maxDesktopBytes (4 bytes a pixel) is refused
  // through desktopTooLarge. 0 sets no limit.
  uint32_t maxDesktopSide = 0;
  uint64_t maxDesktopBytes = 0;
};

}  // namespace quennix
