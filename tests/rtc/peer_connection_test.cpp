/*
 * Runs real pairs of connections inside one process and checks what an application sees: messages
 * in both directions, state changes, closing, refusals, and the threads that callbacks run on.
 * Handlers record into inboxes or local variables, mostly through the pair's Waiter, and the test
 * thread waits on conditions over the same data. A test sets hooks and creates channels first,
 * then negotiates, waits for the channels to open, and acts. Data that handlers write is read
 * under the waiter's lock, or without it once Shutdown has ended all handlers.
 */
#include "rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <map>
#include <numeric>

#include "loopback_pair.h"
#include "session_channel_options.h"

namespace quennix::rtc::test {
namespace {

using namespace std::chrono_literals;

// Test data whose bytes depend on position and seed, so that shifted, cut or swapped content does
// not compare equal. The i >> 8 term keeps blocks of 256 from repeating: with seed 1, byte 0 is 1
// and byte 256 is 2.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return data;
}

// What the handlers of one channel have seen. The fields change inside waiter->Notify, so waiter
// must be set before a handler can run; the null default only lets a map create entries with
// operator[].
struct Inbox {
  explicit Inbox(Waiter* w = nullptr) : waiter(w) {}
  Waiter* waiter;
  std::vector<std::vector<uint8_t>> messages;
  bool open = false;
  bool closed = false;
};

// The handlers keep a reference to the inbox, which must therefore stay at its address for as long
// as they can run. Entries of a std::map qualify, as later insertions do not move them.
void Watch(const std::shared_ptr<DataChannel>& channel, Inbox& inbox) {
  channel->OnOpen([&inbox] { inbox.waiter->Notify([&] { inbox.open = true; }); });
  channel->OnClosed([&inbox] { inbox.waiter->Notify([&] { inbox.closed = true; }); });
  channel->OnMessage([&inbox](const uint8_t* data, size_t size) {
    inbox.waiter->Notify([&] { inbox.messages.emplace_back(data, data + size); });
  });
}

// Opens three channels of different reliability and passes six sizes through each in both
// directions, from an empty message to 256 KiB. Lossy channels get repeats, the reliable one does
// not, and at the end everything received is checked for damage.
TEST(PeerConnectionTest, ThreeChannelsOpenAndCarryEverySizeBothWays) {
  InitLogger(LogSeverity::Warning);
  LoopbackPair pair;
  std::map<std::string, std::shared_ptr<DataChannel>> local;
  std::map<std::string, Inbox> localInbox, remoteInbox;
  local["video"] = pair.offerer->CreateDataChannel("video", VideoChannelInit());
  local["input"] = pair.offerer->CreateDataChannel("input");
  local["pointer"] = pair.offerer->CreateDataChannel("pointer", PointerChannelInit());
  for (auto& [label, channel] : local) {
    localInbox[label].waiter = &pair.waiter;
    // Filled in before negotiation, so the entry and its waiter exist by the time the answerer's
    // handler looks the label up.
    remoteInbox[label].waiter = &pair.waiter;
    Watch(channel, localInbox[label]);
  }
  std::map<std::string, std::shared_ptr<DataChannel>> remote;
  pair.answerer->OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    // The waiter's lock is held while Watch registers the handlers, and it is not recursive, so
    // registering must not run a handler on the spot.
    pair.waiter.Notify([&] {
      remote[c->Label()] = c;
      Watch(c, remoteInbox[c->Label()]);
    });
  });
  pair.Negotiate();
  ASSERT_TRUE(pair.waiter.WaitFor([&] {
    return remote.size() == 3 && std::all_of(localInbox.begin(), localInbox.end(), [](auto& p) { return p.second.open; }) &&
           std::all_of(remoteInbox.begin(), remoteInbox.end(), [](auto& p) { return p.second.open; });
  }));
  EXPECT_EQ(pair.offerer->State(), PeerConnectionState::Connected);
  // The reliability was given to the offerer's channels only; finding it on the answerer's side
  // shows that it travelled with the opening of the channel.
  EXPECT_FALSE(remote["video"]->Reliability().ordered);
  EXPECT_EQ(remote["video"]->Reliability().maxPacketLifeTime, 150ms);
  EXPECT_TRUE(remote["input"]->Reliability().ordered);
  EXPECT_EQ(remote["pointer"]->Reliability().maxRetransmits, 0);
  EXPECT_GE(local["input"]->MaxMessageSize(), 262144u);

  // One size at a time. "video" and "pointer" may lose a message (a 256 KiB one can outlast the
  // 150 ms lifetime on a loaded machine, and under a sanitizer it may do so many times in a row):
  // what is lost is sent again until a generous deadline; what arrives must be intact.
  const std::vector<size_t> sizes = {0, 1, 1200, 16000, 65536, 262144};
  // Compares whole contents, so a damaged message counts as not arrived. The caller must hold the
  // waiter's lock, as handlers append to the same vector.
  auto has = [&](Inbox& inbox, const std::vector<uint8_t>& m) {
    return std::find(inbox.messages.begin(), inbox.messages.end(), m) != inbox.messages.end();
  };
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto there = Pattern(sizes[i], static_cast<uint8_t>(i));
    // Seeds differ by 100 between the directions, so from size 1 up a message cannot be mistaken
    // for the one going the other way.
    const auto back = Pattern(sizes[i], static_cast<uint8_t>(i + 100));
    std::string missing;  // what had not arrived at the last look
    // Runs as a wait condition, under the lock, and leaves its last findings in missing for the
    // failure text.
    auto allArrived = [&] {
      missing.clear();
      for (auto& [label, channel] : local) {
        if (!has(remoteInbox[label], there)) missing += " " + label + " there";
        if (!has(localInbox[label], back)) missing += " " + label + " back";
      }
      return missing.empty();
    };
    bool all = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (bool first = true; !all && std::chrono::steady_clock::now() < deadline; first = false) {
      for (auto& [label, channel] : local) {
        std::unique_lock<std::mutex> lock(pair.waiter.Mutex());
        // "input" is sent in the first round only: it is reliable, and a second copy would break
        // the exact count of six checked at the end.
        const bool needThere = !has(remoteInbox[label], there) && (first || label != "input");
        const bool needBack = !has(localInbox[label], back) && (first || label != "input");
        // Released before sending, so that handlers can take the lock while Send is at work.
        lock.unlock();
        if (needThere) {
          ASSERT_TRUE(channel->Send(there));
        }
        if (needBack) {
          ASSERT_TRUE(remote[label]->Send(back));
        }
      }
      // Gives a round up to 3 s before the missing messages are sent again.
      all = pair.waiter.WaitFor(allArrived, 3s);
    }
    ASSERT_TRUE(all) << "size " << sizes[i] << ", missing:" << missing;
  }
  pair.Shutdown();  // no handler runs after this: the inboxes can be read as they are
  for (auto* inboxes : {&localInbox, &remoteInbox}) {
    for (auto& [label, inbox] : *inboxes) {
      for (const auto& m : inbox.messages) {
        bool known = false;
        for (size_t i = 0; i < sizes.size(); ++i) {
          // A repeated message may turn up while a later size is being tested, so each one is
          // compared with the patterns of all sizes and both directions.
          known = known || m == Pattern(sizes[i], static_cast<uint8_t>(i)) || m == Pattern(sizes[i], static_cast<uint8_t>(i + 100));
        }
        EXPECT_TRUE(known) << label << ": a message of " << m.size() << " bytes arrived damaged";
      }
    }
  }
  // "input" is reliable and ordered: exactly the six, in order.
  ASSERT_EQ(remoteInbox["input"].messages.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(remoteInbox["input"].messages[i], Pattern(sizes[i], static_cast<uint8_t>(i)));
}
}  // namespace
}  // namespace quennix::rtc::test

