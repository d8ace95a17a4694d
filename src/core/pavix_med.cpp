#include "core/pavix_med.h"

#include "core/pavix_format.h"

namespace quennix {

// Rows are handled in three parts (first pixel, first row, the rest) so that the inner loop has
// no position tests: the decoder's loop carries a dependency on the left neighbour and is the
// slowest part of decoding residual cells.

void ComputeMedResiduals(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* residuals) {
  const size_t w = static_cast<size_t>(width);
  uint8_t* out = residuals;
  for (int c = 0; c < 3; ++c) out[c] = pixels[c];
  for (size_t x = 1; x < w; ++x) {
    for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(pixels[4 * x + c] - pixels[4 * x - 4 + c]);
  }
  for (int y = 1; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * rowPitch;
    const uint8_t* up = row - rowPitch;
    out += 3 * w;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(row[c] - up[c]);
    for (size_t x = 1; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[3 * x + c] =
            static_cast<uint8_t>(row[4 * x + c] - MedPredict(row[4 * x - 4 + c], up[4 * x + c], up[4 * x - 4 + c]));
      }
    }
  }
}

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
    for (int c = 0; c < 3; ++c) row[c] = static_cast<uint8_t>(in[c] + up[c]);
    row[3] = 255;
    // The left neighbour is kept in registers instead of being read back from the row.
    uint8_t left[3] = {row[0], row[1], row[2]};
    for (size_t x = 1; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        left[c] = static_cast<uint8_t>(in[3 * x + c] + MedPredict(left[c], up[4 * x + c], up[4 * x - 4 + c]));
        row[4 * x + c] = left[c];
      }
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace quennix
