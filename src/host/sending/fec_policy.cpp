#include "host/sending/fec_policy.h"

namespace quennix {

uint16_t ChooseFecRatio(double lossFraction, uint64_t rttUs, bool strong) {
  const double p = lossFraction * 100.0;
  // Long round trips make retransmission slow, so parity starts at lower loss there.
  const double floor = rttUs > 120000 ? 0.3 : 0.8;
  if (p < floor) return 0;
  if (strong) {
    if (p >= 15) return 0x306;
    if (p >= 8) return 0x308;
    if (p >= 5) return 0x208;
    if (p >= 3) return 0x20C;
  }
  if (p >= 8) return 0x103;
  if (p >= 5) return 0x104;
  if (p >= 3) return 0x106;
  if (p >= 1.5) return 0x108;
  return 0x10A;
}

}  // namespace quennix
