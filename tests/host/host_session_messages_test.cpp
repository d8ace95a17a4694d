// The host's handling of every message the viewer sends, one table row per rule. The injector is
// real; its platform send is a recorder, since the X server cannot tell which records arrived in
// which order (the Xvfb tests of the injector cover what the records become).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/clock.h"
#include "core/wire/control_messages.h"
#include "core/wire/hello.h"
#include "core/wire/input_event.h"
#include "core/stats/session_stats.h"
#include "core/feedback/transport_feedback.h"
#include "host/fake_send_input_for_test.h"
#include "host/host_congestion.h"
#include "host/host_message_handler.h"
#include "host/host_viewer_state.h"
#include "host/input/input_injector.h"
#include "support/log_capture.h"

namespace quennix {
namespace {

using test::FakeSendInputForTest;

// A framed message whose length field says `claimed` (the real payload length unless given).
Bytes Message(MessageType type, const Bytes& payload, int64_t claimed = -1) {
  // A frame is one type byte, a 32-bit length at offset 1 and the payload from offset 5, so a Ping
  // with 8 payload bytes is 13 bytes long. `claimed` is 64 bits wide so that 0xFFFFFFFF can be
  // written as a length while -1 still means "leave the real one". Only the field changes; the
  // bytes that follow stay as they are.
  Bytes m = FrameMessage(type, payload);
  if (claimed >= 0) StoreU32At(m, 1, static_cast<uint32_t>(claimed));
  return m;
}

Bytes Payload(size_t n, uint8_t fill = 0) { return Bytes(n, fill); }

// Serialised payload without the frame header, so that a test can shorten it or pass it to Message
// with a false length.
Bytes InputEventPayload(InputEventType kind, int32_t x, int32_t y, uint16_t vk = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.virtualKey = vk;
  Bytes b;
  e.Serialize(b);
  return b;
}

Bytes PointerMovePayload(uint32_t seq, int32_t x, int32_t y) {
  PointerMove m{seq, x, y};
  Bytes b;
  m.Serialize(b);
  return b;
}

Bytes HelloPayload(uint32_t version, uint32_t caps) {
  Hello h;
  h.version = version;
  h.capabilities = caps;
  Bytes b;
  h.Serialize(b);
  return b;
}

class HostMessagesTest : public testing::Test {
 protected:
  // The handler gets references to the other members and a reply callback that appends to
  // replies_. Tests that need a different callback, gate or set of switches build a second handler
  // over the same or fresh parts.
  HostMessagesTest()
      : injector_(send_.Fn()),
        handler_(input_, running_, injector_, viewer_, congestion_, stats_,
                 [this](const Bytes& m) { replies_.push_back(m); }) {}

  // One message, and whatever input it queued handed to the injector.
  void Handle(const Bytes& m) {
    // Handling a message may only queue its input; the injection runs on another thread. Without
    // the wait, a count read right afterwards could miss records still in the queue.
    handler_.HandleIncomingMessage(m.data(), m.size());
    handler_.WaitForQueuedInput();
  }

