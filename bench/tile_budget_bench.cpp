// How far the bytes one tile pass makes run past its budget, parity included, with the earlier
// count (parity priced as a flat factor on every cell, as when all parity came at the end) and the
// current one (parity counted as the packetizer sends it, right after each group), side by side in
// one run. Cell mixes from solid to large pieced cells, every FEC ratio the tile rule can choose,
// budgets from one small pass to a large one. Also the time one count takes per cell for both.
//
//   tile_budget_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/wire/byte_writer.h"
#include "host/sending/fec_policy.h"
#include "host/sending/tile_packetizer.h"

namespace {

using namespace quennix;

// The earlier count, kept here for the comparison only.
uint32_t EarlierCount(std::span<const PacketizerCell> cells, uint64_t budget, uint16_t ratio, uint64_t* estimate = nullptr) {
  if (cells.empty() || budget == 0) return 0;
  const bool parity = FecRatioUsable(ratio);
  const double factor = parity ? 1.0 + static_cast<double>(FecParityCount(ratio)) / FecGroupSize(ratio) : 1.0;
  uint64_t sum = 0;
  bool bundleOpen = false;
  size_t running = 0;
  uint32_t n = 0;
  for (const PacketizerCell& cell : cells) {
    if (sum >= budget || n == TilePacketizer::kMaxCells) break;
    const bool slot = cell.cacheable;
    const size_t o = slot ? 9 : 7, entryOverhead = slot ? 8 : 6;
    uint64_t cost = 0;
    if (cell.size + o > TilePacketizer::kMaxBody) {
      const size_t pieceSize = slot ? 1066 : 1068;
      const size_t pieces = (cell.size + pieceSize - 1) / pieceSize;
      cost = cell.size + pieces * (slot ? 24 : 22);
      bundleOpen = false;
    } else {
      const size_t entry = cell.size + entryOverhead;
      if (!bundleOpen || running + cell.size + o > TilePacketizer::kMaxBody) {
        cost = entry + 15;
        running = 0;
        bundleOpen = true;
      } else {
        cost = entry;
      }
      running += entry;
    }
    if (parity) cost = static_cast<uint64_t>(static_cast<double>(cost) * factor);
    sum += cost;
    ++n;
  }
  if (estimate != nullptr) *estimate = sum;
  return n;
}

uint32_t EarlierCountOnly(std::span<const PacketizerCell> cells, uint64_t budget, uint16_t ratio) {
  return EarlierCount(cells, budget, ratio);
}

struct Cells {
  std::deque<Bytes> payloads;
  std::vector<PacketizerCell> list;
  void Add(size_t size) {
    Bytes& p = payloads.emplace_back(size, uint8_t(list.size()));
    PacketizerCell cell;
    cell.cellId = static_cast<uint32_t>(list.size());
    cell.mode = 2;
    cell.data = p.data();
    cell.size = size;
    list.push_back(cell);
  }
};

uint64_t BytesOf(const Cells& cells, uint32_t n, uint16_t ratio) {
  TilePacketizer packetizer;
  uint32_t seq = 1;
  uint64_t bytes = 0;
  const auto out = packetizer.PacketizeTiles(std::span(cells.list.data(), n), 1, TilePacketizer::kUnlimited, seq,
                                             nullptr, ratio);
  for (const OutgoingMessage& m : out.messages) bytes += m.bytes.size();
  return bytes;
}

// Over the passes of one mix: how far the bytes of the cells before the last one taken ran past
// the budget (the rule allows only the last cell to cross it), and how far the bytes made ran past
// what the count expected them to be.
struct Excess {
  double worstBeforeLast = 0, worstOverEstimate = 0, sumOverEstimate = 0;
  int passes = 0;
  void Add(uint64_t beforeLast, uint64_t made, uint64_t budget, uint64_t estimate) {
    worstBeforeLast = std::max(worstBeforeLast, static_cast<double>(beforeLast) / static_cast<double>(budget) - 1.0);
    const double over = static_cast<double>(made) / static_cast<double>(estimate) - 1.0;
    worstOverEstimate = std::max(worstOverEstimate, over);
    sumOverEstimate += over;
    ++passes;
  }
  void Merge(const Excess& e) {
    worstBeforeLast = std::max(worstBeforeLast, e.worstBeforeLast);
    worstOverEstimate = std::max(worstOverEstimate, e.worstOverEstimate);
    sumOverEstimate += e.sumOverEstimate;
    passes += e.passes;
  }
};

template <typename Count>
double NanosPerCell(const Cells& cells, uint16_t ratio, Count count) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t cellsCounted = 0;
  for (int i = 0; i < 2000; ++i) cellsCounted += count(cells.list, 120000, ratio) + 1;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / static_cast<double>(cellsCounted);
}

}  // namespace

