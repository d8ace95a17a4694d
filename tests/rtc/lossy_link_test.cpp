// Partial reliability as it travels: over a link that loses data records, "input" recovers every
// message in order, "video" (unordered, 150 ms) recovers late and out of order, and "pointer"
// (unordered, no retransmission) loses what the link lost for good.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <thread>

#include "loopback_pair.h"
#include "lossy_udp_relay.h"
#include "session_channel_options.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;

// Sends the same 300 numbered messages on three channels through a relay that drops records from
// offerer to answerer only, then judges each channel by the numbers that arrived and their order.
// The relay has to be in place through editCandidate before Negotiate, or the peers would learn
// each other's real ports.
TEST(LossyLinkTest, ReliabilityOfEachChannelShowsOnTheWire) {
  LossyUdpRelay relay;
  LoopbackPair pair;
  pair.editCandidate = [&](const std::string& c, bool fromOfferer) { return relay.Rewrite(c, fromOfferer); };
  const DataChannelInit video = VideoChannelInit();
  const DataChannelInit pointer = PointerChannelInit();
  std::map<std::string, std::shared_ptr<DataChannel>> local = {
      {"video", pair.offerer->CreateDataChannel("video", video)},
      {"input", pair.offerer->CreateDataChannel("input")},
      {"pointer", pair.offerer->CreateDataChannel("pointer", pointer)},
  };
  // Written in handlers and read in the wait's condition, both under the waiter's lock, so a plain
  // int is enough.
  int opened = 0;
  for (auto& [label, channel] : local) channel->OnOpen([&] { pair.waiter.Notify([&] { ++opened; }); });
  std::map<std::string, std::vector<uint32_t>> arrivals;
  pair.answerer->OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    c->OnMessage([&, label = c->Label()](const uint8_t* data, size_t size) {
      if (size < 4) return;
      // Undoes the sender's byte order, lowest byte first: 258 travels as 2, 1, 0, 0 and is read
      // back as 2 | 1 << 8.
      const uint32_t seq = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
      pair.waiter.Notify([&] { arrivals[label].push_back(seq); });
    });
    pair.waiter.Notify([&] { pair.incoming.push_back(c); });
  });
  pair.Negotiate();
  ASSERT_TRUE(pair.waiter.WaitFor([&] {
    return pair.incoming.size() == 3 && opened == 3;
  }));
  // Loss starts only once all three channels are open at both ends, so it cannot disturb the
  // setup.
  relay.SetDropPercent(15);
  constexpr uint32_t kMessages = 300;
  for (uint32_t seq = 0; seq < kMessages; ++seq) {
    std::vector<uint8_t> message(200, 0);
    for (int b = 0; b < 4; ++b) message[b] = static_cast<uint8_t>(seq >> (8 * b));
    for (auto& [label, channel] : local) ASSERT_TRUE(channel->Send(message));
    std::this_thread::sleep_for(1ms);
  }
  // Only "input" is sure to reach the full count; waiting for 300 on the other two could run into
  // the timeout.
  ASSERT_TRUE(pair.waiter.WaitFor([&] { return arrivals["input"].size() == kMessages; }, 20s));
  std::this_thread::sleep_for(1s);  // anything still to come (a retransmission) would come now
  // The vectors below are read without the lock, which is allowed only because no handler runs
  // after this.
  pair.Shutdown();
  EXPECT_GT(relay.Dropped(), 0u);
  std::cout << "dropped " << relay.Dropped() << ", video " << arrivals["video"].size() << ", pointer " << arrivals["pointer"].size() << " of " << kMessages << std::endl;
  for (uint32_t i = 0; i < kMessages; ++i) ASSERT_EQ(arrivals["input"][i], i) << "input out of order";
  const auto& v = arrivals["video"];
  const auto& p = arrivals["pointer"];
  bool videoReordered = false;
  // One step down is enough: arrivals 4, 6, 5 set the flag at 5.
  for (size_t i = 1; i < v.size(); ++i) videoReordered = videoReordered || v[i] < v[i - 1];
  EXPECT_TRUE(videoReordered) << "video's retransmissions should arrive after later messages";
  // The bound is 270 of 300; a 15 percent loss leaves about 255 if each dropped record costs one
  // message.
  EXPECT_LT(p.size(), kMessages * 9 / 10) << "pointer must not retransmit what the link lost";
  EXPECT_GT(v.size(), p.size()) << "video retransmits within its lifetime, pointer never";
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]) << "a pointer message came back late";
}

}  // namespace
}  // namespace quennix::rtc::test
