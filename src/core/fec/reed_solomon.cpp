#include "core/fec/reed_solomon.h"

#include <utility>

#include "core/fec/gf256.h"

namespace quennix {
namespace {

using Shard = ReedSolomon::Shard;

// Gauss-Jordan over GF(2^8) on the e x e system a (row-major) with one right-hand vector per row.
bool SolveInPlace(std::vector<uint8_t>& a, size_t e, std::vector<Shard>& vectors) {
  for (size_t col = 0; col < e; ++col) {
    size_t pivot = col;
    while (pivot < e && a[pivot * e + col] == 0) ++pivot;
    if (pivot == e) return false;
    if (pivot != col) {
      for (size_t c = 0; c < e; ++c) std::swap(a[pivot * e + c], a[col * e + c]);
      std::swap(vectors[pivot], vectors[col]);
    }
    const uint8_t inv = GfInverse(a[col * e + col]);
    for (size_t c = 0; c < e; ++c) a[col * e + c] = GfMul(a[col * e + c], inv);
    GfScaleInPlace(vectors[col].data(), vectors[col].size(), inv);
    for (size_t r = 0; r < e; ++r) {
      const uint8_t g = a[r * e + col];
      if (r == col || g == 0) continue;
      for (size_t c = 0; c < e; ++c) a[r * e + c] ^= GfMul(g, a[col * e + c]);
      GfMulAddInto(vectors[r].data(), vectors[col].data(), vectors[r].size(), g);
    }
  }
  return true;
}

}  // namespace

uint8_t ReedSolomon::Coefficient(size_t k, size_t parityRow, size_t dataColumn) {
  return GfInverse(static_cast<uint8_t>((k + parityRow) ^ dataColumn));
}

bool ReedSolomon::Encode(std::span<const Shard> data, size_t shardSize, size_t parityCount,
                         std::vector<Shard>& parity) {
  const size_t k = data.size();
  if (k == 0 || parityCount == 0 || k + parityCount > kMaxShards || shardSize == 0) return false;
  for (const Shard& shard : data) {
    if (shard.size() != shardSize) return false;
  }
  parity.assign(parityCount, Shard(shardSize, 0));
  for (size_t i = 0; i < parityCount; ++i) {
    for (size_t j = 0; j < k; ++j) {
      GfMulAddInto(parity[i].data(), data[j].data(), shardSize, Coefficient(k, i, j));
    }
  }
  return true;
}

bool ReedSolomon::Decode(std::span<Shard> data, std::span<const Shard> parity, size_t shardSize) {
  const size_t k = data.size();
  std::vector<size_t> missing;
  for (size_t j = 0; j < k; ++j) {
    if (data[j].empty()) {
      missing.push_back(j);
    } else if (data[j].size() != shardSize) {
      return false;
    }
  }
  if (missing.empty()) return true;
  if (k + parity.size() > kMaxShards) return false;

  std::vector<size_t> rows;
  for (size_t p = 0; p < parity.size() && rows.size() < missing.size(); ++p) {
    if (parity[p].empty()) continue;
    if (parity[p].size() != shardSize) return false;
    rows.push_back(p);
  }
  const size_t e = missing.size();
  if (rows.size() < e) return false;

  // Remove the present data from each parity shard; what remains combines the missing ones only.
  std::vector<Shard> vectors(e);
  std::vector<uint8_t> a(e * e);
  for (size_t r = 0; r < e; ++r) {
    vectors[r] = parity[rows[r]];
    size_t nextMissing = 0;
    for (size_t j = 0; j < k; ++j) {
      if (nextMissing < e && missing[nextMissing] == j) {
        ++nextMissing;
        continue;
      }
      GfMulAddInto(vectors[r].data(), data[j].data(), shardSize, Coefficient(k, rows[r], j));
    }
    for (size_t c = 0; c < e; ++c) a[r * e + c] = Coefficient(k, rows[r], missing[c]);
  }
  if (!SolveInPlace(a, e, vectors)) return false;
  for (size_t c = 0; c < e; ++c) data[missing[c]] = std::move(vectors[c]);
  return true;
}

}  // namespace quennix
