#include "host/host_message_handler.h"

#include <exception>
#include <span>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/wire/control_messages.h"
#include "core/wire/hello.h"
#include "core/wire/input_event.h"
#include "core/log.h"
#include "core/wire/message_type.h"
#include "core/stats/session_stats.h"
#include "core/feedback/transport_feedback.h"
#include "host/host_congestion.h"
#include "host/host_viewer_state.h"
#include "host/input/input_injector.h"

namespace quennix {
namespace {

constexpr const char* kTag = "HostSession";

std::span<const uint8_t> Span(const uint8_t* p, size_t n) { return {p, n}; }

}  // namespace

HostMessageHandler::HostMessageHandler(const HostInputOptions& input, const std::atomic<bool>& captureRunning,
                                       InputInjector& injector, HostViewerState& viewer, HostCongestion& congestion,
                                       SessionStats& stats, SendOnInput reply)
    : input_(input),
      captureRunning_(captureRunning),
      injector_(injector),
      viewer_(viewer),
      congestion_(congestion),
      stats_(stats),
      reply_(std::move(reply)),
      queue_([this](std::span<const InputEvent> events) { InjectBatch(events); },
             [this](std::u16string_view text) { InjectText(text); }) {}

// A message of exactly 5 bytes passes and reaches Dispatch with length 0, which the typed readers
// then judge. Exceptions end here, so one thrown by a handler does not unwind into the network
// layer's thread.
void HostMessageHandler::HandleIncomingMessage(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kFrameHeaderSize) return;
  try {
    Dispatch(data[0], data + kFrameHeaderSize, size - kFrameHeaderSize);
  } catch (const std::exception& e) {
    Log(kLogWarn, kTag, std::string("Exception in HandleIncomingMessage: ") + e.what());
  } catch (...) {
    Log(kLogWarn, kTag, "Exception in HandleIncomingMessage: unknown");
  }
}

// Every size rule is on the payload actually received (message size - 5).
void HostMessageHandler::Dispatch(uint8_t type, const uint8_t* payload, size_t length) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::InputEvent: return OnInputEvent(payload, length);
    case MessageType::Ping: return OnPing(payload, length);
    case MessageType::ResyncRequest:
      Log(kLogInfo, kTag, "Received ResyncRequest from viewer \xe2\x80\x94 scheduling full keyframe.");
      stats_.resyncRequestsReceived.fetch_add(1, std::memory_order_relaxed);
      viewer_.resyncRequested.store(true);
      WakeCapture();
      return;
    case MessageType::Hello: return OnHello(payload, length);
    case MessageType::TransportFeedback: return HandleTransportFeedback(payload, length);
    case MessageType::PointerMove: return OnPointerMove(payload, length);
    case MessageType::KeyframeRequest: return OnKeyframeRequest(payload, length);
    case MessageType::TextInput: return OnTextInput(payload, length);
    case MessageType::ViewHint: return OnViewHint(payload, length);
    default: return;
  }
}

// The noTextInput option also drops horizontal wheel events; other kinds are still queued.
void HostMessageHandler::OnInputEvent(const uint8_t* payload, size_t length) {
  const auto event = InputEvent::Read(Span(payload, length));
  if (!event) return;
  if (input_.noTextInput && event->kind == InputEventType::HorizontalWheel) return;
  queue_.Push(*event);
}

// On the queue's thread; no line per event: a flood would spend its time in the log.
void HostMessageHandler::InjectBatch(std::span<const InputEvent> events) {
  // The running flag is tested with the gate held. Tested before it, capture could stop and held
  // keys be released in between, and this batch would then press keys again.
  std::lock_guard<std::mutex> gate(injectGate_);
  if (!captureRunning_.load()) return;
  injector_.InjectEvents(events);
}

// A Ping without a round-trip time leaves the last stored rttUs in place. The viewer's sendTime is
// echoed back, and hostTime is read just before the reply is framed.
void HostMessageHandler::OnPing(const uint8_t* payload, size_t length) {
  const auto ping = Ping::Read(Span(payload, length));
  if (!ping) return;
  if (ping->hasRtt) viewer_.rttUs.store(ping->smoothedRtt);
  Pong pong;
  pong.pingTime = static_cast<int64_t>(ping->sendTime);
  pong.hostTime = static_cast<int64_t>(NowMicros());
  Bytes body;
  pong.Serialize(body);
  if (reply_) reply_(FrameMessage(MessageType::Pong, body));
}

void HostMessageHandler::OnHello(const uint8_t* payload, size_t length) {
  const auto hello = Hello::Read(Span(payload, length));
  if (!hello) return;
  const HelloLogLine line = DescribeViewerHello(*hello);
  // A Hello of another version is still logged but leaves the stored capabilities as they were.
  if (hello->version == kProtocolVersion) {
    viewer_.capabilities.store(hello->capabilities);
    SessionStats::SetFirstTime(stats_.firstViewerHelloUs, NowMicros());
  }
  Log(line.level, kTag, line.text);
}

