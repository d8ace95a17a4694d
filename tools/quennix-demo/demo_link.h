#pragma once
// A host and a viewer in one process, joined through a signaling server as two people would: the
// host registers and gets an ID and PIN, the viewer joins with them, the host accepts, and the
// host's screen streams into the viewer's canvas. The actions that the application's window
// would run go through one worker thread of the link, never the network's own thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo_canvas.h"
#include "signaling/telemetry_ticket.h"
#include "viewer/latency_stats.h"

namespace quennix {
class HostSession;
class SignalingClient;
class ViewerSession;
}  // namespace quennix

namespace quennix::demo {

// The moments at which the application does its session-report bookkeeping, called in line on
// the network or the link's worker thread; each may stay empty.
struct DemoLinkEvents {
  std::function<void(const TelemetryTicket&)> hostRequest;  // before the host session is prepared
  std::function<void()> hostAccepted;
  std::function<void(const std::string& state)> hostState;
  std::function<void()> viewerConnect;  // before the viewer's signaling connects
  std::function<void(const TelemetryTicket&)> viewerWaiting;
  std::function<void(uint64_t nowUs)> viewerAccepted;  // the statistics timeline's new origin
  std::function<void(const std::string& state)> viewerState;
};

struct DemoLinkOptions {
  std::string signalingUrl;  // "ws://127.0.0.1:<port>/"
  std::string display;       // the host's X display, ":N"
  DemoLinkEvents events;
};

class DemoLink {
 public:
  explicit DemoLink(DemoLinkOptions options);
  ~DemoLink();
  DemoLink(const DemoLink&) = delete;
  DemoLink& operator=(const DemoLink&) = delete;

  // Set before Start: every latency figure of the viewer, on a viewer-session thread.
  std::function<void(const LatencyStats&)> onLatency;
  // Set before Start: more sinks for the viewer session (a renderer, say), before it starts.
  std::function<void(ViewerSession&)> configureViewer;

  // Registers, joins, accepts and waits for the first presented picture. False (with error()) on
  // failure or time-out.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Ends both sessions and both signaling connections; safe twice.
  void Stop();

  const DemoCanvas& canvas() const { return canvas_; }
  std::shared_ptr<ViewerSession> viewer() const;
  LatencyStats latency() const;
  std::string error() const;
  std::string nolvetId() const;

 private:
  bool Post(std::function<void()> task);
  void WorkerLoop();
  void Fail(const std::string& text);
  void Wire();
  void PrepareHost();
  void CreateViewer(const std::string& offer);
  std::shared_ptr<HostSession> Host() const;

  DemoLinkOptions options_;
  DemoCanvas canvas_;
  std::unique_ptr<SignalingClient> hostSignaling_;
  std::unique_ptr<SignalingClient> viewerSignaling_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string nolvetId_, pin_, error_;
  bool registered_ = false;
  LatencyStats latency_;
  std::shared_ptr<HostSession> host_;
  std::shared_ptr<ViewerSession> viewer_;

  std::mutex taskMutex_;
  std::condition_variable taskCv_;
  std::deque<std::function<void()>> tasks_;
  bool stopWorker_ = false;
  bool stopping_ = false;  // worker only
  std::thread worker_;
};

}  // namespace quennix::demo
