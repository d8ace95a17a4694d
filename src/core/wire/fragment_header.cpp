#include "core/wire/fragment_header.h"

#include "core/wire/byte_reader.h"

namespace quennix {

void FragmentHeader::Serialize(Bytes& out) const {
  AppendU32(out, seq);
  AppendU32(out, frameNumber);
  AppendU16(out, index);
  AppendU16(out, count);
  AppendU8(out, flagsOrGroupSize);
}

bool ByteReader::ReadFragmentHeader(FragmentHeader& h) {
  if (!ReadU32(h.seq) || !ReadU32(h.frameNumber) || !ReadU16(h.index) || !ReadU16(h.count) ||
      !ReadU8(h.flagsOrGroupSize))
    return false;
  return h.count >= 1 && h.count <= FragmentHeader::kMaxCount && h.index < h.count;
}

void MakeFragmentMessage(Bytes& out, MessageType type, size_t bodyLength, const FragmentHeader& header) {
  out.clear();
  out.reserve(kFrameHeaderSize + FragmentHeader::kSize + bodyLength);
  AppendU8(out, static_cast<uint8_t>(type));
  AppendU32(out, static_cast<uint32_t>(bodyLength + FragmentHeader::kSize));
  header.Serialize(out);
}

Bytes MakeFragmentMessage(MessageType type, size_t bodyLength, const FragmentHeader& header) {
  Bytes out;
  MakeFragmentMessage(out, type, bodyLength, header);
  return out;
}

}  // namespace quennix
