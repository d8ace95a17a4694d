// Interop with aiortc (Debian's python3-aiortc) on loopback, in both roles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "child_process.h"
#include "loopback_pair.h"
#include "rtc/peer_connection.h"
#include "rtc_peer.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;

// The system interpreter by absolute path, because Debian's package installs aiortc for that one
// and not for another python3 that PATH might find first.
constexpr const char* kPython = "/usr/bin/python3";

// Importing the module proves more than finding the interpreter: an exit status other than 0 makes
// the tests skip instead of fail.
bool AiortcAvailable() {
  if (access(kPython, X_OK) != 0) return false;
  return std::system("/usr/bin/python3 -c 'import aiortc' >/dev/null 2>&1") == 0;
}

// The i >> 7 term keeps the data from repeating every 256 bytes, so a block moved by that distance
// is noticed. With seed 0, index 0 gives 0 and index 256 gives 3328 + 2, which is 2 after the
// mask.
std::vector<uint8_t> Pattern(size_t size, int seed) {  // as aiortc_peer.py makes them
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((seed + i * 13 + (i >> 7)) & 0xFF);
  return data;
}

// aiortc takes no trickled candidates before its remote description: send ours inside the SDP.
Description WhenGathered(PeerConnection& pc, Waiter& waiter, bool& complete) {
  // Call this after SetLocalDescription, as the description is dereferenced below. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  EXPECT_TRUE(waiter.WaitFor([&] { return complete; }, 10s));
  return *pc.LocalDescription();
}

TEST(AiortcInteropTest, AiortcOffersAndWeAnswerAndEcho) {
  if (!AiortcAvailable()) GTEST_SKIP() << "python3-aiortc is not installed";
  ChildProcess aiortc({kPython, QUENNIX_AIORTC_PEER, "offer"});
  auto line = aiortc.ReadLine(20s);
  // The script speaks in single lines, a keyword and then the flattened SDP. Silence for 20
  // seconds fails here with a readable message.
  ASSERT_TRUE(line && line->compare(0, 6, "offer ") == 0) << line.value_or("(nothing)");
  Waiter waiter;
  bool gathered = false;
  PeerConnection pc(LoopbackConfig());
  std::vector<std::shared_ptr<DataChannel>> channels;
  pc.OnGatheringStateChange([&](GatheringState s) {
    // Latched: once Complete has been seen, a later state cannot take it back.
    waiter.Notify([&] { gathered = gathered || s == GatheringState::Complete; });
  });
  pc.OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    // The handler is stored in the channel itself, so capturing the shared pointer would make a
    // cycle that keeps the channel alive for good.
    std::weak_ptr<DataChannel> weak = c;
    c->OnMessage([weak](const uint8_t* data, size_t size) {
      if (auto channel = weak.lock()) channel->Send(data, size);
    });
    waiter.Notify([&] { channels.push_back(c); });
  });
  const std::string offer = UnflattenSdp(line->substr(6));
  EXPECT_NE(offer.find("DTLS/SCTP"), std::string::npos);
  pc.SetRemoteDescription({"offer", offer});
  pc.SetLocalDescription();
  aiortc.WriteLine("answer " + FlattenSdp(WhenGathered(pc, waiter, gathered).sdp));
  std::string result;
  // "open chat" is only progress; the first other line is the verdict. A timeout or an early end
  // of the script leaves result empty, and the comparison with "ok" fails.
  for (auto next = aiortc.ReadLine(25s); next; next = aiortc.ReadLine(25s)) {
    if (*next == "open chat") continue;
    result = *next;
    break;
  }
  EXPECT_EQ(result, "ok");
  {
    // The OnDataChannel handler fills channels through Notify, under this same mutex. The size is
    // asserted before element 0 is touched.
    std::lock_guard<std::mutex> lock(waiter.Mutex());
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->Label(), "chat");
  }
  pc.Close();
  aiortc.WriteLine("quit");
  aiortc.Wait(5s);
}

TEST(AiortcInteropTest, WeOfferAndAiortcAnswersAndEchoes) {
  if (!AiortcAvailable()) GTEST_SKIP() << "python3-aiortc is not installed";
  ChildProcess aiortc({kPython, QUENNIX_AIORTC_PEER, "answer"});
  Waiter waiter;
  bool gathered = false;
  bool open = false;
  std::vector<std::vector<uint8_t>> echoes;
  PeerConnection pc(LoopbackConfig());
  pc.OnGatheringStateChange([&](GatheringState s) {
    waiter.Notify([&] { gathered = gathered || s == GatheringState::Complete; });
  });
  // Created before SetLocalDescription, so that the offer already describes a data channel.
  auto input = pc.CreateDataChannel("input");
  input->OnOpen([&] { waiter.Notify([&] { open = true; }); });
  input->OnMessage([&](const uint8_t* data, size_t size) { waiter.Notify([&] { echoes.emplace_back(data, data + size); }); });
  pc.SetLocalDescription();
  aiortc.WriteLine("offer " + FlattenSdp(WhenGathered(pc, waiter, gathered).sdp));
  std::optional<std::string> line;
  // Passes over other output until the answer comes; a timeout or the end of the script leaves
  // line empty.
  for (line = aiortc.ReadLine(20s); line && line->compare(0, 7, "answer ") != 0; line = aiortc.ReadLine(20s)) {
  }
  ASSERT_TRUE(line) << "aiortc gave no answer";
  pc.SetRemoteDescription({"answer", UnflattenSdp(line->substr(7))});
  ASSERT_TRUE(waiter.WaitFor([&] { return open; }, 20s));
  // From an empty message, which must still arrive as a message, up to 65536 bytes, more than one
  // IPv4 UDP datagram can carry, so it has to be split and put together again.
  const std::vector<size_t> sizes = {0, 1, 1200, 16000, 65536};
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(input->Send(Pattern(sizes[i], static_cast<int>(i))));
  ASSERT_TRUE(waiter.WaitFor([&] { return echoes.size() == sizes.size(); }, 20s));
  pc.Close();
  // Compared by position: the echoes must come back in the order sent, each with the seed of its
  // own index.
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(echoes[i], Pattern(sizes[i], static_cast<int>(i))) << sizes[i];
  aiortc.WriteLine("quit");
  aiortc.Wait(5s);
}

}  // namespace
}  // namespace quennix::rtc::test
