/*
 * Runs a host session and a viewer session in one process, introduces them through a signaling
 * server and paints the viewer's picture on canvas_. Start connects the host, waits for its ID and
 * PIN, connects the viewer with them and blocks until a picture is presented or time runs out.
 * Signaling messages that create or feed a session are posted to one worker thread, which handles
 * them one at a time in order; Stop ends the sessions there too. taskMutex_ guards that queue,
 * mutex_ the results and session pointers.
 */
#include "demo_link.h"

#include <future>

#include "core/clock.h"
#include "core/log.h"
#include "core/stats/session_stats.h"
#include "host/host_session.h"
#include "signaling/signaling_client.h"
#include "viewer/viewer_session.h"

namespace quennix::demo {
namespace {
constexpr const char* kTag = "Demo";
}

DemoLink::DemoLink(DemoLinkOptions options)
    : options_(std::move(options)),
      hostSignaling_(std::make_unique<SignalingClient>()),
      viewerSignaling_(std::make_unique<SignalingClient>()) {
  // The thread finds an empty queue and waits. Connect is first called in Start, after Wire has
  // set the callbacks.
  worker_ = std::thread([this] { WorkerLoop(); });
  Wire();
}

DemoLink::~DemoLink() {
  // Stop posts its work to the worker, so it must come before stopWorker_ is set: after that Post
  // refuses, and the sessions would not be closed.
  Stop();
  {
    std::lock_guard<std::mutex> lock(taskMutex_);
    stopWorker_ = true;
  }
  taskCv_.notify_all();
  worker_.join();
}

bool DemoLink::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(taskMutex_);
    if (stopWorker_) return false;
    tasks_.push_back(std::move(task));
  }
  taskCv_.notify_all();
  return true;
}

void DemoLink::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(taskMutex_);
      taskCv_.wait(lock, [this] { return stopWorker_ || !tasks_.empty(); });
      // Tests the queue and not stopWorker_: tasks accepted before the stop still run, and the
      // thread ends only once none is left.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with taskMutex_ released, so other threads can go on posting and a task may itself call
    // Post.
    task();
  }
}

void DemoLink::Fail(const std::string& text) {
  Log(kLogError, kTag, text);
  std::lock_guard<std::mutex> lock(mutex_);
  // The first text is kept and later ones are only logged. The notify wakes Start while it waits
  // for registration.
  if (error_.empty()) error_ = text;
  changed_.notify_all();
}

// The signaling callbacks run on the network thread: each only records or posts.
void DemoLink::Wire() {
  SignalingCallbacks& hostCb = hostSignaling_->callbacks;
  hostCb.onConnected = [this] { hostSignaling_->SendRegister(); };
  hostCb.onRegistered = [this](const std::string& id, const std::string& pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    nolvetId_ = id;
    pin_ = pin;
    registered_ = true;
    changed_.notify_all();
  };
  hostCb.onConnectionRequest = [this](const std::string&) {
    if (options_.events.hostRequest) options_.events.hostRequest(hostSignaling_->GetTelemetryTicket());
    Post([this] { PrepareHost(); });
  };
  hostCb.onAnswer = [this](const std::string& sdp) {
    Post([this, sdp] {
      // Null until PrepareHost has stored the session and again after Stop has taken it away; the
      // answer is then dropped.
      if (auto h = Host()) h->SetRemoteDescription("answer", sdp);
    });
  };
  hostCb.onCandidate = [this](const std::string& candidate, const std::string& mid) {
    Post([this, candidate, mid] {
      if (auto h = Host()) h->AddRemoteCandidate(candidate, mid);
    });
  };
  hostCb.onError = [this](const std::string& message) { Fail("Host signaling error: " + message); };

  SignalingCallbacks& viewerCb = viewerSignaling_->callbacks;
  viewerCb.onConnected = [this] {
    // Copied out so that mutex_ is not held while sending. Both are filled in by now, because
    // Start connects the viewer only after the host has registered.
    std::string id, pin;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = nolvetId_;
      pin = pin_;
    }
    viewerSignaling_->SendJoin(id, pin);
  };
  viewerCb.onWaitingApproval = [this] {
    if (options_.events.viewerWaiting) options_.events.viewerWaiting(viewerSignaling_->GetTelemetryTicket());
  };
  viewerCb.onAccepted = [this] {
    const uint64_t now = NowMicros();
    SessionStats::Instance().ResetTimeline(now);
    if (options_.events.viewerAccepted) options_.events.viewerAccepted(now);
  };
  viewerCb.onRejected = [this](const std::string& reason) { Fail("Declined: " + reason); };
  // A candidate that arrives after the offer is queued behind it, so CreateViewer has already run
  // when that candidate is handled.
  viewerCb.onOffer = [this](const std::string& sdp) { Post([this, sdp] { CreateViewer(sdp); }); };
  viewerCb.onCandidate = [this](const std::string& candidate, const std::string& mid) {
    Post([this, candidate, mid] {
      if (auto v = viewer()) v->AddRemoteCandidate(candidate, mid);
    });
  };
  viewerCb.onError = [this](const std::string& message) { Fail("Viewer signaling error: " + message); };
}

// Returns a counted reference, so the session stays alive for the caller even if Stop swaps host_
// out meanwhile.
std::shared_ptr<HostSession> DemoLink::Host() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}

