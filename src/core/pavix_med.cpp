#include "core/pavix_med.h"

#include "core/pavix_format.h"

namespace quennix {
namespace {

// The prediction of channel c of the pixel at (x, y) from already coded neighbours of an image
// whose pixels are 4 bytes apart and whose rows are pitch bytes apart.
inline uint8_t Predict(const uint8_t* image, size_t pitch, int x, int y, int c) {
  const uint8_t* p = image + static_cast<size_t>(y) * pitch + 4 * static_cast<size_t>(x) + c;
  if (y == 0) return x == 0 ? 0 : p[-4];
  if (x == 0) return p[-static_cast<ptrdiff_t>(pitch)];
  return MedPredict(p[-4], p[-static_cast<ptrdiff_t>(pitch)], p[-static_cast<ptrdiff_t>(pitch) - 4]);
}

}  // namespace

void ComputeMedResiduals(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* residuals) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * rowPitch;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        *residuals++ = static_cast<uint8_t>(row[4 * x + c] - Predict(pixels, rowPitch, x, y, c));
      }
    }
  }
}

void RebuildMedPixels(const uint8_t* residuals, int width, int height, uint8_t* destination) {
  const size_t pitch = 4 * static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = destination + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        row[4 * x + c] = static_cast<uint8_t>(*residuals++ + Predict(destination, pitch, x, y, c));
      }
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace quennix
