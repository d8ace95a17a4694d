#pragma once
// Stands in for the "video" data channel in the send components' tests: records every message it
// takes and can be closed, made to refuse, or made to throw after a number of messages. (The
// components' own tests need to fail a send at an exact message; the two-process session test
// runs them over a real channel.)
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/wire/byte_writer.h"
#include "host/sending/video_channel_port.h"

namespace quennix::test {

class FakeVideoChannelForTest : public VideoChannelPort {
 public:
  bool open = true;
  bool throwOnFailure = false;
  size_t acceptLimit = std::numeric_limits<size_t>::max();  // messages taken before sends fail
  std::vector<Bytes> sent;

  bool IsOpen() override { return open; }
  bool Send(const uint8_t* data, size_t size) override {
    if (sent.size() >= acceptLimit) {
      if (throwOnFailure) throw std::runtime_error("channel failed");
      return false;
    }
    sent.emplace_back(data, data + size);
    return true;
  }
};

}  // namespace quennix::test
