// A peer connection here and one in a helper process of its own, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "child_process.h"
#include "loopback_pair.h"
#include "rtc/peer_connection.h"
#include "rtc_peer.h"
#include "session_channel_options.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;

// Byte i is the seed mixed with i * 7 and i / 512, cut to eight bits. The i * 7 part repeats every
// 256 bytes, so the i >> 9 part is there to make neighbouring 512-byte blocks differ and a swapped
// or repeated block show up. With seed 2, byte 1 is 2 ^ 7 = 5 and byte 512 is 2 ^ 0 ^ 1 = 3. Size
// 0 gives an empty vector.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed ^ (i * 7) ^ (i >> 9));
  return data;
}

// This process offers; the helper answers. Signaling runs over the helper's stdin and stdout.
struct RemotePeer {
  // The child is the first member, so it exists before the connection whose callbacks write to it.
  // The lambda puts the program in front of the arguments before the child is built from them.
  explicit RemotePeer(std::vector<std::string> args) : child([&] {
    args.insert(args.begin(), QUENNIX_RTC_PEER);
    return args;
  }()) {
    pc = std::make_shared<PeerConnection>(LoopbackConfig());
    pc->OnLocalDescription([this](const Description& d) { child.WriteLine("offer " + FlattenSdp(d.sdp)); });
    pc->OnLocalCandidate([this](const Candidate& c) { child.WriteLine("cand " + c.candidate); });
    // Started last, because the loop uses the connection, the waiter and the event set from
    // another thread. It ends at the first ReadLine that returns nothing.
    reader = std::thread([this] {
      while (auto line = child.ReadLine(30s)) {
        if (line->compare(0, 7, "answer ") == 0) {
          pc->SetRemoteDescription({"answer", UnflattenSdp(line->substr(7))});
        } else if (line->compare(0, 5, "cand ") == 0) {
          // The "cand" line carries the candidate text alone, so the mid is filled in here as "0".
          pc->AddRemoteCandidate({line->substr(5), "0"});
        } else {
          // Any other line, such as "open video", is kept whole for the tests to look up. It goes
          // in through the waiter because the tests read the set from their own thread.
          waiter.Notify([&] { events.insert(*line); });
        }
      }
    });
  }
  // The reader is joined last: it sits in ReadLine and leaves its loop only when no more lines
  // come from the helper. Without the join, destroying a running std::thread would end the test
  // program.
  ~RemotePeer() {
    pc->Close();
    child.WriteLine("quit");
    child.Wait(3s);
    reader.join();
  }

  ChildProcess child;
  std::shared_ptr<PeerConnection> pc;
  Waiter waiter;
  std::set<std::string> events;
  std::thread reader;
};

