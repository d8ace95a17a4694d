// usrsctp's timers are driven only as often as an association can need them: a quiet pair costs
// about one call a second, yet a message sent after a quiet spell is neither retransmitted as if
// its acknowledgement were overdue (usrsctp's clock only moves when we call it) nor left
// unrecovered when the link loses it.
#include <usrsctp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "lossy_udp_relay.h"
#include "rtc/impl/process_context.h"
#include "rtc/impl/sctp_timer.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;
using impl::SctpTimer;

TEST(SctpTimerTest, PeriodFollowsTheMostUrgentNeed) {
  struct Case {
    SctpTimer::Need need;
    uint32_t shortestMs, dueMs;
    uint32_t periodMs;
  } cases[] = {
      {SctpTimer::Need::Fast, 0, 0, 10},      {SctpTimer::Need::Watch, 100, 0, 25},
      {SctpTimer::Need::Watch, 20, 0, 10},    {SctpTimer::Need::Watch, 8000, 0, 250},
      {SctpTimer::Need::Watch, 0, 21, 21},    {SctpTimer::Need::Watch, 100, 3, 3},
      {SctpTimer::Need::Watch, 100, 40, 25},  {SctpTimer::Need::Idle, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SctpTimer::PeriodMs({c.need, c.shortestMs, c.dueMs}), c.periodMs) << c.shortestMs << ", " << c.dueMs;
  }
}

// An "input"-like channel that the answerer echoes.
struct EchoPair {
  explicit EchoPair(LossyUdpRelay* relay = nullptr) {
    if (relay != nullptr) {
      pair.editCandidate = [relay](const std::string& c, bool fromOfferer) { return relay->Rewrite(c, fromOfferer); };
    }
    channel = pair.offerer->CreateDataChannel("input");
    channel->OnOpen([this] { pair.waiter.Notify([] {}); });
    channel->OnMessage([this](const uint8_t* data, size_t size) {
      pair.waiter.Notify([&] { echoes.emplace_back(data, data + size); });
    });
    pair.answerer->OnDataChannel([this](std::shared_ptr<DataChannel> c) {
      std::weak_ptr<DataChannel> weak = c;
      c->OnOpen([this] { pair.waiter.Notify([] {}); });
      c->OnMessage([this, weak](const uint8_t* data, size_t size) {
        pair.waiter.Notify([&] { ++arrived; });
        if (size > 0 && data[0] >= kOneWay) return;
        if (auto self = weak.lock()) self->Send(data, size);
      });
      pair.waiter.Notify([&] { pair.incoming.push_back(c); });
    });
    pair.Negotiate();
  }
  bool WaitOpen() {
    return pair.waiter.WaitFor([&] { return channel->IsOpen() && !pair.incoming.empty() && pair.incoming[0]->IsOpen(); });
  }
  bool RoundTrip(uint8_t tag, std::chrono::milliseconds timeout = 10s) {
    const size_t before = echoes.size();
    EXPECT_TRUE(channel->Send(std::vector<uint8_t>(64, tag)));
    return pair.waiter.WaitFor([&] { return echoes.size() > before && echoes.back()[0] == tag; }, timeout);
  }

  // A message the answerer takes without answering: its acknowledgement is delayed.
  bool OneWay(uint8_t tag) {
    const int before = arrived;
    EXPECT_TRUE(channel->Send(std::vector<uint8_t>(64, static_cast<uint8_t>(kOneWay + tag))));
    return pair.waiter.WaitFor([&] { return arrived > before; }, 10s);
  }

  static constexpr uint8_t kOneWay = 0x80;
  LoopbackPair pair;
  std::shared_ptr<DataChannel> channel;
  std::vector<std::vector<uint8_t>> echoes;
  int arrived = 0;
};

uint32_t RetransmittedChunks() {
  sctpstat stat{};
  usrsctp_get_stat(&stat);
  return stat.sctps_sendretransdata;
}

TEST(SctpTimerTest, QuietPairTicksRarelyAndTheNextMessageIsNotRetransmitted) {
  EchoPair p;
  ASSERT_TRUE(p.WaitOpen());
  ASSERT_TRUE(p.RoundTrip(1));
  std::this_thread::sleep_for(1s);  // acknowledgements and delayed SACKs settle
  const uint64_t ticks = impl::ProcessContext::Instance().SctpTimerTicks();
  std::this_thread::sleep_for(2s);
  const uint64_t quietTicks = impl::ProcessContext::Instance().SctpTimerTicks() - ticks;
  // Every 10 ms would be 200; once a second plus a heartbeat's exchange is a handful.
  EXPECT_LE(quietTicks, 12u);

  // After a quiet spell usrsctp's clock is a second behind until we call it: a retransmission
  // timer armed on it would fire at the next tick and send the message again.
  const uint32_t retransmitted = RetransmittedChunks();
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(i % 2 == 0 ? p.OneWay(i) : p.RoundTrip(i));
    std::this_thread::sleep_for(1200ms);  // longer than the timeout the message would wrongly meet
  }
  EXPECT_EQ(RetransmittedChunks(), retransmitted);
  p.pair.Shutdown();
}

// Lone messages (nothing after them to trigger a fast retransmit) over a link that loses data:
// only the retransmission timer can recover them, so it must be driven while they wait.
TEST(SctpTimerTest, LoneMessagesLostOnTheLinkAreRecoveredByTheTimer) {
  LossyUdpRelay relay;
  EchoPair p(&relay);
  ASSERT_TRUE(p.WaitOpen());
  relay.SetDropPercent(30);
  for (uint8_t tag = 1; tag <= 8; ++tag) {
    ASSERT_TRUE(p.RoundTrip(tag, 20s)) << "message " << int(tag);
    std::this_thread::sleep_for(tag % 2 == 0 ? 1200ms : 50ms);  // some after a quiet spell
  }
  relay.SetDropPercent(0);
  p.pair.Shutdown();
  EXPECT_GT(relay.Dropped(), 0u);
}

}  // namespace
}  // namespace quennix::rtc::test
