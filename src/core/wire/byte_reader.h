#pragma once
// A bounded little-endian read cursor over one received payload. A failed read means the whole
// message is invalid: the caller drops it and does not use the reader again.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quennix {

struct FragmentHeader;

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : cursor_(data), end_(data + size) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool ReadU8(uint8_t& v) { return ReadLe(v); }
  bool ReadU16(uint16_t& v) { return ReadLe(v); }
  bool ReadU32(uint32_t& v) { return ReadLe(v); }
  bool ReadU64(uint64_t& v) { return ReadLe(v); }
  bool ReadI16(int16_t& v) { return ReadLe(v); }
  bool ReadI32(int32_t& v) { return ReadLe(v); }
  // The 13-byte video fragment header; fails unless its count is 1..4096 and its index below count.
  bool ReadFragmentHeader(FragmentHeader& h);

  // Takes n bytes as a view into the payload.
  bool ReadBytes(size_t n, std::span<const uint8_t>& out) {
    if (Remaining() < n) return false;
    out = {cursor_, n};
    cursor_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (Remaining() < n) return false;
    cursor_ += n;
    return true;
  }

  size_t Remaining() const { return static_cast<size_t>(end_ - cursor_); }
  const uint8_t* Cursor() const { return cursor_; }

 private:
  template <typename T>
  bool ReadLe(T& v) {
    if (Remaining() < sizeof(T)) return false;
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(static_cast<U>(cursor_[i]) << (8 * i));
    v = static_cast<T>(value);
    cursor_ += sizeof(T);
    return true;
  }

  const uint8_t* cursor_;
  const uint8_t* end_;
};

}  // namespace quennix