TEST(TwoProcessTest, SessionChannelsCarryEverySizeIntactBothWays) {
  RemotePeer peer({"--echo"});
  const DataChannelInit video = VideoChannelInit();
  const DataChannelInit pointer = PointerChannelInit();
  std::map<std::string, std::shared_ptr<DataChannel>> channels = {
      {"video", peer.pc->CreateDataChannel("video", video)},
      {"input", peer.pc->CreateDataChannel("input")},
      {"pointer", peer.pc->CreateDataChannel("pointer", pointer)},
  };
  std::map<std::string, std::vector<std::vector<uint8_t>>> echoes;
  std::map<std::string, bool> open;
  for (auto& [label, channel] : channels) {
    // The handler outlives this round of the loop, so it keeps its own copy of the label. Handlers
    // are set before SetLocalDescription starts the connection, so no opening is missed.
    channel->OnOpen([&, label = label] { peer.waiter.Notify([&] { open[label] = true; }); });
    channel->OnMessage([&, label = label](const uint8_t* data, size_t size) {
      peer.waiter.Notify([&] { echoes[label].emplace_back(data, data + size); });
    });
  }
  peer.pc->SetLocalDescription();
  // An entry in open is made only by OnOpen, so three entries mean three channels open here; the
  // "open ..." lines say the same for the helper's side.
  ASSERT_TRUE(peer.waiter.WaitFor([&] {
    return open.size() == 3 && peer.events.count("open video") && peer.events.count("open input") &&
           peer.events.count("open pointer");
  }));
  // Each message goes there and comes back: both directions, across the process boundary. A
  // message "video" or "pointer" lost on a loaded machine is sent again; what arrives is intact.
  const std::vector<size_t> sizes = {0, 1, 1200, 16000, 65536, 262144};
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto message = Pattern(sizes[i], static_cast<uint8_t>(i));
    // Reads echoes, which the message handler fills on another thread, so the waiter's mutex has
    // to be held around a call.
    auto echoed = [&](const std::string& label) {
      return std::find(echoes[label].begin(), echoes[label].end(), message) != echoes[label].end();
    };
    bool all = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (bool first = true; !all && std::chrono::steady_clock::now() < deadline; first = false) {
      for (auto& [label, channel] : channels) {
        std::unique_lock<std::mutex> lock(peer.waiter.Mutex());
        // "input" is sent in the first round only, since it is reliable and its echoes are counted
        // exactly at the end. If only the "pointer" echo is missing after 3 s, the next round
        // sends that one message again.
        const bool again = !echoed(label) && (first || label != "input");
        // Let go before Send, so that no channel call is made while holding the mutex the message
        // handler needs.
        lock.unlock();
        if (again) {
          ASSERT_TRUE(channel->Send(message));
        }
      }
      all = peer.waiter.WaitFor([&] { return echoed("video") && echoed("input") && echoed("pointer"); }, 3s);
    }
    std::lock_guard<std::mutex> lock(peer.waiter.Mutex());
    ASSERT_TRUE(all) << "size " << sizes[i] << ", echoed: video " << echoed("video") << ", input " << echoed("input")
                     << ", pointer " << echoed("pointer");
  }
  peer.pc->Close();
  std::lock_guard<std::mutex> lock(peer.waiter.Mutex());
  // Repeated sends can bring the same echo twice on "video" and "pointer", so each echo is only
  // checked for being one of the sent patterns, not for count or place.
  for (auto& [label, list] : echoes) {
    for (const auto& m : list) {
      bool known = false;
      for (size_t i = 0; i < sizes.size(); ++i) known = known || m == Pattern(sizes[i], static_cast<uint8_t>(i));
      EXPECT_TRUE(known) << label << ": an echo of " << m.size() << " bytes came back damaged";
    }
  }
  ASSERT_EQ(echoes["input"].size(), sizes.size());
  // "input" uses the default options, so its echoes must also match the sends by position: echo i
  // has size sizes[i] and seed i.
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(echoes["input"][i], Pattern(sizes[i], static_cast<uint8_t>(i)));
}

TEST(TwoProcessTest, PeerProcessEndingClosesTheConnection) {
  RemotePeer peer({});
  auto input = peer.pc->CreateDataChannel("input");
  std::vector<PeerConnectionState> states;
  bool closed = false;
  peer.pc->OnStateChange([&](PeerConnectionState s) { peer.waiter.Notify([&] { states.push_back(s); }); });
  input->OnClosed([&] { peer.waiter.Notify([&] { closed = true; }); });
  peer.pc->SetLocalDescription();
  ASSERT_TRUE(peer.waiter.WaitFor([&] { return peer.events.count("open input") > 0; }));
  peer.child.WriteLine("quit");  // it closes its connection on the way out
  // The channel's closing and the connection's final state are both awaited, in either order.
  // Earlier states may be in the list; only the last one has to be Closed.
  EXPECT_TRUE(peer.waiter.WaitFor([&] { return closed && !states.empty() && states.back() == PeerConnectionState::Closed; }));
  peer.pc->Close();
  std::lock_guard<std::mutex> lock(peer.waiter.Mutex());
}

}  // namespace
}  // namespace quennix::rtc::test
