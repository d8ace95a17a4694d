/*
 * Checks the facts gathered about the machine: kernel version, thread count, memory, random bytes
 * and graphics vendor. Release parsing and the vendor lookup run on prepared input with exact
 * answers, while the running system is only held to loose bounds.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/random_bytes.h"
#include "support/net_helpers.h"

namespace quennix {
namespace {

TEST(SystemFactsTest, KernelReleaseNumbers) {
  struct Case {
    const char* release;
    bool ok;
    int major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153},
      {"6.8", true, 6, 8, 0},
      {"4.19-rc1", true, 4, 19, 0},
      {"6", false, 0, 0, 0},
      {"linux-6.1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto v = ParseKernelRelease(c.release);
    ASSERT_EQ(v.has_value(), c.ok) << c.release;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.release;
    EXPECT_EQ(v->minor, c.minor) << c.release;
    EXPECT_EQ(v->patch, c.patch) << c.release;
  }
}

TEST(SystemFactsTest, RunningSystemIsDescribed) {
  EXPECT_TRUE(RunningKernelVersion().has_value());
  EXPECT_GT(HardwareThreadCount(), 0);
  EXPECT_GT(TotalMemoryBytes(), 1ull << 26);
  unsigned char a[16] = {}, b[16] = {};
  ASSERT_TRUE(FillRandomBytes(a, sizeof a));
  ASSERT_TRUE(FillRandomBytes(b, sizeof b));
  // Two independent random draws of 16 bytes match with a chance of 1 in 2^128.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(SystemFactsTest, GraphicsVendorFromTheFirstCard) {
  test::TempDir dir;
  auto card = [&](const std::string& name, const std::string& vendor) {
    std::filesystem::create_directories(dir.path() + "/" + name + "/device");
    std::ofstream(dir.path() + "/" + name + "/device/vendor") << vendor;
  };
  EXPECT_EQ(GraphicsVendorId(dir.path()), 0u);  // no card
  EXPECT_EQ(GraphicsVendorId(dir.path() + "/missing"), 0u);
  card("card1-HDMI-A-1", "0x10de\n");  // a connector, not a card
  card("renderD128", "0x10de\n");
  EXPECT_EQ(GraphicsVendorId(dir.path()), 0u);
  // card0 sorts first but holds no number, so it must be passed over and the answer comes from
  // card1.
  card("card1", "0x8086\n");
  card("card0", "garbage\n");
  EXPECT_EQ(GraphicsVendorId(dir.path()), 0x8086u);
}

}  // namespace
}  // namespace quennix
