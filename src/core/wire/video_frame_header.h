#pragma once
// The header at the start of every video unit (the bytes the fragments of one frame carry): when
// the frame was captured, the last tile frame before it, the picture size, which cells it covers,
// and for a recovery frame the long-term reference it was predicted from.
#include <cstdint>
#include <optional>
#include <span>

#include "core/wire/byte_writer.h"

namespace quennix {

struct VideoFrameHeader {
  static constexpr size_t kFixedSize = 18;

  uint64_t captureTime = 0;  // host NowMicros
  uint32_t tileFrameStamp = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  Bytes mask;  // EncodeCellBitmap of the covered cells
  uint32_t ltrReference = 0;  // only with FragmentHeader::kLtrRecovery in the fragment flags

  // Appends the header; the reference is written only when fragmentFlags has the recovery bit.
  // Returns false and appends nothing when the mask is longer than its u16 length field holds.
  bool Serialize(Bytes& out, uint8_t fragmentFlags) const;

  bool operator==(const VideoFrameHeader&) const = default;
};

struct VideoUnit {
  VideoFrameHeader header;
  std::span<const uint8_t> accessUnit;  // H.264, Annex B
};

// Every header field present, the reference present when flagged, and at least one H.264 byte.
// The mask is returned as bytes; the caller decodes it against its own grid (DecodeCellBitmap).
std::optional<VideoUnit> ReadVideoUnit(std::span<const uint8_t> unit, uint8_t fragmentFlags);

}  // namespace quennix
