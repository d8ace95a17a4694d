// The periodic tick, transport feedback, the Ping/Pong clock, the resync request and the pacing of
// key-frame requests.
#include <algorithm>
#include <string>

#include "core/wire/control_messages.h"
#include "core/wire/hello.h"
#include "core/wire/message_type.h"
#include "core/feedback/transport_feedback.h"
#include "viewer/viewer_core.h"

namespace quennix {

// Needs regular calls even when no messages arrive, since the time-outs below are checked against
// nowUs here.
void ViewerCore::Tick(uint64_t nowUs) {
  SendTransportFeedback(nowUs);
  sequencer_.Drain(nowUs);  // releases frames whose gap time-out has run out
  if (sink_.videoUnit) {
    std::vector<AssembledVideoFrame> frames;
    assembler_.EmitCompleteFrames(nowUs, frames);  // frames held by the 600 ms rule
    CheckVideoRecovery(frames, nowUs);
  }
  // Zero means that no Ping has gone out yet, so the periodic ones begin only after SendHello has
  // sent the first.
  if (lastPingUs_ != 0 && nowUs - lastPingUs_ >= kPingIntervalUs) SendPing(nowUs);
  // With the channel opened at 10 s and no data, the first request goes out on the first tick past
  // 13 s and repeats more than 3 s after the previous one.
  if (videoOpenUs_ != 0 && !dataReceived_ && nowUs - videoOpenUs_ > kResyncAfterUs &&
      nowUs - lastResyncUs_ > kResyncAfterUs) {
    lastResyncUs_ = nowUs;
    SendMessage(static_cast<uint8_t>(MessageType::ResyncRequest), nullptr, 0);
    Log("Nothing received for 3 s: sent ResyncRequest.");
  }
}

void ViewerCore::SendHello(uint64_t nowUs) {
  Bytes payload;
  Hello{kProtocolVersion, options_.caps, 0, 0}.Serialize(payload);
  SendMessage(static_cast<uint8_t>(MessageType::Hello), payload.data(), payload.size());
  SendPing(nowUs);
}

void ViewerCore::OnVideoChannelOpen(uint64_t nowUs) { videoOpenUs_ = nowUs; }

void ViewerCore::SendTransportFeedback(uint64_t nowUs) {
  TransportFeedback feedback;
  // The report is built only once it is due, and nothing is sent if there is nothing to build.
  if (!arrivals_.FeedbackDue(nowUs) || !arrivals_.BuildFeedback(feedback, nowUs)) return;
  const Bytes payload = SerializeTransportFeedback(feedback);
  SendMessage(static_cast<uint8_t>(MessageType::TransportFeedback), payload.data(), payload.size());
}

void ViewerCore::SendPing(uint64_t nowUs) {
  // Stores 1 for time 0, because 0 would switch off the periodic Pings in Tick. The message itself
  // carries the real time.
  lastPingUs_ = nowUs != 0 ? nowUs : 1;
  Bytes payload;
  Ping ping;
  ping.sendTime = nowUs;
  ping.smoothedRtt = clock_.SmoothedRttUs();
  ping.Serialize(payload);
  SendMessage(static_cast<uint8_t>(MessageType::Ping), payload.data(), payload.size());
}

void ViewerCore::HandlePong(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto pong = Pong::Read(payload);
  if (!pong) return;
  if (!clock_.OnPong(static_cast<uint64_t>(pong->pingTime), static_cast<uint64_t>(pong->hostTime), nowUs)) return;
  // A smoothed round trip of 240 ms gives a 30 ms hold, while 80 ms gives 10, raised to 20. A
  // rejected Pong leaves the hold as it was.
  if (options_.reorderHold) arrivals_.SetReorderWindow(clock_.ReorderHoldUs());
}

void ViewerCore::SendKeyframeRequest(uint64_t nowUs) {
  // Waits about one round trip, as an answer cannot arrive sooner: 50 ms becomes 200 ms, 350 ms
  // stays. Before the first Pong the value is 0, which also gives 200 ms.
  const uint64_t interval = std::min(std::max(clock_.SmoothedRttUs(), kMinKeyframeIntervalUs), kMaxKeyframeIntervalUs);
  // A request inside the interval is dropped, not queued, so the caller has to ask again. The >=
  // test keeps the unsigned subtraction from wrapping.
  if (keyframeRequested_ && nowUs >= lastKeyframeRequestUs_ && nowUs - lastKeyframeRequestUs_ < interval) return;
  keyframeRequested_ = true;
  lastKeyframeRequestUs_ = nowUs;
  Bytes payload;
  KeyframeRequest{lastGoodVideoFrame_}.Serialize(payload);
  SendMessage(static_cast<uint8_t>(MessageType::KeyframeRequest), payload.data(), payload.size());
  ++stats_.keyframeRequests;
  Log("Sent KeyframeRequest (last good video frame #" + std::to_string(lastGoodVideoFrame_) + ").");
}

}  // namespace quennix