namespace quennix::rtc::test {
namespace {

// A pair with one reliable channel, open on both sides.
struct OpenPair {
  // Declared first, so its waiter exists when the inboxes take the address, and it outlives them
  // on destruction.
  LoopbackPair pair;
  std::shared_ptr<DataChannel> local;
  std::shared_ptr<DataChannel> remote;
  Inbox localInbox{&pair.waiter};
  Inbox remoteInbox{&pair.waiter};

  // Pass negotiate as false to set the pair's hooks first; the caller then calls Negotiate itself.
  explicit OpenPair(bool negotiate = true, const std::string& label = "input", DataChannelInit init = {}) {
    local = pair.offerer->CreateDataChannel(label, init);
    Watch(local, localInbox);
    pair.answerer->OnDataChannel([this](std::shared_ptr<DataChannel> c) {
      pair.waiter.Notify([&] {
        remote = c;
        Watch(c, remoteInbox);
      });
    });
    if (negotiate) pair.Negotiate();
  }
  // Handlers refer to the members of this object, so they must have ended before any member is
  // destroyed.
  ~OpenPair() { pair.Shutdown(); }
  bool WaitOpen() { return pair.waiter.WaitFor([&] { return localInbox.open && remoteInbox.open; }); }
};

// Changes the first hex digit after the 22-character prefix, so "AB:CD" becomes "BB:CD". The
// result is still a well-formed fingerprint: parsing accepts it and the mismatch shows only
// against the certificate. The attribute must be present in the SDP.
std::string FlipFingerprint(const std::string& sdp) {
  std::string out = sdp;
  const size_t at = out.find("a=fingerprint:sha-256 ") + 22;
  out[at] = out[at] == 'A' ? 'B' : 'A';
  return out;
}

TEST(PeerConnectionTest, TamperedFingerprintFailsWithNoChannelOpen) {
  // A forged offer misleads the answerer and a forged answer the offerer, which is why the wait
  // below is for the side given by !tamperOffer.
  for (bool tamperOffer : {true, false}) {
    OpenPair p(false);
    if (tamperOffer) {
      p.pair.editOffer = FlipFingerprint;
    } else {
      p.pair.editAnswer = FlipFingerprint;
    }
    p.pair.Negotiate();
    // The side that checks the forged certificate fails; the other sees the handshake torn down.
    EXPECT_TRUE(p.pair.WaitState(!tamperOffer, PeerConnectionState::Failed)) << tamperOffer;
    // That something does not happen cannot be waited for; the pause gives a channel opened by
    // mistake time to show up.
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(p.pair.waiter.Mutex());
    EXPECT_FALSE(p.localInbox.open);
    EXPECT_FALSE(p.remoteInbox.open);
    EXPECT_TRUE(p.pair.incoming.empty());
    // Looks through the whole history, as a brief Connected before the failure would be just as
    // wrong.
    for (const auto* states : {&p.pair.offererStates, &p.pair.answererStates}) {
      EXPECT_EQ(std::count(states->begin(), states->end(), PeerConnectionState::Connected), 0);
    }
  }
}

// An orderly close by the far side has to reach the offerer as Closed, without passing through
// Failed or Disconnected, and has to close its channel too.
TEST(PeerConnectionTest, RemoteCloseIsClosedNotFailed) {
  OpenPair p;
  ASSERT_TRUE(p.WaitOpen());
  p.pair.answerer->Close();
  EXPECT_TRUE(p.pair.WaitState(true, PeerConnectionState::Closed));
  EXPECT_TRUE(p.pair.waiter.WaitFor([&] { return p.localInbox.closed; }));
  // The connections are still alive here, so a handler could append a state during the loop.
  std::lock_guard<std::mutex> lock(p.pair.waiter.Mutex());
  for (auto s : p.pair.offererStates) {
    EXPECT_NE(s, PeerConnectionState::Failed);
    EXPECT_NE(s, PeerConnectionState::Disconnected);
  }
}

TEST(PeerConnectionTest, OversizeSendIsRefusedAndTheChannelStaysOpen) {
  OpenPair p;
  ASSERT_TRUE(p.WaitOpen());
  const size_t limit = p.local->MaxMessageSize();
  ASSERT_GE(limit, 262144u);
  // The limit is inclusive: limit + 1 bytes are refused and exactly limit bytes go through. The
  // fill values 7 and 9 tell which of the two arrived.
  EXPECT_FALSE(p.local->Send(std::vector<uint8_t>(limit + 1, 7)));
  EXPECT_TRUE(p.local->IsOpen());
  EXPECT_TRUE(p.local->Send(std::vector<uint8_t>(limit, 9)));
  ASSERT_TRUE(p.pair.waiter.WaitFor([&] { return p.remoteInbox.messages.size() == 1; }));
  std::lock_guard<std::mutex> lock(p.pair.waiter.Mutex());
  EXPECT_EQ(p.remoteInbox.messages[0], std::vector<uint8_t>(limit, 9));
}

// Closing one channel must reach its counterpart and leave the second channel and the connection
// working.
TEST(PeerConnectionTest, ClosingAChannelClosesItOnBothSidesOnly) {
  LoopbackPair pair;
  auto a = pair.offerer->CreateDataChannel("a");
  auto b = pair.offerer->CreateDataChannel("b");
  Inbox aIn(&pair.waiter), bIn(&pair.waiter);
  Watch(a, aIn);
  Watch(b, bIn);
  std::map<std::string, Inbox> remoteIn;
  std::map<std::string, std::shared_ptr<DataChannel>> remote;
  pair.answerer->OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    pair.waiter.Notify([&] {
      remote[c->Label()] = c;
      remoteIn[c->Label()].waiter = &pair.waiter;
      Watch(c, remoteIn[c->Label()]);
    });
  });
  pair.Negotiate();
  // The map entry, the inbox and its handlers are set up in one Notify, so a size of 2 means that
  // both remote inboxes are ready.
  ASSERT_TRUE(pair.waiter.WaitFor([&] { return aIn.open && bIn.open && remote.size() == 2; }));
  a->Close();
  ASSERT_TRUE(pair.waiter.WaitFor([&] { return aIn.closed && remoteIn["a"].closed; }));
  EXPECT_FALSE(a->Send(std::vector<uint8_t>{1}));
  EXPECT_TRUE(b->Send(std::vector<uint8_t>{2}));
  EXPECT_TRUE(pair.waiter.WaitFor([&] { return remoteIn["b"].messages.size() == 1; }));
  EXPECT_FALSE(bIn.closed);
  EXPECT_EQ(pair.offerer->State(), PeerConnectionState::Connected);
  pair.Shutdown();
}

