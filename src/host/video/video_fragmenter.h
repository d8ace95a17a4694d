#pragma once
// Cuts one video unit into framed VideoFragment messages of at most 1078 data bytes each, in
// buffers from the session's pool.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/wire/buffer_pool.h"
#include "core/wire/byte_writer.h"

namespace quennix {

inline constexpr size_t kMaxVideoFragments = 4096;

// Fills out (emptied first); nothing for an empty unit or one needing more than 4096 fragments.
void FragmentVideoFrame(const Bytes& unit, uint32_t frameNumber, uint8_t flags, uint32_t firstSeq,
                        std::vector<std::shared_ptr<Bytes>>& out, BufferPool& pool);

}  // namespace quennix
