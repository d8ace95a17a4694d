#include "host/video/video_fragmenter.h"

#include <algorithm>

#include "core/wire/fragment_header.h"
#include "core/wire/video_messages.h"

namespace quennix {

void FragmentVideoFrame(const Bytes& unit, uint32_t frameNumber, uint8_t flags, uint32_t firstSeq,
                        std::vector<std::shared_ptr<Bytes>>& out, BufferPool& pool) {
  out.clear();
  if (unit.empty()) return;
  // Rounds up, so a last partial slice still gets a fragment: with 1078 data bytes each, 2500
  // bytes give 3 fragments of 1078, 1078 and 344.
  const size_t count = (unit.size() + kVideoFragmentData - 1) / kVideoFragmentData;
  // The cap also keeps the index and count within their 16-bit header fields.
  if (count > kMaxVideoFragments) return;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * kVideoFragmentData;
    const size_t length = std::min(kVideoFragmentData, unit.size() - offset);
    auto message = std::make_shared<Bytes>(pool.Acquire(0));
    const FragmentHeader header{firstSeq + static_cast<uint32_t>(i), frameNumber, static_cast<uint16_t>(i),
                                static_cast<uint16_t>(count), flags};
    MakeFragmentMessage(*message, MessageType::VideoFragment, length, header);
    message->insert(message->end(), unit.begin() + static_cast<ptrdiff_t>(offset),
                    unit.begin() + static_cast<ptrdiff_t>(offset + length));
    out.push_back(std::move(message));
  }
}

}  // namespace quennix