  HostInputOptions input_;
  // Stands for "capture is running". It starts false, so a test that expects input to be injected
  // has to set it first.
  std::atomic<bool> running_{false};
  FakeSendInputForTest send_;
  InputInjector injector_;
  HostViewerState viewer_;
  HostCongestion congestion_;
  SessionStats stats_;
  std::vector<Bytes> replies_;
  // Declared last, so it is built after everything it refers to and destroyed before any of it.
  HostMessageHandler handler_;
};

TEST_F(HostMessagesTest, IncomingMessageTable) {
  struct Case {
    const char* name;
    bool running;
    Bytes message;
    size_t injected;  // input records handed to the platform
    size_t replies;   // Pong messages
  };
  const Bytes key = InputEventPayload(InputEventType::KeyDown, 0, 0, 0x41);
  const Bytes move = InputEventPayload(InputEventType::Move, 10, 20);
  // One byte is cut after framing, so the length field still gives the full size. The message must
  // be refused for the bytes that really arrived.
  Bytes shortMove = Message(MessageType::InputEvent, move);
  shortMove.pop_back();
  // Sizes are judged by the bytes received, not by the length field: the move that claims 4 bytes
  // is still injected, and the text of 1026 bytes that claims 2 is still refused. Ping is answered
  // even before capture runs, while input is dropped then. Text must be a non-empty, even number
  // of bytes up to 1024, and one code unit gives two records, a press and a release.
  const Case cases[] = {
      {"4-byte message", true, Bytes{4, 16, 0, 0}, 0, 0},
      {"InputEvent before capture runs", false, Message(MessageType::InputEvent, move), 0, 0},
      {"InputEvent while running", true, Message(MessageType::InputEvent, move), 1, 0},
      {"InputEvent of 24 bytes", true, shortMove, 0, 0},
      {"InputEvent whose length field lies", true, Message(MessageType::InputEvent, move, 4), 1, 0},
      {"InputEvent with a huge length field", true, Message(MessageType::InputEvent, key, 0xFFFFFFFF), 1, 0},
      {"Ping of 13 bytes", false, Message(MessageType::Ping, Payload(8)), 0, 1},
      {"Ping of 12 bytes", false, Message(MessageType::Ping, Payload(7)), 0, 0},
      {"Ping with a wrong length field", false, Message(MessageType::Ping, Payload(8), 999), 0, 1},
      {"PointerMove before capture runs", false, Message(MessageType::PointerMove, PointerMovePayload(1, 5, 5)), 0, 0},
      {"PointerMove of 16 bytes", true, Message(MessageType::PointerMove, Payload(11)), 0, 0},
      {"PointerMove of 18 bytes", true, Message(MessageType::PointerMove, Payload(13)), 0, 0},
      {"PointerMove", true, Message(MessageType::PointerMove, PointerMovePayload(1, 5, 5)), 1, 0},
      {"TextInput before capture runs", false, Message(MessageType::TextInput, Payload(2, 'a')), 0, 0},
      {"TextInput of 0 bytes", true, Message(MessageType::TextInput, {}), 0, 0},
      {"TextInput of 3 bytes", true, Message(MessageType::TextInput, Payload(3, 'a')), 0, 0},
      {"TextInput of 1025 bytes", true, Message(MessageType::TextInput, Payload(1025, 'a')), 0, 0},
      {"TextInput whose length field claims 2 bytes of 1026", true,
       Message(MessageType::TextInput, Payload(1026, 'a'), 2), 0, 0},
      {"TextInput of 2 bytes", true, Message(MessageType::TextInput, Bytes{'a', 0}), 2, 0},
      {"unknown type", true, Message(static_cast<MessageType>(42), Payload(20)), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorder, injector, viewer state and handler are new for each row, so a held key or the last
    // pointer sequence number of one row cannot change the result of the next.
    FakeSendInputForTest send;
    InputInjector injector(send.Fn());
    HostViewerState viewer;
    std::atomic<bool> running{c.running};
    std::vector<Bytes> replies;
    HostMessageHandler handler(input_, running, injector, viewer, congestion_, stats_,
                               [&](const Bytes& m) { replies.push_back(m); });
    handler.HandleIncomingMessage(c.message.data(), c.message.size());
    handler.WaitForQueuedInput();
    EXPECT_EQ(send.Count(), c.injected);
    EXPECT_EQ(replies.size(), c.replies);
  }
}

TEST_F(HostMessagesTest, PongEchoesThePingAndOnlyAFullPingSetsTheRoundTrip) {
  // Lower bound for the host time in each Pong, taken from the same clock before the first Ping is
  // sent.
  const uint64_t before = NowMicros();
  struct Case {
    size_t payload;
    uint64_t rttAfter;
  };
  // 8 to 15 payload bytes: answered, round trip unchanged; 16: the round trip is taken.
  const Case cases[] = {{8, 0}, {15, 0}, {16, 0x1122}, {8, 0x1122}};
  for (const Case& c : cases) {
    Bytes payload;
    AppendU64(payload, 0xABCDEF0123ULL);
    AppendU64(payload, 0x1122);
    // The payload is built whole, ping time then round trip, 8 bytes each, and cut to the row's
    // size. At 15 bytes the round trip lacks one byte and must be ignored, while the ping time is
    // complete and gets echoed.
    payload.resize(c.payload);
    replies_.clear();
    Handle(Message(MessageType::Ping, payload));
    ASSERT_EQ(replies_.size(), 1u);
    const Bytes& pong = replies_[0];
    // 5 header bytes plus two 64-bit times, the echoed ping time and the host's own. The reply has
    // this size however short the Ping was.
    ASSERT_EQ(pong.size(), 21u);
    EXPECT_EQ(pong[0], 5);
    const auto read = Pong::Read(std::span<const uint8_t>(pong).subspan(5));
    ASSERT_TRUE(read);
    EXPECT_EQ(pong[1], 16);
    EXPECT_EQ(read->pingTime, 0xABCDEF0123LL);
    EXPECT_GE(static_cast<uint64_t>(read->hostTime), before);
    EXPECT_EQ(viewer_.rttUs.load(), c.rttAfter) << c.payload;
  }
}

TEST_F(HostMessagesTest, PointerMovesApplyOnlyNewerSequenceNumbersAcrossTheWrap) {
  running_ = true;
  struct Step {
    uint32_t seq;
    bool moves;
  };
  // A number is newer when its 32-bit distance ahead of the last accepted one is below 0x80000000.
  // From 6 to 0x80000005 is 0x7FFFFFFF, the longest jump that still counts. From 0xFFFFFFFF to 1
  // is 2, across the wrap. 0xFFFFFFF0 after 1 is 17 steps back and is refused, as are the older 4
  // and the repeated 5.
  const Step steps[] = {{5, true}, {4, false}, {5, false}, {6, true}, {0x80000005, true}, {0xFFFFFFFF, true},
                        {1, true}, {0xFFFFFFF0, false}, {2, true}};
  for (const Step& s : steps) {
    const size_t before = send_.Count();
    Handle(Message(MessageType::PointerMove, PointerMovePayload(s.seq, 100, 200)));
    EXPECT_EQ(send_.Count() - before, s.moves ? 1u : 0u) << s.seq;
  }
  // Refused moves must not have changed the stored number either; it is the last accepted one.
  EXPECT_EQ(viewer_.lastPointerSeq.load(), 2u);
}

TEST_F(HostMessagesTest, HelloTakesCapabilitiesOnlyFromProtocolThree) {
  test::LogCapture log;
  Handle(Message(MessageType::Hello, HelloPayload(3, 0x87)));
  EXPECT_EQ(viewer_.capabilities.load(), 0x87u);
  // Kept to show that the time of the first Hello is not overwritten by the later ones, although
  // the last of them does replace the capabilities.
  const uint64_t first = stats_.firstViewerHelloUs.load();
  EXPECT_NE(first, 0u);
  Handle(Message(MessageType::Hello, HelloPayload(2, 0xFF)));
  EXPECT_EQ(viewer_.capabilities.load(), 0x87u);
  Bytes shortHello = HelloPayload(3, 0xFF);
  // One byte short, with version 3 and all low capability bits set, so that accepting it by
  // mistake would show as 0xFF.
  shortHello.pop_back();
  Handle(Message(MessageType::Hello, shortHello));
  EXPECT_EQ(viewer_.capabilities.load(), 0x87u);
  Handle(Message(MessageType::Hello, HelloPayload(3, 0x1FF)));
  EXPECT_EQ(viewer_.capabilities.load(), 0x1FFu);
  EXPECT_EQ(stats_.firstViewerHelloUs.load(), first);
  EXPECT_TRUE(log.Contains("Viewer Hello: protocol v3, caps=0x87"));
  EXPECT_TRUE(log.Contains("Viewer protocol version 2 != host 3; the viewer will disconnect."));
}

TEST_F(HostMessagesTest, RequestsOnlySetStateForTheCaptureThread) {
  Handle(Message(MessageType::ResyncRequest, {}));
  EXPECT_TRUE(viewer_.resyncRequested.load());
  EXPECT_EQ(stats_.resyncRequestsReceived.load(), 1u);

  // Three bytes cannot hold the 32-bit frame number, so the request sets no flag. The counter,
  // read after the valid request, is 1 and shows that the short one was not counted.
  Handle(Message(MessageType::KeyframeRequest, Payload(3)));
  EXPECT_FALSE(viewer_.keyframeRequested.load());
  Bytes frame;
  AppendU32(frame, 77);
  Handle(Message(MessageType::KeyframeRequest, frame));
  EXPECT_TRUE(viewer_.keyframeRequested.load());
  EXPECT_EQ(viewer_.lastGoodFrame.load(), 77u);
  EXPECT_EQ(stats_.keyFrameRequestsReceived.load(), 1u);

  ViewHint hint{10, 20, 300, 400, ViewHint::kBackground};
  Bytes hintBytes;
  hint.Serialize(hintBytes);
  // Drops the last byte, the flags. The rectangle is complete, yet none of it may be applied: the
  // width stays 0 and the background flag stays off.
  Bytes noFlags(hintBytes.begin(), hintBytes.end() - 1);
  Handle(Message(MessageType::ViewHint, noFlags));
  EXPECT_EQ(viewer_.GetViewHint().width, 0u);
  EXPECT_FALSE(viewer_.background.load());
  Handle(Message(MessageType::ViewHint, hintBytes));
  EXPECT_EQ(viewer_.GetViewHint().width, 300u);
  EXPECT_EQ(viewer_.GetViewHint().y, 20u);
  EXPECT_TRUE(viewer_.background.load());
}

TEST_F(HostMessagesTest, SwitchesDropTextInputHorizontalWheelAndViewHints) {
  input_.noTextInput = true;
  input_.noViewHint = true;
  // Built after the switches are set, so that they are in force from its first message. It needs
  // no reply callback because no Ping is sent to it.
  HostMessageHandler handler(input_, running_, injector_, viewer_, congestion_, stats_, nullptr);
  // Capture must count as running, or the input would be dropped for that reason and the switches
  // would not be tested.
  running_ = true;
  const Bytes messages[] = {
      Message(MessageType::TextInput, Bytes{'a', 0}),
      Message(MessageType::InputEvent, InputEventPayload(InputEventType::HorizontalWheel, 0, 0)),
      Message(MessageType::ViewHint, Payload(17, 1)),
  };
  for (const Bytes& m : messages) handler.HandleIncomingMessage(m.data(), m.size());
  handler.WaitForQueuedInput();
  EXPECT_EQ(send_.Count(), 0u);
  EXPECT_FALSE(viewer_.background.load());
  // The counterpart: an ordinary vertical wheel event still gets through, so the drop is limited
  // to the horizontal kind.
  const Bytes wheel = Message(MessageType::InputEvent, InputEventPayload(InputEventType::Wheel, 0, 0));
  handler.HandleIncomingMessage(wheel.data(), wheel.size());
  handler.WaitForQueuedInput();
  EXPECT_EQ(send_.Count(), 1u);
}

TEST_F(HostMessagesTest, TextInputOfMaximalSizeTypesEveryUnit) {
  running_ = true;
  Bytes text;
  // 512 code units of 2 bytes make 1024 bytes, the largest text accepted; the table above refuses
  // 1025 and 1026. The letters run through a to z and start over.
  for (int i = 0; i < 512; ++i) AppendU16(text, static_cast<uint16_t>(u'a' + i % 26));
  Handle(Message(MessageType::TextInput, text));
  EXPECT_EQ(send_.Count(), 1024u);  // a press and a release per code unit
}

// While the display server is slow to take input, typed text must wait in the input queue, not
// in the handler: the messages behind it on "input" (here a Ping) are answered at once, and the
// keys pressed around the text still reach the desktop in the order they were sent.
TEST_F(HostMessagesTest, TextWaitsInTheQueueNotInTheHandlerAndKeepsItsPlace) {
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool open = false;
  FakeSendInputForTest send;
  // The platform send blocks until the gate opens, which holds up the thread that drains the input
  // queue. The gate's lock is released before the record is passed on, so the recorder is not
  // entered with it held.
  InputInjector injector([&](std::span<const InputRecord> r) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateOpened.wait(lock, [&] { return open; });
    lock.unlock();
    return send.Fn()(r);
  });
  std::mutex replyMutex;
  std::condition_variable replied;
  size_t replies = 0;
  HostMessageHandler handler(input_, running_, injector, viewer_, congestion_, stats_, [&](const Bytes&) {
    std::lock_guard<std::mutex> lock(replyMutex);
    ++replies;
    replied.notify_all();
  });
  running_ = true;
  Ping ping;
  ping.sendTime = 1;
  Bytes pingBytes;
  ping.Serialize(pingBytes);
  const Bytes messages[] = {
      Message(MessageType::InputEvent, InputEventPayload(InputEventType::KeyDown, 0, 0, 0x10)),
      Message(MessageType::TextInput, Bytes{'h', 0, 'i', 0}),
      Message(MessageType::InputEvent, InputEventPayload(InputEventType::KeyUp, 0, 0, 0x10)),
      Message(MessageType::Ping, pingBytes),
  };
  // The messages are sent from a thread of their own: if the handler did block on the text, the
  // test thread could still time out, open the gate and finish with a failure instead of hanging.
  std::thread network([&] {
    for (const Bytes& m : messages) handler.HandleIncomingMessage(m.data(), m.size());
  });
  bool answered = false;
  {
    std::unique_lock<std::mutex> lock(replyMutex);
    // The gate is still closed here, so a reply within the five seconds can only have come while
    // the injection was blocked.
    answered = replied.wait_for(lock, std::chrono::seconds(5), [&] { return replies == 1; });
  }
  {
    // The gate opens whether or not the Ping was answered; the join and the wait for queued input
    // below could not finish otherwise. Setting the flag under the mutex keeps the waiting thread
    // from missing the change.
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateOpened.notify_all();
  network.join();
  handler.WaitForQueuedInput();
  EXPECT_TRUE(answered) << "the Ping waited behind the text's injection";
  const std::vector<InputRecord> r = send.Records();
  // 1 + 2 + 2 + 1 records. Typed characters carry their code unit in scanCode and pressed keys use
  // virtualKey, so indices 1 and 3 are the presses of h and i, and 0 and 5 enclose the text.
  ASSERT_EQ(r.size(), 6u);  // key down, h down/up, i down/up, key up
  EXPECT_EQ(r[0].virtualKey, 0x10);
  EXPECT_EQ(r[0].flags & KEYEVENTF_KEYUP, 0u);
  EXPECT_EQ(r[1].scanCode, u'h');
  EXPECT_EQ(r[3].scanCode, u'i');
  EXPECT_EQ(r[5].virtualKey, 0x10);
  EXPECT_NE(r[5].flags & KEYEVENTF_KEYUP, 0u);
}

TEST_F(HostMessagesTest, FeedbackFeedsHistoryAndEstimatorAndMalformedOneChangesNothing) {
  const uint64_t now = NowMicros();
  {
    // Two sent messages are put into the history: number 1 with cells 3 and 4 in 1000 bytes,
    // number 2 with 800 bytes. The scope ends the lock before Handle, which works on the same
    // congestion state.
    std::lock_guard<std::mutex> lock(congestion_.mutex);
    const int32_t cells[] = {3, 4};
    congestion_.history.OnMessageSent(1, cells, 1000, now, 0);
    congestion_.history.OnSingleSent(2, 7, 800, now, 0);
  }
  test::LogCapture log;
  // Twenty zero bytes do not parse as feedback. Results and target rate must stay at their
  // starting values, yet the message is counted: feedbackMessages is 2 at the end.
  Bytes bad(20, 0);
  Handle(Message(MessageType::TransportFeedback, bad));
  log.Stop();
  EXPECT_TRUE(log.Contains("Dropped malformed TransportFeedback (20 bytes)."));
  EXPECT_TRUE(congestion_.results.packetResults.empty());
  EXPECT_EQ(viewer_.targetBps.load(), HostViewerState::kStartTargetBps);

  TransportFeedback fb;
  fb.base = 1;
  // Entries count up from base, so message 1 is lost and message 2 arrived. There is one delta per
  // arrived message, hence a single one for two entries.
  fb.arrived = {false, true};
  fb.referenceTime = 5000;
  fb.deltas = {0};
  Handle(Message(MessageType::TransportFeedback, SerializeTransportFeedback(fb)));
  std::lock_guard<std::mutex> lock(congestion_.mutex);
  ASSERT_EQ(congestion_.results.packetResults.size(), 2u);
  EXPECT_FALSE(congestion_.results.packetResults[0].received);
  EXPECT_TRUE(congestion_.results.packetResults[1].received);
  EXPECT_EQ(congestion_.results.lostCells, (std::vector<int32_t>{3, 4}));
  // Runs parallel to lostCells: cells 3 and 4 were both carried by message 1, so its number
  // appears twice.
  EXPECT_EQ(congestion_.results.lostCarriers, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(stats_.feedbackMessages.load(), 2u);
  EXPECT_EQ(stats_.feedbackLost.load(), 1u);
  // 1000 + 800: the lost message counts towards the bytes as well as the one that arrived.
  EXPECT_EQ(stats_.feedbackBytes.load(), 1800u);
  EXPECT_EQ(viewer_.targetBps.load(), congestion_.estimator.Target());
}

// Key presses race with a stop: once the release has run, nothing may be pressed any more.
TEST_F(HostMessagesTest, NoKeyIsPressedAfterTheReleaseThatFollowsAStop) {
  // The outcome depends on how two threads interleave, so the race is run twenty times with fresh
  // parts.
  for (int round = 0; round < 20; ++round) {
    FakeSendInputForTest send;
    InputInjector injector(send.Fn());
    std::atomic<bool> running{true};
    HostMessageHandler handler(input_, running, injector, viewer_, congestion_, stats_, nullptr);
    const Bytes down = Message(MessageType::InputEvent, InputEventPayload(InputEventType::KeyDown, 0, 0, 0x41));
    std::atomic<bool> started{false};
    std::thread presser([&] {
      for (int i = 0; i < 2000 && running.load(); ++i) {
        handler.HandleIncomingMessage(down.data(), down.size());
        started = true;
      }
      // These presses follow the loop that ends when running is cleared, so many of them fall
      // during or after the release and must be ignored.
      for (int i = 0; i < 50; ++i) handler.HandleIncomingMessage(down.data(), down.size());
    });
    // Injection runs on the input queue's thread: stop once a press has really gone out.
    while (!started.load() || send.Count() == 0) std::this_thread::yield();
    running = false;  // what StopCapture clears first
    // The flag has to be cleared before the release. In the other order a press handled between
    // the two would be accepted after the keys had been let go, and the key would stay down on the
    // desktop.
    handler.ReleaseHeldInput();
    presser.join();
    handler.WaitForQueuedInput();
    // The records are read directly instead of through a copying accessor, so the recorder's own
    // mutex is taken.
    std::lock_guard<std::mutex> lock(send.mutex);
    ASSERT_FALSE(send.records.empty());
    const InputRecord& last = send.records.back();
    EXPECT_TRUE(last.flags & KEYEVENTF_KEYUP) << "a key was pressed after the release, round " << round;
    // The injector's own list must agree with the record: nothing is left held once the queue is
    // empty.
    EXPECT_TRUE(injector.HeldKeys().empty());
  }
}

TEST_F(HostMessagesTest, AnExceptionInsideAHandlerIsLoggedAndTheMessageDropped) {
  HostMessageHandler handler(input_, running_, injector_, viewer_, congestion_, stats_,
                             [](const Bytes&) { throw std::runtime_error("channel gone"); });
  test::LogCapture log;
  const Bytes ping = Message(MessageType::Ping, Payload(8));
  // The reply callback throws while the Ping is being answered. The exception has to end inside
  // this call, since the caller is the channel's thread and has no use for it.
  handler.HandleIncomingMessage(ping.data(), ping.size());
  EXPECT_TRUE(log.Contains("Exception in HandleIncomingMessage: channel gone"));
}

// A flood of input while the platform is slow: the channel thread only queues it, so a Ping
// behind it is answered at once, and the queued events go to the platform in a few batches, in
// order (one round trip to the display server per batch, not per event).
TEST_F(HostMessagesTest, InputFloodNeitherDelaysPingNorCostsARoundTripPerEvent) {
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  std::vector<size_t> batches;
  std::vector<int32_t> xs;
  // The first call blocks with whatever had been queued by then, and the rest piles up behind it.
  // Sizes and positions are noted under the gate's mutex, and returning the full count reports
  // every record as taken.
  InputInjector injector([&](std::span<const InputRecord> records) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateChanged.wait(lock, [&] { return open; });  // the display server is busy until the test opens
    batches.push_back(records.size());
    for (const InputRecord& r : records) xs.push_back(r.dx);
    return static_cast<uint32_t>(records.size());
  });
  injector.Initialize(65536, 65536);  // normalised x equals x, give or take one
  std::atomic<bool> running{true};
  std::atomic<int> pongs{0};
  HostMessageHandler handler(input_, running, injector, viewer_, congestion_, stats_,
                             [&](const Bytes&) { pongs.fetch_add(1); });
  constexpr int kEvents = 3000;
  std::thread channel([&] {  // the network layer's thread
    for (int i = 0; i < kEvents; ++i) {
      // The x position is the event's index, so the recorded positions show both the order and any
      // gap.
      const Bytes m = Message(MessageType::InputEvent, InputEventPayload(InputEventType::Move, i, 0));
      handler.HandleIncomingMessage(m.data(), m.size());
    }
    const Bytes ping = Message(MessageType::Ping, Payload(8));
    handler.HandleIncomingMessage(ping.data(), ping.size());
  });
  // A generous limit, so that a slow machine passes while a handler that waits for the closed gate
  // fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pongs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pongs.load(), 1) << "the Ping waited behind the input";
  {
    // Opened even when no Pong came, so that the channel thread can be joined and the queue can
    // drain.
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  channel.join();
  handler.WaitForQueuedInput();
  std::lock_guard<std::mutex> lock(gateMutex);
  // All 3000 moves must arrive: none may be merged with a later one or lost. The size is asserted
  // first because the loop indexes up to it.
  ASSERT_EQ(xs.size(), size_t{kEvents});
  for (int i = 0; i < kEvents; ++i) ASSERT_NEAR(xs[i], i, 1) << "event " << i << " out of order";
  // The batch caught at the closed gate may hold just the first few events; those queued meanwhile
  // should follow together. Three leaves room for one extra split, far from 3000 separate calls.
  EXPECT_LE(batches.size(), 3u) << "the events that queued up went in one batch";
}

}  // namespace
}  // namespace quennix
