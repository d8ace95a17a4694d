#pragma once
// Every binary message the viewer sends, on any channel: input goes to the injector, Ping is
// answered at once, transport feedback feeds the send history and the estimator, Hello records the
// viewer's capabilities, and recovery and view requests only set state the capture thread reads on
// its next pass. Runs on the network layer's threads, concurrently with the capture thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/wire/byte_writer.h"
#include "host/host_session_options.h"
#include "host/input/input_queue.h"

namespace quennix {

class InputInjector;
class SessionStats;
struct HostCongestion;
struct HostViewerState;

class HostMessageHandler {
 public:
  // Puts one framed message on "input" when that channel is open (else drops it).
  using SendOnInput = std::function<void(const Bytes& message)>;

  HostMessageHandler(const HostInputOptions& input, const std::atomic<bool>& captureRunning, InputInjector& injector,
                     HostViewerState& viewer, HostCongestion& congestion, SessionStats& stats, SendOnInput reply);

  // Set by the session's Initialize before any channel exists.
  void SetFecSmoothLoss(bool smooth) { fecSmoothLoss_ = smooth; }
  // Ends the capture thread's wait on a quiet desktop: a request it must act on has come.
  void SetCaptureWake(std::function<void()> wake) { wakeCapture_ = std::move(wake); }
  // Told after feedback that reports a loss (the capture thread may be waiting to resend).
  void SetResultsWake(std::function<void()> wake) { wakeOnResults_ = std::move(wake); }

  // One whole message: type byte, u32 length, payload. Sizes are checked against the real size;
  // the length field is not trusted.
  void HandleIncomingMessage(const uint8_t* data, size_t size);
  void HandleTransportFeedback(const uint8_t* payload, size_t length);

  // Releases every key and button still held by injected input. Waits for an injection that has
  // already passed the "capture running" test, so nothing is pressed after the release once
  // capture running is clear.
  void ReleaseHeldInput();

  // Input events, pointer moves and text are injected on a thread of their own, in order; this
  // returns once everything received so far has been handed to the injector.
  void WaitForQueuedInput() { queue_.WaitIdle(); }

 private:
  void Dispatch(uint8_t type, const uint8_t* data, size_t size);
  void OnInputEvent(const uint8_t* payload, size_t length);
  void OnPing(const uint8_t* payload, size_t length);
  void OnHello(const uint8_t* payload, size_t length);
  void OnPointerMove(const uint8_t* payload, size_t length);
  void OnKeyframeRequest(const uint8_t* payload, size_t length);
  void OnTextInput(const uint8_t* payload, size_t length);
  void OnViewHint(const uint8_t* payload, size_t length);
  bool AcceptPointerSeq(uint32_t seq);
  void InjectBatch(std::span<const InputEvent> events);
  void InjectText(std::u16string_view text);
  void WakeCapture();

  HostInputOptions input_;
  const std::atomic<bool>& captureRunning_;
  InputInjector& injector_;
  HostViewerState& viewer_;
  HostCongestion& congestion_;
  SessionStats& stats_;
  SendOnInput reply_;
  bool fecSmoothLoss_ = true;
  std::function<void()> wakeCapture_;
  std::function<void()> wakeOnResults_;
  // Held from the "capture running" test to the end of the injection; see ReleaseHeldInput.
  std::mutex injectGate_;
  InputQueue queue_;  // last: its thread ends before anything it uses goes
};

}  // namespace quennix
