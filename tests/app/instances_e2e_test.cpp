// Two real quennix processes of one user (one data folder) on one X display.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

constexpr const char* kRegistered = "Registered on signaling server: ID=";

// The ID of the process's first registration, or "".
std::string RegisteredId(const QuennixProcess& app) {
  const std::string out = app.Output();
  const size_t at = out.find(kRegistered);
  if (at == std::string::npos) return "";
  const size_t start = at + std::string(kRegistered).size();
  return out.substr(start, out.find_first_of("\r\n\x1b", start) - start);
}

QuennixOptions OneUser(const XvfbDisplay& display, const LocalSignalingServer& server, const TempDir& dataHome) {
  return {display.name(), server.WebSocketUrl(), {}, {{"XDG_DATA_HOME", dataHome.path()}, {"QUENNIX_TELEMETRY", "0"}}};
}

TEST(AppInstances, TwoOfOneUserKeepTwoIdsAndTheFirstOneIsSaved) {
  XvfbDisplay display(1024, 768);
  ASSERT_TRUE(display.ok());
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  TempDir dataHome;
  std::string savedId;
  {
    QuennixProcess first(OneUser(display, server, dataHome));
    ASSERT_TRUE(first.WaitForOutput(kRegistered)) << first.Output();
    QuennixProcess second(OneUser(display, server, dataHome));
    ASSERT_TRUE(second.WaitForOutput(kRegistered)) << second.Output();
    EXPECT_EQ(second.CountOutput("Another Quennix of this user is using"), 1u) << second.Output();
    savedId = RegisteredId(first);
    ASSERT_FALSE(savedId.empty());
    EXPECT_NE(RegisteredId(second), savedId);

    // Two hosts on one ID took it from each other about once a second; give that time to show.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (const QuennixProcess* app : {&first, &second}) {
      EXPECT_EQ(app->CountOutput(kRegistered), 1u) << app->Output();
      EXPECT_EQ(app->CountOutput("registered again"), 0u) << app->Output();
    }
    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_EQ(first.Terminate(), 0);
  }
  // The next run is the first again: it finds the ID the first one saved.
  QuennixProcess next(OneUser(display, server, dataHome));
  ASSERT_TRUE(next.WaitForOutput(kRegistered)) << next.Output();
  EXPECT_EQ(RegisteredId(next), savedId);
  EXPECT_EQ(next.CountOutput("Another Quennix of this user is using"), 0u);
}

}  // namespace
}  // namespace quennix::test
