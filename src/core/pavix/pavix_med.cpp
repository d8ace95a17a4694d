#include "core/pavix/pavix_med.h"

#include "core/pavix/pavix_format.h"

// Vectorising the encoder's per-row prediction triples its speed; clang does it at -O2 already.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize")
#endif

namespace quennix {
namespace {

// Predictions of bytes 4..n of a row of 4-byte pixels, every byte (alpha too) as its own channel,
// from the row itself and the row above. No byte depends on another prediction, so the loop
// vectorises.
void PredictRow(const uint8_t* row, const uint8_t* up, size_t n, uint8_t* prediction) {
  for (size_t i = 4; i < n; ++i) prediction[i] = MedPredict(row[i - 4], up[i], up[i - 4]);
}

}  // namespace

void ComputeMedResiduals(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* residuals) {
  const size_t w = static_cast<size_t>(width);
  uint8_t* out = residuals;
  for (int c = 0; c < 3; ++c) out[c] = pixels[c];
  for (size_t x = 1; x < w; ++x) {
    for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(pixels[4 * x + c] - pixels[4 * x - 4 + c]);
  }
  uint8_t diff[4 * kPavixMaxSide];
  for (int y = 1; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * rowPitch;
    const uint8_t* up = row - rowPitch;
    out += 3 * w;
    PredictRow(row, up, 4 * w, diff);
    for (int c = 0; c < 4; ++c) diff[c] = up[c];  // the first column predicts from above
    for (size_t i = 0; i < 4 * w; ++i) diff[i] = static_cast<uint8_t>(row[i] - diff[i]);
    for (size_t x = 0; x < w; ++x) {
      out[3 * x] = diff[4 * x];
      out[3 * x + 1] = diff[4 * x + 1];
      out[3 * x + 2] = diff[4 * x + 2];
    }
  }
}

// Each pixel depends on its left neighbour, so the channels are kept in locals for the whole row
// instead of being read back from memory.
void RebuildMedPixels(const uint8_t* residuals, int width, int height, uint8_t* destination) {
  const size_t w = static_cast<size_t>(width);
  const size_t pitch = 4 * w;
  const uint8_t* in = residuals;
  uint8_t* row = destination;
  for (int c = 0; c < 3; ++c) row[c] = in[c];
  row[3] = 255;
  for (size_t x = 1; x < w; ++x) {
    for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<uint8_t>(in[3 * x + c] + row[4 * x - 4 + c]);
    row[4 * x + 3] = 255;
  }
  for (int y = 1; y < height; ++y) {
    const uint8_t* up = row;
    row += pitch;
    in += 3 * w;
    uint8_t b = static_cast<uint8_t>(in[0] + up[0]);
    uint8_t g = static_cast<uint8_t>(in[1] + up[1]);
    uint8_t r = static_cast<uint8_t>(in[2] + up[2]);
    row[0] = b, row[1] = g, row[2] = r, row[3] = 255;
    for (size_t x = 1; x < w; ++x) {
      const uint8_t* u = up + 4 * x;
      const uint8_t* res = in + 3 * x;
      b = static_cast<uint8_t>(res[0] + MedPredict(b, u[0], u[-4]));
      g = static_cast<uint8_t>(res[1] + MedPredict(g, u[1], u[-3]));
      r = static_cast<uint8_t>(res[2] + MedPredict(r, u[2], u[-2]));
      uint8_t* d = row + 4 * x;
      d[0] = b, d[1] = g, d[2] = r, d[3] = 255;
    }
  }
}

}  // namespace quennix