void DemoLink::PrepareHost() {
  // Set by Stop's task on this same worker, so a request queued behind that task creates no new
  // session.
  if (stopping_) return;
  auto session = std::make_shared<HostSession>(HostPlatform::ForDisplay(options_.display));
  session->SetAcceptanceRequired(true);
  session->SetIceServers(hostSignaling_->GetIceServers());
  const bool ok = session->Initialize(
      [this](const std::string&, const std::string& sdp) { hostSignaling_->SendOffer(sdp); },
      [this](const std::string& candidate, const std::string& mid) { hostSignaling_->SendCandidate(candidate, mid); },
      [this](const std::string& state) {
        Log(kLogInfo, kTag, "Host session state: " + state);
        if (options_.events.hostState) options_.events.hostState(state);
      });
  if (!ok) {
    session->Stop();
    hostSignaling_->SendReject("Host failed to initialize screen capture.");
    Fail("The host session could not start on display " + options_.display + ".");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = session;
  }
  // The demo's host user says yes at once.
  session->AcceptConnection();
  if (options_.events.hostAccepted) options_.events.hostAccepted();
  hostSignaling_->SendAccept();
}

void DemoLink::CreateViewer(const std::string& offer) {
  if (stopping_) return;
  auto session = std::make_shared<ViewerSession>();
  session->iceServers = viewerSignaling_->GetIceServers();
  session->rectSink = [this](const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dw,
                             uint32_t dh, bool present) {
    canvas_.OnRect(pixels, x, y, w, h, dw, dh, present);
    if (present) SessionStats::Instance().OnFramePresented(NowMicros());
  };
  session->moveSink = [this](const MoveRect& move) { canvas_.OnMove(move); };
  session->SetFrameCallbacks(
      [this](const uint8_t* nv12, uint32_t w, uint32_t h) { canvas_.OnVideo(nv12, w, h); },
      [this](const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t, uint32_t) { canvas_.OnMask(mask, cols, rows); });
  // Runs on the worker after the link's own sinks are in place and before Initialize, so it can
  // wrap or replace them. It must not call Stop, which would wait for a task queued behind this
  // one.
  if (configureViewer) configureViewer(*session);
  const bool ok = session->Initialize(
      [this](const std::string&, const std::string& sdp) { viewerSignaling_->SendAnswer(sdp); },
      [this](const std::string& candidate, const std::string& mid) { viewerSignaling_->SendCandidate(candidate, mid); },
      [this](const std::string& status) {
        Log(kLogInfo, kTag, "Viewer session state: " + status);
        if (options_.events.viewerState) options_.events.viewerState(status);
        // These three states are recorded as errors, which makes Start return false if it is still
        // running; others are only logged and passed on.
        if (status == "Failed" || status == "VersionMismatch" || status == "DesktopTooLarge") Fail("Viewer session: " + status);
      },
      nullptr, nullptr,
      [this](const LatencyStats& latency) {
        {
          // The lock ends before onLatency is called, so the handler may call latency(), which
          // takes the same non-recursive mutex.
          std::lock_guard<std::mutex> lock(mutex_);
          latency_ = latency;
        }
        if (onLatency) onLatency(latency);
      });
  if (!ok) {
    Fail("The viewer session could not start.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    viewer_ = session;
  }
  session->SetRemoteDescription("offer", offer);
}

bool DemoLink::Start(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!hostSignaling_->Connect(options_.signalingUrl)) {
    Fail("Cannot connect to " + options_.signalingUrl + ".");
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [this] { return registered_ || !error_.empty(); }) || !error_.empty()) {
      // Written directly, because Fail would lock mutex_ a second time on this thread.
      if (error_.empty()) error_ = "The host did not register in time.";
      return false;
    }
  }
  Log(kLogInfo, kTag, "Host registered as " + nolvetId() + "; the viewer joins with its ID and PIN.");
  if (options_.events.viewerConnect) options_.events.viewerConnect();
  if (!viewerSignaling_->Connect(options_.signalingUrl)) {
    Fail("Cannot connect the viewer to " + options_.signalingUrl + ".");
    return false;
  }
  // Both waits share one deadline: with a timeout of 10 s and 3 s spent on registering, about 7 s
  // remain. Once the deadline has passed, left is zero or negative and 1 ms is used instead.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool shown = canvas_.WaitForPresented([](const DemoCanvas::Picture&) { return true; },
                                              std::max(left, std::chrono::milliseconds(1)));
  if (!shown) Fail("No picture reached the viewer in time.");
  return shown && error().empty();
}

void DemoLink::Stop() {
  // The signaling first, so no late message posts work for sessions that are going; then the
  // sessions, on the worker, after whatever it is doing.
  hostSignaling_->Close();
  viewerSignaling_->Close();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  const bool posted = Post([this, &done] {
    stopping_ = true;
    std::shared_ptr<ViewerSession> viewer;
    std::shared_ptr<HostSession> host;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock but closed after its release: session callbacks take mutex_ too,
      // as when a latency report arrives, and could otherwise block a close that waits for them.
      viewer.swap(viewer_);
      host.swap(host_);
    }
    if (viewer) viewer->Close();
    if (host) host->Stop();
    done.set_value();
  });
  // When Post refused, nothing would fulfil the promise and the wait would never end.
  if (posted) finished.wait();
}

std::shared_ptr<ViewerSession> DemoLink::viewer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return viewer_;
}

LatencyStats DemoLink::latency() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latency_;
}

std::string DemoLink::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string DemoLink::nolvetId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nolvetId_;
}

}  // namespace quennix::demo
