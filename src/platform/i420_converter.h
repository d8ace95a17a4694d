#pragma once
// BGRA desktop pictures to the 4:2:0 planes an H.264 encoder takes (BT.709, limited range 16..235),
// with scaling. Same size: our own integer formulas (exact values, white 235/128/128, any grey
// U = V = 128); another size: libswscale, set to the same matrix and ranges. The output size must
// be even (4:2:0 pictures are); a source of any size, odd included, is read only inside its rows.
#include <cstdint>
#include <vector>

struct SwsContext;

namespace quennix {

struct I420Picture {
  uint32_t width = 0, height = 0;  // even
  std::vector<uint8_t> y, u, v;    // width x height, then two (width / 2) x (height / 2) planes
};

class I420Converter {
 public:
  I420Converter() = default;
  ~I420Converter();
  I420Converter(const I420Converter&) = delete;
  I420Converter& operator=(const I420Converter&) = delete;

  // Prepares a conversion from srcW x srcH to dstW x dstH; false for an odd or empty output, or
  // when the scaler cannot be made.
  bool Configure(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH);
  // Converts a picture of the configured source size (stride bytes a row) into out.
  bool Convert(const uint8_t* bgra, uint32_t stride, I420Picture& out);

  bool Scaling() const { return scaler_ != nullptr; }

  // The integer formulas, one pixel.
  static uint8_t Luma(int b, int g, int r);
  static uint8_t ChromaU(int b, int g, int r);
  static uint8_t ChromaV(int b, int g, int r);

 private:
  void ConvertSameSize(const uint8_t* bgra, uint32_t stride, I420Picture& out) const;
  void ConvertScaled(const uint8_t* bgra, uint32_t stride, I420Picture& out);

  uint32_t srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
  SwsContext* scaler_ = nullptr;
};

}  // namespace quennix
