#include "core/wire/hello.h"

#include <cstdio>

#include "core/wire/byte_reader.h"
#include "core/env.h"
#include "core/log.h"

namespace quennix {

void Hello::Serialize(Bytes& out) const {
  AppendU32(out, version);
  AppendU32(out, capabilities);
  AppendU32(out, width);
  AppendU32(out, height);
}

std::optional<Hello> Hello::Read(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  Hello h;
  if (!r.ReadU32(h.version) || !r.ReadU32(h.capabilities) || !r.ReadU32(h.width) || !r.ReadU32(h.height))
    return std::nullopt;
  return h;
}

bool Hello::HasUsableDesktopSize() const {
  return width != 0 && height != 0 && width <= kMaxDesktopSide && height <= kMaxDesktopSide;
}

uint32_t HostCapabilities(bool noTextInput, bool noViewHint) {
  uint32_t caps = Capability::Reserved | Capability::CellCacheLimit;
  if (!noTextInput) caps |= Capability::TextInput;
  if (!noViewHint) caps |= Capability::ViewHint;
  return caps;
}

uint32_t HostCapabilitiesFromEnv() {
  return HostCapabilities(EnvSwitch("QUENNIX_NO_TEXT_INPUT"), EnvSwitch("QUENNIX_NO_VIEW_HINT"));
}

uint32_t ViewerCapabilities(bool hasVideoDecoder, bool noTileBundle) {
  uint32_t caps = 0xFF;
  if (!hasVideoDecoder) caps &= ~Capability::VideoBits;
  if (noTileBundle) caps &= ~Capability::TileBundles;
  return caps;
}

HelloLogLine DescribeViewerHello(const Hello& hello) {
  if (hello.version == kProtocolVersion) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", hello.capabilities);
    return {kLogInfo, "Viewer Hello: protocol v" + std::to_string(hello.version) + ", caps=0x" + hex};
  }
  return {kLogError, "Viewer protocol version " + std::to_string(hello.version) + " != host " +
                         std::to_string(kProtocolVersion) + "; the viewer will disconnect."};
}

}  // namespace quennix