void HostMessageHandler::HandleTransportFeedback(const uint8_t* payload, size_t length) {
  TransportFeedback feedback;
  if (!ParseTransportFeedback(payload, length, feedback)) {
    Log(kLogWarn, kTag, "Dropped malformed TransportFeedback (" + std::to_string(length) + " bytes).");
    return;
  }
  HostCongestion& c = congestion_;
  std::unique_lock<std::mutex> lock(c.mutex);
  const uint64_t now = NowMicros();
  c.feedbackResults.clear();
  c.history.ApplyFeedback(feedback, c.results.lostCells, c.feedbackResults, c.results.lostCarriers);
  c.results.packetResults.insert(c.results.packetResults.end(), c.feedbackResults.begin(), c.feedbackResults.end());
  c.estimator.OnTransportFeedback(c.feedbackResults, now);

  const BandwidthEstimator& e = c.estimator;
  viewer_.targetBps.store(e.Target());
  viewer_.rawLoss.store(e.LossFraction());
  viewer_.fecLoss.store(fecSmoothLoss_ ? e.SmoothedLoss() : e.LossFraction());
  viewer_.ackedBps.store(e.AcknowledgedBps());

  uint64_t lost = 0, bytes = 0;
  for (const PacketResult& r : c.feedbackResults) {
    if (!r.received) ++lost;
    bytes += r.size;
  }
  stats_.feedbackMessages.fetch_add(c.feedbackResults.size(), std::memory_order_relaxed);
  stats_.feedbackLost.fetch_add(lost, std::memory_order_relaxed);
  stats_.feedbackBytes.fetch_add(bytes, std::memory_order_relaxed);
  stats_.delayBasedBps.store(e.DelayBasedEstimate(), std::memory_order_relaxed);
  stats_.lossBasedBps.store(e.LossBasedBound(), std::memory_order_relaxed);
  stats_.ackedBps.store(e.AcknowledgedBps(), std::memory_order_relaxed);
  lock.unlock();
  if (lost > 0 && wakeOnResults_) wakeOnResults_();  // acknowledgements alone can wait for the next pass
}

// Lets a move through only when it is newer than the last accepted one, since moves can arrive out
// of order. The signed difference survives wrap-around: after 0xFFFFFFFE, seq 1 gives +3 and
// passes; after 10, seq 9 gives -1 and seq 10 gives 0, so both are refused. A stored 0 lets any
// number in.
bool HostMessageHandler::AcceptPointerSeq(uint32_t seq) {
  uint32_t last = viewer_.lastPointerSeq.load();
  for (;;) {
    if (last != 0 && static_cast<int32_t>(seq - last) <= 0) return false;
    if (viewer_.lastPointerSeq.compare_exchange_weak(last, seq)) return true;
  }
}

void HostMessageHandler::OnPointerMove(const uint8_t* payload, size_t length) {
  const auto move = PointerMove::Read(Span(payload, length));
  if (!move) return;
  // The running test comes first, so a move dropped while capture is stopped does not advance the
  // stored sequence number.
  if (!captureRunning_.load() || !AcceptPointerSeq(move->seq)) return;
  InputEvent event;  // an absolute move, like an InputEvent move
  event.kind = InputEventType::Move;
  event.x = move->x;
  event.y = move->y;
  queue_.Push(event);
}

void HostMessageHandler::OnKeyframeRequest(const uint8_t* payload, size_t length) {
  const auto request = KeyframeRequest::Read(Span(payload, length));
  if (!request) return;
  stats_.keyFrameRequestsReceived.fetch_add(1, std::memory_order_relaxed);
  viewer_.lastGoodFrame.store(request->lastGoodFrame);
  viewer_.keyframeRequested.store(true);
  WakeCapture();
}

void HostMessageHandler::OnTextInput(const uint8_t* payload, size_t length) {
  if (input_.noTextInput) return;
  const auto units = TextInput::Read(Span(payload, length));
  if (!units) return;
  // Queued behind the keys sent before it; typing a long text takes a while and must not hold up
  // the messages behind it.
  queue_.PushText(std::move(*units));
}

void HostMessageHandler::InjectText(std::u16string_view text) {
  std::lock_guard<std::mutex> gate(injectGate_);
  if (!captureRunning_.load()) return;
  injector_.TypeText(text);
}

void HostMessageHandler::OnViewHint(const uint8_t* payload, size_t length) {
  if (input_.noViewHint) return;
  const auto hint = ViewHint::Read(Span(payload, length));
  if (!hint) return;
  viewer_.SetViewHint(*hint);
  viewer_.background.store(hint->Background());
  WakeCapture();  // back from the background: every cell goes again
}

void HostMessageHandler::WakeCapture() {
  if (wakeCapture_) wakeCapture_();
}

void HostMessageHandler::ReleaseHeldInput() {
  std::lock_guard<std::mutex> gate(injectGate_);
  injector_.ReleaseAllHeld();
}

}  // namespace quennix
