#pragma once
// The "video" data channel as the send components see it. The session adapts its channel (which
// may be missing or closed at any time); both calls are made under the session's send mutex.
#include <cstddef>
#include <cstdint>

namespace quennix {

class VideoChannelPort {
 public:
  virtual ~VideoChannelPort() = default;
  // False when there is no "video" channel or it is not open.
  virtual bool IsOpen() = 0;
  // True when the channel took the whole message. May throw; callers count that as not sent.
  virtual bool Send(const uint8_t* data, size_t size) = 0;
};

}  // namespace quennix
