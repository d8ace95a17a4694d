#include "core/wire/video_frame_header.h"

#include "core/wire/byte_reader.h"
#include "core/wire/fragment_header.h"

namespace quennix {

bool VideoFrameHeader::Serialize(Bytes& out, uint8_t fragmentFlags) const {
  if (mask.size() > UINT16_MAX) return false;
  AppendU64(out, captureTime);
  AppendU32(out, tileFrameStamp);
  AppendU16(out, width);
  AppendU16(out, height);
  AppendU16(out, static_cast<uint16_t>(mask.size()));
  AppendBytes(out, mask);
  if (fragmentFlags & FragmentHeader::kLtrRecovery) AppendU32(out, ltrReference);
  return true;
}

std::optional<VideoUnit> ReadVideoUnit(std::span<const uint8_t> unit, uint8_t fragmentFlags) {
  ByteReader r(unit);
  VideoUnit v;
  VideoFrameHeader& h = v.header;
  uint16_t n = 0;
  std::span<const uint8_t> mask;
  if (!r.ReadU64(h.captureTime) || !r.ReadU32(h.tileFrameStamp) || !r.ReadU16(h.width) || !r.ReadU16(h.height) ||
      !r.ReadU16(n) || !r.ReadBytes(n, mask))
    return std::nullopt;
  if ((fragmentFlags & FragmentHeader::kLtrRecovery) && !r.ReadU32(h.ltrReference)) return std::nullopt;
  if (r.Remaining() == 0) return std::nullopt;
  h.mask.assign(mask.begin(), mask.end());
  v.accessUnit = unit.subspan(unit.size() - r.Remaining());
  return v;
}

}  // namespace quennix
