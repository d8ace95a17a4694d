#include "core/feedback/transport_feedback.h"

#include <algorithm>
#include <bit>

#include "core/wire/byte_reader.h"

namespace quennix {

Bytes SerializeTransportFeedback(const TransportFeedback& feedback) {
  const size_t count = std::min<size_t>(feedback.arrived.size(), kFeedbackMaxCount);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) n += feedback.arrived[i] ? 1 : 0;
  const size_t bitmapBytes = (count + 7) / 8;
  Bytes out;
  out.reserve(kFeedbackFixedBytes + bitmapBytes + 2 * n);
  AppendU32(out, feedback.base);
  AppendU16(out, static_cast<uint16_t>(count));
  AppendU16(out, static_cast<uint16_t>(n));
  AppendU64(out, feedback.referenceTime);
  const size_t bitmapAt = out.size();
  out.resize(bitmapAt + bitmapBytes, 0);
  for (size_t i = 0; i < count; ++i) {
    if (feedback.arrived[i]) out[bitmapAt + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  // The count of deltas always matches the set bits, so the payload is well formed.
  for (size_t i = 0; i < n; ++i) AppendI16(out, i < feedback.deltas.size() ? feedback.deltas[i] : 0);
  return out;
}

bool ParseTransportFeedback(const uint8_t* payload, size_t size, TransportFeedback& out) {
  if (payload == nullptr || size < kFeedbackFixedBytes) return false;
  ByteReader reader(payload, size);
  uint32_t base = 0;
  uint16_t count = 0;
  uint16_t n = 0;
  uint64_t reference = 0;
  reader.ReadU32(base);
  reader.ReadU16(count);
  reader.ReadU16(n);
  reader.ReadU64(reference);
  if (count > kFeedbackMaxCount || n > count || reference > kFeedbackMaxReferenceTime) return false;
  const size_t bitmapBytes = (static_cast<size_t>(count) + 7) / 8;
  if (size != kFeedbackFixedBytes + bitmapBytes + 2 * static_cast<size_t>(n)) return false;
  std::span<const uint8_t> bitmap;
  reader.ReadBytes(bitmapBytes, bitmap);
  // Every set bit counts, padding bits of the last byte included: our writer leaves them clear.
  size_t setBits = 0;
  for (uint8_t byte : bitmap) setBits += static_cast<size_t>(std::popcount(byte));
  if (setBits != n) return false;

  out.base = base;
  out.referenceTime = reference;
  out.arrived.assign(count, false);
  for (size_t i = 0; i < count; ++i) out.arrived[i] = (bitmap[i / 8] >> (i % 8)) & 1;
  out.deltas.resize(n);
  for (size_t i = 0; i < n; ++i) reader.ReadI16(out.deltas[i]);
  return true;
}

}  // namespace quennix
