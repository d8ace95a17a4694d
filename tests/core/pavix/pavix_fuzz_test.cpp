/*
 * Encodes a spread of generated cells once, then damages random copies of the payloads and decodes
 * them into a buffer with guard bytes on both sides. A decode may fail or succeed: the guards are
 * checked either way, alpha only on success. One generator with a fixed seed drives cells,
 * mutations and mode changes, so a reported round can be reached again with the same standard
 * library.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/pavix/pavix_cell_decoder.h"
#include "core/pavix/pavix_cell_encoder.h"
#include "pavix_test_cells.h"

namespace quennix {
namespace {

// The decoder is given mode and size separately from the payload, so a seed keeps the ones its
// bytes were encoded with.
struct Seed {
  CellMode mode;
  int width, height;
  std::vector<uint8_t> payload;
};

// Valid payloads of every mode and both wrap forms to start mutating from.
std::vector<Seed> MakeSeeds(std::mt19937& rng) {
  std::vector<Seed> seeds;
  PavixCellEncoder encoder;
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {17, 9}, {64, 64}, {64, 7}, {33, 64}};
  for (auto [w, h] : sizes) {
    for (int level : {1, 12}) {
      encoder.SetLevel(level);
      const testcells::TestCell cells[] = {
          testcells::PaletteCell(w, h, 1, true, 0, rng),   testcells::PaletteCell(w, h, 2, true, 4, rng),
          testcells::PaletteCell(w, h, 13, false, 0, rng), testcells::PaletteCell(w, h, 200, true, 0, rng),
          testcells::PaletteCell(w, h, 250, false, 0, rng), testcells::GradientCell(w, h, rng),
          testcells::PhotoCell(w, h, rng)};
      for (const auto& cell : cells) {
        for (bool fast : {false, true}) {
          Seed seed{CellMode::Solid, w, h, {}};
          seed.mode = encoder.EncodeCell(cell.data(), cell.pitch, w, h, seed.payload, fast);
          seeds.push_back(std::move(seed));
        }
      }
    }
  }
  // 6 sizes x 2 levels x 7 cells x 2 fast settings give 168 seeds.
  return seeds;
}

void Mutate(std::vector<uint8_t>& p, std::mt19937& rng) {
  // 0 on an empty payload is a valid insert position but not a valid element, hence the empty
  // checks in the cases that index or erase.
  const auto at = [&] { return p.empty() ? 0 : rng() % p.size(); };
  switch (rng() % 8) {
    case 0: if (!p.empty()) p[at()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
    case 1: if (!p.empty()) p[at()] = static_cast<uint8_t>(rng()); break;
    case 2: p.insert(p.begin() + static_cast<ptrdiff_t>(at()), static_cast<uint8_t>(rng())); break;
    case 3: if (!p.empty()) p.erase(p.begin() + static_cast<ptrdiff_t>(at())); break;
    // at() is below the size, so a non-empty payload always gets shorter: 10 bytes leave 0 to 9.
    case 4: p.resize(at()); break;
    case 5: for (int i = rng() % 64; i > 0; --i) p.push_back(static_cast<uint8_t>(rng())); break;
    case 6: if (!p.empty()) p[0] = static_cast<uint8_t>(rng() % 4); break;  // the wrap byte, mostly
    // Aims at the bytes just after the first one: index 1..16 in a long payload, 1..4 in one of 5
    // bytes.
    default: if (p.size() > 1) p[1 + rng() % std::min<size_t>(p.size() - 1, 16)] = static_cast<uint8_t>(rng()); break;
  }
}

// Mutated payloads, some decoded as another mode or cell size, must never touch memory outside
// the cell (the sanitizer build checks reads too), and whatever decodes has A = 255.
TEST(PavixFuzzTest, MutatedPayloadsStayInsideTheCell) {
  std::mt19937 rng(2026);
  const auto seeds = MakeSeeds(rng);
  PavixCellDecoder decoder;
  constexpr size_t kGuard = 64;
  for (int round = 0; round < 150000; ++round) {
    const Seed& seed = seeds[rng() % seeds.size()];
    std::vector<uint8_t> payload = seed.payload;
    for (int m = 1 + rng() % 4; m > 0; --m) Mutate(payload, rng);
    uint8_t mode = static_cast<uint8_t>(seed.mode);
    int w = seed.width, h = seed.height;
    if (rng() % 8 == 0) mode = static_cast<uint8_t>(rng() % 6);
    if (rng() % 8 == 0) w = 1 + static_cast<int>(rng() % 64), h = 1 + static_cast<int>(rng() % 64);

    // Computed after the size may have changed, so the buffer fits what the decoder is told. A 1 x
    // 1 cell takes bytes 64..67, with guards at 0..63 and 68..131.
    const size_t cell = 4 * static_cast<size_t>(w) * h;
    std::vector<uint8_t> buffer(cell + 2 * kGuard, 0xCD);
    // An exact heap copy of the payload, so a read past its end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() + (payload.empty() ? 1 : 0)]);
    std::copy(payload.begin(), payload.end(), exact.get());
    const bool ok = decoder.DecodeCell(mode, exact.get(), payload.size(), w, h, buffer.data() + kGuard);
    for (size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(buffer[i], 0xCD) << "round " << round;
      ASSERT_EQ(buffer[kGuard + cell + i], 0xCD) << "round " << round;
    }
    if (ok) {
      for (size_t i = 3; i < cell; i += 4) ASSERT_EQ(buffer[kGuard + i], 255) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quennix
