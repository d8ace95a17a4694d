#pragma once
// The host's Hello: protocol version 3, the host's capabilities and the captured desktop size.
// Unsequenced; sent on "input" when that channel opens and after every desktop resize.
#include <cstdint>

#include "core/wire/byte_writer.h"

namespace quennix {

// The whole framed message (type 8, length 16, payload).
Bytes BuildHostHello(uint32_t capabilities, uint32_t width, uint32_t height);

}  // namespace quennix