// With every candidate lost the peers never find a path, so both must give up by themselves, and a
// channel that never opened must still report an error and a close.
TEST(PeerConnectionTest, NoPathWithinTheTimeLimitFails) {
  Configuration config = LoopbackConfig();
  // Well below the 5 s waits, which leaves room for a slow machine.
  config.connectTimeout = 1500ms;
  LoopbackPair pair(config, config);
  pair.dropCandidates = true;
  auto input = pair.offerer->CreateDataChannel("input");
  std::string error;
  bool closed = false;
  input->OnError([&](const std::string& reason) { pair.waiter.Notify([&] { error = reason; }); });
  input->OnClosed([&] { pair.waiter.Notify([&] { closed = true; }); });
  pair.Negotiate();
  EXPECT_TRUE(pair.WaitState(true, PeerConnectionState::Failed, 5s));
  EXPECT_TRUE(pair.WaitState(false, PeerConnectionState::Failed, 5s));
  EXPECT_TRUE(pair.waiter.WaitFor([&] { return closed && !error.empty(); }));
  // The strings and flags the handlers write are declared after pair and destroyed before it, so
  // the handlers have to end here.
  pair.Shutdown();
}

TEST(PeerConnectionTest, CallbacksRunOffTheCallersThreadAndMayCallBack) {
  OpenPair p;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> offCaller{true};
  // The answerer echoes from inside its handler, then closes its channel from there.
  ASSERT_TRUE(p.WaitOpen());
  // Takes the place of the handler set by Watch. It holds the channel weakly, because a handler
  // owning its own channel would keep it alive. Send and Close run here with the waiter's lock
  // held, so neither may run a handler that calls Notify before it returns.
  p.remote->OnMessage([&, channel = std::weak_ptr<DataChannel>(p.remote)](const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(p.pair.waiter.Mutex());
    if (std::this_thread::get_id() == caller) offCaller = false;
    auto c = channel.lock();
    if (!c) return;
    c->Send(data, size);
    // The second message is echoed and then closes the channel, so the offerer must see two
    // messages as well as the close.
    if (size == 3) c->Close();
  });
  p.local->Send(std::vector<uint8_t>{1});
  p.local->Send(std::vector<uint8_t>{1, 2, 3});
  EXPECT_TRUE(p.pair.waiter.WaitFor([&] { return p.localInbox.messages.size() == 2 && p.localInbox.closed; }));
  EXPECT_TRUE(offCaller);
}

