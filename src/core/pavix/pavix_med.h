#pragma once
// Median-edge-detector residuals of Pavix residual cells: 3 bytes per pixel (B, G, R) in row-major
// order, each the channel value minus its prediction, modulo 256.
#include <cstddef>
#include <cstdint>

namespace quennix {

// residuals must hold width x height x 3 bytes.
void ComputeMedResiduals(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* residuals);

// The inverse: rebuilds B, G, R, 255 pixels into rows of exactly width x 4 bytes.
void RebuildMedPixels(const uint8_t* residuals, int width, int height, uint8_t* destination);

}  // namespace quennix
