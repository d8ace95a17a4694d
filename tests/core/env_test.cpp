/*
 * Pins how a leading number is parsed from text and how an environment variable is read as a
 * switch or as a clamped number, changing one variable in steps so that each expectation rests on
 * the setenv or unsetenv before it.
 */
#include "core/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quennix {
namespace {

TEST(EnvTest, LeadingNumber) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"", 0},     {"abc", 0},  {"42", 42},   {"42ms", 42},         {"-7", -7}, {"+9", 9},
               {"  5", 0},  {"-", 0},    {"007", 7},   {"99999999999999999999", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(ParseLeadingNumber(c.text), c.value) << c.text;
}

TEST(EnvTest, SwitchesAndClampedNumbers) {
  unsetenv("QUENNIX_TEST_VALUE");
  EXPECT_FALSE(EnvSwitch("QUENNIX_TEST_VALUE"));
  EXPECT_EQ(EnvNumber("QUENNIX_TEST_VALUE", 50, 0, 100), 50);
  setenv("QUENNIX_TEST_VALUE", "0", 1);
  EXPECT_TRUE(EnvSwitch("QUENNIX_TEST_VALUE"));  // presence counts, even "0"
  EXPECT_EQ(EnvNumber("QUENNIX_TEST_VALUE", 50, 10, 100), 10);
  setenv("QUENNIX_TEST_VALUE", "250x", 1);
  // 250 is read up to the x, then limited to the maximum of 100.
  EXPECT_EQ(EnvNumber("QUENNIX_TEST_VALUE", 50, 10, 100), 100);
  unsetenv("QUENNIX_TEST_VALUE");
}

}  // namespace
}  // namespace quennix
