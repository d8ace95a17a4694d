#include "core/pavix/pavix_palette.h"

#include <cstring>

#include "core/pavix/pavix_format.h"

namespace quennix {
namespace {

// Open addressing over 1024 slots: at most 256 colours keep the load at a quarter, so probing
// always ends. A slot holds key + 1 (0 means empty) and the colour's index.
class ColourTable {
 public:
  ColourTable() { std::memset(keys_, 0, sizeof keys_); }

  // The index of key; when absent it is inserted with nextIndex and inserted is set.
  uint8_t FindOrInsert(uint32_t key, uint8_t nextIndex, bool& inserted) {
    uint32_t slot = (key * 0x9E3779B1u) >> 22;
    while (keys_[slot] != 0) {
      if (keys_[slot] == key + 1) {
        inserted = false;
        return index_[slot];
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    keys_[slot] = key + 1;
    index_[slot] = nextIndex;
    inserted = true;
    return nextIndex;
  }

 private:
  static constexpr uint32_t kSlots = 1024;
  uint32_t keys_[kSlots];
  uint8_t index_[kSlots];
};

}  // namespace

size_t CollectPalette(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* indices,
                      std::vector<uint8_t>& colours) {
  colours.clear();
  ColourTable table;
  size_t count = 0;
  uint32_t lastKey = 0xFFFFFFFFu;  // no 24-bit key matches it
  uint8_t lastIndex = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * rowPitch;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + 4 * x;
      const uint32_t key = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      // Runs of one colour are the common case in text and UI areas.
      if (key != lastKey) {
        bool inserted = false;
        lastIndex = table.FindOrInsert(key, static_cast<uint8_t>(count), inserted);
        if (inserted) {
          if (count == kPaletteMaxColours) return 0;  // the 257th colour
          colours.push_back(p[0]);
          colours.push_back(p[1]);
          colours.push_back(p[2]);
          ++count;
        }
        lastKey = key;
      }
      *indices++ = lastIndex;
    }
  }
  return count;
}

namespace {

template <int kBits>
void PackIndices(const uint8_t* indices, size_t count, uint8_t* packed) {
  constexpr size_t kPerByte = 8 / kBits;
  size_t i = 0;
  for (; i + kPerByte <= count; i += kPerByte) {
    uint8_t byte = 0;
    for (size_t k = 0; k < kPerByte; ++k) byte |= static_cast<uint8_t>(indices[i + k] << (k * kBits));
    *packed++ = byte;
  }
  if (i < count) {
    uint8_t byte = 0;  // the spare high bits stay zero
    for (size_t k = 0; i + k < count; ++k) byte |= static_cast<uint8_t>(indices[i + k] << (k * kBits));
    *packed = byte;
  }
}

}  // namespace

void AppendPackedIndices(std::span<const uint8_t> indices, int bits, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + PackedIndexBytes(indices.size(), bits));
  uint8_t* packed = out.data() + start;
  switch (bits) {
    case 1: PackIndices<1>(indices.data(), indices.size(), packed); break;
    case 2: PackIndices<2>(indices.data(), indices.size(), packed); break;
    case 4: PackIndices<4>(indices.data(), indices.size(), packed); break;
    default: PackIndices<8>(indices.data(), indices.size(), packed); break;
  }
}

}  // namespace quennix