// A prompt channel's messages run on the network thread when the connection's callback thread is
// idle, and behind it otherwise: a handler that is slow now and then makes both happen. Callbacks
// of the connection must still run one at a time, each channel's messages in order.
TEST(PeerConnectionTest, PromptDeliveryKeepsOrderAndOneCallbackAtATime) {
  LoopbackPair pair;
  std::vector<std::shared_ptr<DataChannel>> local = {pair.offerer->CreateDataChannel("input"),
                                                     pair.offerer->CreateDataChannel("video")};
  std::map<std::string, std::shared_ptr<DataChannel>> remote;
  std::map<std::string, std::vector<int>> received;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  pair.answerer->OnDataChannel([&](std::shared_ptr<DataChannel> c) {
    const std::string label = c->Label();
    c->SetPromptDelivery(label == "input");
    c->OnMessage([&, label](const uint8_t* data, size_t size) {
      // A count other than zero on entry means another handler has not finished, on whichever
      // channel.
      if (inside.fetch_add(1) != 0) overlap = true;
      int i = 0;
      std::memcpy(&i, data, std::min(size, sizeof i));
      // The slow calls, at 0, 16, 32 and so on, keep the callback thread busy and make an overlap
      // easier to catch.
      if (i % 16 == 0) std::this_thread::sleep_for(1ms);
      inside.fetch_sub(1);
      pair.waiter.Notify([&] { received[label].push_back(i); });
    });
    pair.waiter.Notify([&] { remote[label] = c; });
  });
  pair.Negotiate();
  ASSERT_TRUE(pair.waiter.WaitFor([&] { return remote.size() == 2 && local[0]->IsOpen() && local[1]->IsOpen(); }));
  constexpr int kEach = 300;
  std::vector<std::thread> senders;
  for (auto& channel : local) {
    senders.emplace_back([&channel] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes run from 4 bytes to 1604, with the number in the first four.
        std::vector<uint8_t> m(sizeof i + (i % 5) * 400);
        std::memcpy(m.data(), &i, sizeof i);
        EXPECT_TRUE(channel->Send(m));
        if (i % 32 == 0) std::this_thread::sleep_for(2ms);  // let the callback thread fall idle
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(pair.waiter.WaitFor([&] { return received["input"].size() == kEach && received["video"].size() == kEach; }));
  pair.Shutdown();
  EXPECT_FALSE(overlap);
  std::vector<int> expected(kEach);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(received["input"], expected);
  EXPECT_EQ(received["video"], expected);
}

// A prompt handler runs on the network thread inside the read of the transport: closing the whole
// connection from there must finish, report the close to the other side, and free nothing in use.
TEST(PeerConnectionTest, PromptHandlerMayCloseItsConnection) {
  OpenPair p;
  ASSERT_TRUE(p.WaitOpen());
  p.remote->SetPromptDelivery(true);
  std::atomic<int> handled{0};
  p.remote->OnMessage([&](const uint8_t*, size_t) {
    // Only the first message closes the connection. Others may already be on their way, so the
    // check below asks for at least one handled message, not exactly one.
    if (handled.fetch_add(1) == 0) p.pair.answerer->Close();
  });
  for (int i = 0; i < 5; ++i) p.local->Send(std::vector<uint8_t>(100, uint8_t(i)));
  EXPECT_TRUE(p.pair.waiter.WaitFor([&] { return p.localInbox.closed; }));
  EXPECT_EQ(p.pair.answerer->State(), PeerConnectionState::Closed);
  EXPECT_GE(handled.load(), 1);
}

// Four threads send 500 messages each on one channel without a lock of their own; none may be
// lost, repeated or mixed up.
TEST(PeerConnectionTest, SendIsSafeFromManyThreadsAtOnce) {
  OpenPair p;
  ASSERT_TRUE(p.WaitOpen());
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes vary so that some messages queue behind others and some go straight out.
        std::vector<uint8_t> m(8 + (i % 7) * 3000, static_cast<uint8_t>(t));
        m[0] = static_cast<uint8_t>(t);
        // Byte 0 holds the thread and bytes 1 to 4 its counter, so even the smallest message, 8
        // bytes, has room. The counter is not aligned there, hence memcpy.
        std::memcpy(m.data() + 1, &i, sizeof i);
        EXPECT_TRUE(p.local->Send(m));
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(p.pair.waiter.WaitFor([&] { return p.remoteInbox.messages.size() == kThreads * kEach; }, 20s));
  p.pair.Shutdown();
  // Reliable and ordered: every message once, each thread's in its own order.
  std::vector<int> next(kThreads, 0);
  for (const auto& m : p.remoteInbox.messages) {
    const int t = m[0];
    int i = 0;
    std::memcpy(&i, m.data() + 1, sizeof i);
    ASSERT_LT(t, kThreads);
    // Threads may interleave freely, but each one's counter must rise by one. Together with the
    // total of 2000 this rules out gaps and duplicates.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(m.size(), 8u + (i % 7) * 3000);
  }
}

TEST(PeerConnectionTest, MalformedSignalingIsRefused) {
  LoopbackPair pair;
  EXPECT_THROW(pair.answerer->SetRemoteDescription({"offer", "v=0\r\n"}), std::invalid_argument);
  EXPECT_THROW(pair.answerer->AddRemoteCandidate({"candidate:garbage", "0"}), std::invalid_argument);
  EXPECT_THROW(pair.answerer->SetRemoteDescription({"answer", "v=0\r\n"}), std::invalid_argument);
  // The refused calls must not have started the connection.
  EXPECT_EQ(pair.answerer->State(), PeerConnectionState::New);
}

}  // namespace
}  // namespace quennix::rtc::test
