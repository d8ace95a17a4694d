#include "core/wire/control_messages.h"

#include "core/wire/byte_reader.h"

namespace quennix {

void Ping::Serialize(Bytes& out) const {
  AppendU64(out, sendTime);
  AppendU64(out, smoothedRtt);
}

std::optional<Ping> Ping::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  Ping p;
  if (!r.ReadU64(p.sendTime)) return std::nullopt;
  p.hasRtt = r.ReadU64(p.smoothedRtt);
  return p;
}

void Pong::Serialize(Bytes& out) const {
  AppendU64(out, static_cast<uint64_t>(pingTime));
  AppendU64(out, static_cast<uint64_t>(hostTime));
}

std::optional<Pong> Pong::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint64_t a = 0, b = 0;
  if (!r.ReadU64(a) || !r.ReadU64(b)) return std::nullopt;
  return Pong{static_cast<int64_t>(a), static_cast<int64_t>(b)};
}

void KeyframeRequest::Serialize(Bytes& out) const { AppendU32(out, lastGoodFrame); }

std::optional<KeyframeRequest> KeyframeRequest::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  KeyframeRequest k;
  if (!r.ReadU32(k.lastGoodFrame)) return std::nullopt;
  return k;
}

void PointerMove::Serialize(Bytes& out) const {
  AppendU32(out, seq);
  AppendI32(out, x);
  AppendI32(out, y);
}

std::optional<PointerMove> PointerMove::Read(std::span<const uint8_t> payload) {
  if (payload.size() != kSize) return std::nullopt;
  ByteReader r(payload);
  PointerMove m;
  r.ReadU32(m.seq);
  r.ReadI32(m.x);
  r.ReadI32(m.y);
  return m;
}

void TextInput::Serialize(Bytes& out, std::u16string_view units) {
  for (char16_t u : units) AppendU16(out, static_cast<uint16_t>(u));
}

std::optional<std::u16string> TextInput::Read(std::span<const uint8_t> payload) {
  if (payload.size() < kMinBytes || payload.size() > kMaxBytes || payload.size() % 2 != 0) return std::nullopt;
  ByteReader r(payload);
  std::u16string units;
  units.reserve(payload.size() / 2);
  uint16_t u = 0;
  while (r.ReadU16(u)) units.push_back(static_cast<char16_t>(u));
  return units;
}

void ViewHint::Serialize(Bytes& out) const {
  AppendU32(out, x);
  AppendU32(out, y);
  AppendU32(out, width);
  AppendU32(out, height);
  AppendU8(out, flags);
}

std::optional<ViewHint> ViewHint::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  ViewHint h;
  if (!r.ReadU32(h.x) || !r.ReadU32(h.y) || !r.ReadU32(h.width) || !r.ReadU32(h.height) || !r.ReadU8(h.flags))
    return std::nullopt;
  return h;
}

}  // namespace quennix
