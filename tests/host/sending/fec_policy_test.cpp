#include "host/sending/fec_policy.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

struct RatioCase {
  double loss;
  uint64_t rttUs;
  bool strong;
  uint16_t ratio;
};

TEST(FecPolicyTest, RatioTable) {
  const RatioCase cases[] = {
      {0.0, 50000, true, 0},
      {0.005, 100000, false, 0},       // below the 0.8 % floor
      {0.005, 150000, false, 0x10A},   // long round trip: the floor is 0.3 %
      {0.003, 150000, false, 0x10A},   // exactly the floor
      {0.0029, 150000, false, 0},
      {0.008, 120000, false, 0x10A},   // 120 ms is not above 120 ms: floor 0.8 %, met exactly
      {0.0079, 120000, false, 0},
      {0.015, 10000, false, 0x108},
      {0.03, 10000, false, 0x106},
      {0.05, 10000, false, 0x104},
      {0.08, 10000, false, 0x103},
      {0.10, 10000, false, 0x103},
      {0.10, 10000, true, 0x308},
      {0.15, 10000, true, 0x306},
      {0.149, 10000, true, 0x308},
      {0.05, 10000, true, 0x208},
      {0.03, 10000, true, 0x20C},
      {0.029, 10000, true, 0x108},     // below 3 % the base row stands
      {0.01, 10000, true, 0x10A},
      {1.0, 10000, false, 0x103},
  };
  for (const RatioCase& c : cases) {
    EXPECT_EQ(ChooseFecRatio(c.loss, c.rttUs, c.strong), c.ratio)
        << "loss " << c.loss << " rtt " << c.rttUs << " strong " << c.strong;
  }
}

TEST(FecPolicyTest, UsableRatios) {
  struct Case {
    uint16_t ratio;
    bool usable;
  };
  const Case cases[] = {{0, false},     {0x101, true},  {0x120, true}, {0x121, false},
                        {0x100, false}, {0x40A, true},  {0x50A, false}, {0x00A, false}};
  for (const Case& c : cases) EXPECT_EQ(FecRatioUsable(c.ratio), c.usable) << std::hex << c.ratio;
}

}  // namespace
}  // namespace quennix
