// libFuzzer entry for the cell decoder (clang builds only). Input: mode byte, width byte, height
// byte, then the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pavix/pavix_cell_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quennix::PavixCellDecoder decoder;
  if (size < 3) return 0;
  const int width = data[1] % 66, height = data[2] % 66;  // 0 and 65 included: both must be refused
  std::vector<uint8_t> destination(4 * static_cast<size_t>(width) * height + 1);
  std::vector<uint8_t> payload(data + 3, data + size);
  decoder.DecodeCell(data[0] % 6, payload.data() ? payload.data() : destination.data(), payload.size(), width, height,
                     destination.data());
  return 0;
}
