/*
 * Writes and reads the message that opens a data channel: a fixed 12-byte header with big-endian
 * numbers, then the label and protocol bytes without terminators. Encoder and parser use the same
 * offsets, so a layout change must touch both.
 */
#include "rtc/impl/dcep.h"

namespace quennix::rtc::impl {
namespace {

// High byte first: 0x1234 is appended as 0x12, 0x34.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t{Get16(p)} << 16 | Get16(p + 2); }

}  // namespace

std::vector<uint8_t> EncodeDcepOpen(const DcepOpen& open) {
  std::vector<uint8_t> out;
  out.reserve(12 + open.label.size() + open.protocol.size());
  out.push_back(kDcepOpen);
  out.push_back(open.channelType);
  Put16(out, open.priority);
  Put32(out, open.reliability);
  Put16(out, static_cast<uint16_t>(open.label.size()));
  Put16(out, static_cast<uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

std::optional<DcepOpen> ParseDcepOpen(const uint8_t* data, size_t size) {
  // The size test comes first and covers every fixed-offset read below.
  if (size < 12 || data[0] != kDcepOpen) return std::nullopt;
  DcepOpen open;
  open.channelType = data[1];
  // With the unordered bit masked off, 0x81 gives kind 1 and passes; 0x03 is refused.
  const uint8_t kind = open.channelType & static_cast<uint8_t>(~kChannelUnorderedBit);
  if (kind > kChannelLifetime) return std::nullopt;
  open.priority = Get16(data + 2);
  open.reliability = Get32(data + 4);
  const size_t labelLength = Get16(data + 8);
  const size_t protocolLength = Get16(data + 10);
  // A 5-byte label and no protocol need 17 bytes; extra bytes after them are ignored.
  if (size < 12 + labelLength + protocolLength) return std::nullopt;
  open.label.assign(reinterpret_cast<const char*>(data + 12), labelLength);
  open.protocol.assign(reinterpret_cast<const char*>(data + 12 + labelLength), protocolLength);
  return open;
}

}  // namespace quennix::rtc::impl
