#pragma once
// A moved screen rectangle in pixels of the remote desktop, carried in frame headers.
#include <cstdint>

#include "core/wire/byte_reader.h"
#include "core/wire/byte_writer.h"

namespace quennix {

struct MoveRect {
  static constexpr size_t kSize = 12;
  uint16_t srcX = 0, srcY = 0, dstX = 0, dstY = 0, width = 0, height = 0;

  void Serialize(Bytes& out) const {
    for (uint16_t v : {srcX, srcY, dstX, dstY, width, height}) AppendU16(out, v);
  }
  static bool Read(ByteReader& r, MoveRect& m) {
    return r.ReadU16(m.srcX) && r.ReadU16(m.srcY) && r.ReadU16(m.dstX) && r.ReadU16(m.dstY) && r.ReadU16(m.width) &&
           r.ReadU16(m.height);
  }
  bool operator==(const MoveRect&) const = default;
};

}  // namespace quennix
