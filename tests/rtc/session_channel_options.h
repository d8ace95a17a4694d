#pragma once
// The reliability of the sessions' "video" and "pointer" channels, for tests and benchmarks that
// open the same three channels the host does.
#include <chrono>

#include "rtc/data_channel.h"

namespace quennix::rtc {

inline DataChannelInit VideoChannelInit() {
  DataChannelInit init;
  init.ordered = false;
  init.maxPacketLifeTime = std::chrono::milliseconds(150);
  return init;
}

inline DataChannelInit PointerChannelInit() {
  DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  return init;
}

}  // namespace quennix::rtc