int main() {
  const std::vector<std::pair<const char*, std::vector<size_t>>> mixes = {
      {"solid", {3}},
      {"text", {180, 420, 95, 610}},
      {"near the bundle limit", {1000, 700, 1069}},
      {"pieced", {2500, 4100, 1500}},
      {"mixed", {3, 2500, 300, 9000, 60, 1070, 800}},
  };
  const uint16_t ratios[] = {0, 0x10A, 0x108, 0x106, 0x104, 0x103, 0x20C, 0x208, 0x308, 0x306};
  std::printf("bytes made over the count's estimate (worst, mean) and bytes before the last cell over the budget "
              "(worst; 0 = the rule holds); ns per cell counted\n");
  std::printf("%-7s %-22s | %-32s | %-32s | %s\n", "ratio", "cells", "earlier: over estimate | before last",
              "current: over estimate | before last", "ns/cell earlier / current");
  Excess allEarlier, allCurrent;
  for (const uint16_t ratio : ratios) {
    for (const auto& [name, sizes] : mixes) {
      Cells cells;
      for (size_t i = 0; i < 4000; ++i) cells.Add(sizes[i % sizes.size()]);
      Excess earlier, current;
      for (uint64_t budget = 2000; budget <= 200000; budget = budget * 5 / 4 + 101) {
        uint64_t estimate = 0;
        const uint32_t e = EarlierCount(cells.list, budget, ratio, &estimate);
        earlier.Add(BytesOf(cells, e - 1, ratio), BytesOf(cells, e, ratio), budget, estimate);
        const uint32_t c = TilePacketizer::CountCellsWithinBudget(cells.list, budget, ratio);
        if (e == cells.list.size() || c == cells.list.size()) break;  // the list ran out, not the budget
        // The current count's estimate of n cells is the least budget for which it takes n + 1.
        uint64_t low = 1, high = budget * 4 + 100000;
        while (low < high) {
          const uint64_t mid = low + (high - low) / 2;
          if (TilePacketizer::CountCellsWithinBudget(cells.list, mid, ratio) > c) high = mid; else low = mid + 1;
        }
        current.Add(BytesOf(cells, c - 1, ratio), BytesOf(cells, c, ratio), budget, low - 1);
      }
      allEarlier.Merge(earlier);
      allCurrent.Merge(current);
      std::printf("0x%04x  %-22s | %7.2f %% / %6.2f %% | %7.2f %%  | %7.2f %% / %6.2f %% | %7.2f %%  | %.1f / %.1f\n",
                  ratio, name, 100 * earlier.worstOverEstimate, 100 * earlier.sumOverEstimate / earlier.passes,
                  100 * earlier.worstBeforeLast, 100 * current.worstOverEstimate,
                  100 * current.sumOverEstimate / current.passes, 100 * current.worstBeforeLast,
                  NanosPerCell(cells, ratio, EarlierCountOnly),
                  NanosPerCell(cells, ratio, TilePacketizer::CountCellsWithinBudget));
    }
  }
  std::printf("all passes: earlier over estimate worst %.2f %% mean %.2f %%, before last worst %.2f %%; "
              "current over estimate worst %.2f %% mean %.2f %%, before last worst %.2f %%\n",
              100 * allEarlier.worstOverEstimate, 100 * allEarlier.sumOverEstimate / allEarlier.passes,
              100 * allEarlier.worstBeforeLast, 100 * allCurrent.worstOverEstimate,
              100 * allCurrent.sumOverEstimate / allCurrent.passes, 100 * allCurrent.worstBeforeLast);
  return 0;
}
