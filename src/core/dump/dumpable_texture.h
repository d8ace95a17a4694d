#pragma once
// A picture held by a graphics device that a canvas dump can read back. The device hands rows
// bottom row first (as an OpenGL framebuffer read does); CanvasDump::DumpTexture puts them upright.
#include <cstdint>
#include <vector>

namespace quennix {

class DumpableTexture {
 public:
  // The one format a dump takes: four bytes per pixel read back as B, G, R, A (GL_RGBA8).
  static constexpr uint32_t kBgraFormat = 0x8058;

  virtual ~DumpableTexture() = default;
  virtual uint32_t Format() const = 0;
  virtual uint32_t Width() const = 0;
  virtual uint32_t Height() const = 0;
  // Width x height x 4 bytes, rows bottom to top; false when the read fails.
  virtual bool ReadRowsBottomUp(std::vector<uint8_t>& out) const = 0;
};

}  // namespace quennix
