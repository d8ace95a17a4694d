#pragma once
// Splits a fuzzer input into framed messages: each record is a type byte, a byte of clock advance
// (milliseconds), a u16 payload length (little-endian) and the payload; the frame's length field
// always matches, so every input reaches the handler of its type. A short last record takes what
// is left.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quennix::test {

struct FuzzMessage {
  std::vector<uint8_t> frame;  // type byte, u32 length, payload
  uint32_t advanceMs = 0;
};

inline std::vector<FuzzMessage> SplitFuzzInput(const uint8_t* data, size_t size) {
  std::vector<FuzzMessage> out;
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t type = data[at];
    const uint32_t advance = data[at + 1];
    size_t length = data[at + 2] | size_t{data[at + 3]} << 8;
    at += 4;
    if (length > size - at) length = size - at;
    FuzzMessage m;
    m.advanceMs = advance;
    m.frame = {type, uint8_t(length), uint8_t(length >> 8), 0, 0};
    m.frame.insert(m.frame.end(), data + at, data + at + length);
    at += length;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace quennix::test
