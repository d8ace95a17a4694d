#include "host/host_session.h"

#include <pthread.h>

#include <exception>

#include "core/connection/candidate_pair.h"
#include "core/wire/hello.h"
#include "core/connection/ice_servers.h"
#include "core/log.h"
#include "core/connection/rtc_init.h"
#include "host/capture_loop.h"
#include "host/sending/hello_sender.h"
#include "platform/thread_priority.h"
#include "platform/x11_capture_device.h"
#include "platform/xtest_input_sender.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"

namespace quennix {
namespace {

constexpr const char* kTag = "HostSession";

enum ChannelKind { kVideo = 0, kInput = 1, kPointer = 2 };

}  // namespace

// The session's "video" channel as the capture pipeline sees it; called under the send mutex.
class HostSession::VideoPort : public HostVideoChannel {
 public:
  // Keeps a reference to the session's pointer, not a copy: the port is made while video_ is still
  // empty, follows it when Initialize fills it, and reads as closed once Stop has moved the
  // channel out.
  explicit VideoPort(std::shared_ptr<rtc::DataChannel>& channel) : channel_(channel) {}
  bool IsOpen() override { return channel_ && channel_->IsOpen(); }
  bool Send(const uint8_t* data, size_t size) override { return channel_ && channel_->Send(data, size); }
  uint64_t BufferedAmount() override { return channel_ ? channel_->BufferedAmount() : 0; }
  void Close() override {
    if (channel_) channel_->Close();
  }

 private:
  std::shared_ptr<rtc::DataChannel>& channel_;
};

HostPlatform HostPlatform::ForDisplay(const std::string& displayName) {
  HostPlatform platform;
  platform.captureDevice = X11CaptureDeviceFactory(displayName);
  auto sender = std::make_shared<XTestInputSender>(displayName);
  // The lambda shares ownership, so copies of this std::function use the same sender and keep it
  // alive.
  platform.sendInput = [sender](std::span<const InputRecord> records) { return sender->Send(records); };
  return platform;
}

HostSession::HostSession() : HostSession(HostPlatform::ForDisplay()) {}

HostSession::HostSession(HostPlatform platform)
    : platform_(std::move(platform)),
      videoPort_(std::make_unique<VideoPort>(video_)),
      pipeline_(platform_.captureDevice, *videoPort_, SessionStats::Instance()),
      injector_(platform_.sendInput),
      handler_(pipeline_.input, pipeline_.running, injector_, pipeline_.viewer, pipeline_.congestion,
               pipeline_.stats, [this](const Bytes& message) { SendOnInput(message); }) {
  // SendHello takes the send mutex, so the pipeline must not hold it when it calls this.
  pipeline_.onDesktopResize = [this](uint32_t width, uint32_t height) {
    injector_.Initialize(width, height);
    SendHello();
  };
  pipeline_.onVideoLayerOn = [this](const std::string& name, bool hardware, bool zeroCopy) {
    std::lock_guard<std::mutex> lock(videoStatusMutex_);
    videoStatus_.encoderName = name;
    videoStatus_.hardware = hardware;
    videoStatus_.zeroCopy = zeroCopy;
    videoStatus_.videoLayerOn = true;
  };
}

HostSession::~HostSession() { Stop(); }

void HostSession::SetAcceptanceRequired(bool required) {
  std::lock_guard<std::mutex> lock(startMutex_);
  acceptanceRequired_ = required;
}

void HostSession::SetIceServers(std::vector<IceServerEntry> servers) { iceServers_ = std::move(servers); }

bool HostSession::Initialize(OnLocalDescription onLocalDescription, OnLocalCandidate onLocalCandidate,
                             OnState onState) {
  onLocalDescription_ = std::move(onLocalDescription);
  onLocalCandidate_ = std::move(onLocalCandidate);
  onState_ = std::move(onState);

  DesktopDuplicator& duplicator = pipeline_.duplicator;
  if (!duplicator.Initialize()) {
    Log(kLogError, kTag, "Failed to initialize DesktopDuplicator on display adapter.");
    return false;
  }
  // X11 names no capture adapter: the vendor id stays 0.
  pipeline_.gdiMode.store(duplicator.gdiMode());
  const uint32_t width = duplicator.width(), height = duplicator.height();
  pipeline_.SetDesktopSize(width, height);
  if (!pipeline_.encoder.Initialize(width, height)) Log(kLogWarn, kTag, "PavixEncoder initialization warning.");
  injector_.Initialize(width, height);

  pipeline_.options = HostSessionOptions::FromEnv();
  handler_.SetFecSmoothLoss(pipeline_.options.fecSmoothLoss);
  handler_.SetCaptureWake([this] { pipeline_.duplicator.Wake(); });
  handler_.SetResultsWake([this] {
    if (pipeline_.awaitingResults.exchange(false)) pipeline_.duplicator.Wake();
  });
  pipeline_.nextSeq = pipeline_.options.firstSeqForTest;  // before the capture thread runs
  {
    std::lock_guard<std::mutex> lock(pipeline_.congestion.mutex);
    pipeline_.congestion.estimator = BandwidthEstimator(pipeline_.options.estimator);
  }

  try {
    rtc::InitLogger(rtc::LogSeverity::Warning);
    RtcInit();
    rtc::Configuration config;
    // The viewer sends little and seldom (feedback, pings, input): its packets are acknowledged
    // at once rather than by a timer wake of their own.
    config.acknowledgeAtOnce = true;
    BuildIceServers(config, iceServers_, kTag);
    auto peer = std::make_shared<rtc::PeerConnection>(config);
    {
      std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
      peer_ = peer;
    }
    InstallConnectionCallbacks();
    auto video = MakeChannel("video", false, kVideo);
    auto input = MakeChannel("input", true, kInput);
    auto pointer = MakeChannel("pointer", false, kPointer);
    {
      std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
      video_ = std::move(video);
      input_ = std::move(input);
      pointer_ = std::move(pointer);
    }
    peer->SetLocalDescription();
  } catch (const std::exception& e) {
    Log(kLogError, kTag, std::string("WebRTC initialization exception: ") + e.what());
    return false;
  }
  return true;
}

// The callbacks hold weak pointers. Strong ones would form a cycle from session to peer to
// callback and back, and the destructor that calls Stop might not run. Locking the pointer keeps
// the session alive for the length of one callback.
void HostSession::InstallConnectionCallbacks() {
  std::weak_ptr<HostSession> weak = weak_from_this();
  rtc::PeerConnection& peer = *peer_;
  peer.OnLocalDescription([weak](const rtc::Description& d) {
    if (auto self = weak.lock()) self->OnLocalDescriptionReady(d.type, d.sdp);
  });
  peer.OnLocalCandidate([weak](const rtc::Candidate& c) {
    auto self = weak.lock();
    if (!self) return;
    Log(kLogDebug, kTag, "Local ICE candidate: " + c.candidate);
    if (self->onLocalCandidate_) self->onLocalCandidate_(c.candidate, c.mid);
  });
  peer.OnGatheringStateChange([weak](rtc::GatheringState state) {
    if (weak.expired()) return;
    Log(kLogInfo, kTag, std::string("ICE gathering state: ") + rtc::ToString(state));
  });
  peer.OnStateChange([weak](rtc::PeerConnectionState state) {
    if (auto self = weak.lock()) self->OnStateChange(static_cast<int>(state));
  });
}

std::shared_ptr<rtc::DataChannel> HostSession::MakeChannel(const std::string& label, bool ordered, int kind) {
  rtc::DataChannelInit init;
  init.ordered = ordered;
  if (kind == kVideo) init.maxPacketLifeTime = std::chrono::milliseconds(pipeline_.options.videoTtlMs);
  if (kind == kPointer) init.maxRetransmits = 0;
  auto channel = peer_->CreateDataChannel(label, init);
  // Every "input" message is handled quickly (input only queues for its own thread; Ping is
  // answered at once): straight from the network thread it saves a thread hop per message.
  if (kind == kInput && !pipeline_.input.inputCallbackThread) channel->SetPromptDelivery(true);
  std::weak_ptr<HostSession> weak = weak_from_this();
  channel->OnOpen([weak, kind] {
    auto self = weak.lock();
    if (!self) return;
    if (kind == kVideo) self->OnVideoChannelOpen();
    if (kind == kInput) self->OnInputChannelOpen();
    if (kind == kPointer) Log(kLogInfo, kTag, "Pointer DataChannel opened.");
  });
  channel->OnClosed([weak, kind] {
    auto self = weak.lock();
    if (!self) return;
    if (kind == kVideo) self->OnVideoChannelClosed();
    if (kind == kInput) Log(kLogWarn, kTag, "Input DataChannel closed.");
    if (kind == kPointer) Log(kLogWarn, kTag, "Pointer DataChannel closed.");
  });
  channel->OnMessage([weak](const uint8_t* data, size_t size) {
    if (auto self = weak.lock()) self->HandleIncomingMessage(data, size);
  });
  return channel;
}

void HostSession::OnLocalDescriptionReady(const std::string& type, const std::string& sdp) {
  // Only the first description is passed on; later ones are dropped without a log line.
  if (localDescriptionDelivered_.exchange(true)) return;
  Log(kLogInfo, kTag, "Local description generated (" + type + ")");
  if (onLocalDescription_) onLocalDescription_(type, sdp);
}

void HostSession::OnStateChange(int value) {
  const auto state = static_cast<rtc::PeerConnectionState>(value);
  const std::string text = rtc::ToString(state);
  Log(kLogInfo, kTag, "PeerConnection state changed: " + text);
  if (onState_) onState_(text);
  // Losing the connection clears the flag but leaves the capture thread alone, because
  // Disconnected can return to Connected. The thread is stopped by the video channel closing or by
  // Stop.
  if (state == rtc::PeerConnectionState::Connected) {
    pipeline_.connected.store(true);
    if (const auto peer = CurrentPeer()) LogSelectedCandidatePair(*peer, kTag);
  } else if (state == rtc::PeerConnectionState::Disconnected || state == rtc::PeerConnectionState::Failed ||
             state == rtc::PeerConnectionState::Closed) {
    pipeline_.connected.store(false);
  }
}

void HostSession::OnVideoChannelOpen() {
  Log(kLogInfo, kTag, "Video DataChannel opened.");
  pipeline_.connected.store(true);
  bool start;
  {
    // Each side sets its own flag and reads the other's under this mutex, so when acceptance is
    // required, whichever of this and AcceptConnection comes second sees both and starts capture.
    // StartCapture is called after the unlock because it may have to wait for a thread.
    std::lock_guard<std::mutex> lock(startMutex_);
    videoOpen_ = true;
    start = !acceptanceRequired_ || accepted_;
  }
  if (start) StartCapture();
}

void HostSession::OnVideoChannelClosed() {
  Log(kLogWarn, kTag, "Video DataChannel closed.");
  pipeline_.connected.store(false);
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    videoOpen_ = false;
  }
  StopCapture();
}

void HostSession::OnInputChannelOpen() {
  Log(kLogInfo, kTag, "Input DataChannel opened. Ready to receive input events!");
  SendHello();
}

void HostSession::AcceptConnection() {
  bool start;
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    accepted_ = true;
    start = !acceptanceRequired_ || videoOpen_;
  }
  if (start) {
    Log(kLogInfo, kTag, "Connection accepted; starting streaming.");
    StartCapture();
  } else {
    Log(kLogInfo, kTag, "Connection accepted; streaming starts when the video channel opens.");
  }
}

void HostSession::StartCapture() {
  if (pipeline_.running.exchange(true)) return;
  std::lock_guard<std::mutex> lock(captureThreadMutex_);
  if (stopped_) {
    pipeline_.running.store(false);
    return;
  }
  if (captureThread_.joinable()) captureThread_.join();
  captureThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "host-capture");  // told apart in per-thread figures
    CaptureLoop();
  });
}

// Whoever clears the flag, every caller waits here until no capture pass runs any more, so Stop
// never releases capture, encoder or channels under a running pass.
void HostSession::StopCapture() {
  const bool wasRunning = pipeline_.running.exchange(false);
  pipeline_.duplicator.Wake();  // a quiet desktop may have it waiting for up to a second
  {
    std::lock_guard<std::mutex> lock(captureThreadMutex_);
    if (captureThread_.joinable()) captureThread_.join();
  }
  if (wasRunning) handler_.ReleaseHeldInput();
}

// Best effort; told once per process, since every session's capture thread gets the same answer.
void HostSession::RaiseCaptureThreadPriority() {
  static std::atomic<bool> told{false};
  std::string detail;
  const ThreadPriority got = RaiseThreadPriority(detail);
  if (told.exchange(true)) return;
  if (got == ThreadPriority::kUnchanged) {
    Log(kLogWarn, kTag, "Capture thread priority not raised: " + detail);
  } else {
    Log(kLogInfo, kTag, "Capture thread priority raised: " + detail);
  }
}

// The loop object is built inside the try, so a throwing constructor is handled like a throwing
// pass. It is destroyed before the thread ends, so whoever joins the thread finds it gone.
void HostSession::CaptureLoop() {
  Log(kLogInfo, kTag, "CaptureLoop thread started (event-driven, max 60 FPS, Pavix cell encoding).");
  RaiseCaptureThreadPriority();
  std::unique_ptr<quennix::CaptureLoop> loop;
  bool failed = false;
  try {
    loop = std::make_unique<quennix::CaptureLoop>(pipeline_);
    while (pipeline_.running.load()) loop->RunPass();
  } catch (const std::exception& e) {
    Log(kLogError, kTag, std::string("Exception in CaptureLoop: ") + e.what());
    failed = true;
  } catch (...) {
    Log(kLogError, kTag, "Unknown exception in CaptureLoop!");
    failed = true;
  }
  if (failed) {
    // A session whose capture died must not look alive: closing "video" makes the viewer end it.
    Log(kLogError, kTag, "CaptureLoop stopped by an error: closing the video channel.");
    std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
    pipeline_.channel.Close();
  }
  Log(kLogInfo, kTag, "CaptureLoop thread exited.");
  loop.reset();
}

void HostSession::SendHello() {
  // One load yields a width and height that belong together, with the width in the upper 32 bits:
  // 1920x1080 is 0x0000078000000438.
  const uint64_t size = pipeline_.desktopSize.load();
  const Bytes message = BuildHostHello(HostCapabilities(pipeline_.input.noTextInput, pipeline_.input.noViewHint),
                                       static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size));
  SendOnInput(message);
}

// Takes the send mutex, which is not recursive: a caller already holding it would deadlock. By the
// lock order, the congestion mutex must not be held here either.
void HostSession::SendOnInput(const Bytes& message) {
  std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
  try {
    if (input_ && input_->IsOpen()) input_->Send(message);
  } catch (...) {
    // dropped, like a closed channel
  }
}

void HostSession::HandleIncomingMessage(const uint8_t* data, size_t size) { handler_.HandleIncomingMessage(data, size); }

std::shared_ptr<rtc::PeerConnection> HostSession::CurrentPeer() {
  std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
  return peer_;
}

void HostSession::SetRemoteDescription(const std::string& type, const std::string& sdp) {
  // The local shared_ptr keeps the peer alive if Stop runs meanwhile. The call below is made
  // without the send mutex, because callbacks such as OnStateChange may take it.
  const std::shared_ptr<rtc::PeerConnection> peer = CurrentPeer();
  if (!peer) return;
  try {
    peer->SetRemoteDescription(rtc::Description{type, sdp});
  } catch (const std::exception& e) {
    Log(kLogWarn, kTag, std::string("SetRemoteDescription exception: ") + e.what());
  }
}

void HostSession::AddRemoteCandidate(const std::string& candidate, const std::string& mid) {
  const std::shared_ptr<rtc::PeerConnection> peer = CurrentPeer();
  if (!peer) return;
  try {
    peer->AddRemoteCandidate(rtc::Candidate{candidate, mid});
  } catch (const std::exception& e) {
    Log(kLogDebug, kTag, std::string("AddRemoteCandidate exception: ") + e.what());
  }
}

VideoStatus HostSession::GetVideoStatus() {
  std::lock_guard<std::mutex> lock(videoStatusMutex_);
  // This latches: once a call has found the mode on, gdiCaptureSeen stays true even if capture
  // later leaves that mode.
  if (pipeline_.gdiMode.load()) videoStatus_.gdiCaptureSeen = true;
  return videoStatus_;
}

// May run more than once, the destructor being one caller: pointers already moved out are null and
// skipped.
void HostSession::Stop() {
  {
    std::lock_guard<std::mutex> lock(captureThreadMutex_);
    stopped_ = true;  // no capture thread starts after this
  }
  StopCapture();
  // StopCapture releases keys only when it cleared the flag itself; this call covers another
  // thread having cleared it without reaching its own release yet.
  handler_.ReleaseHeldInput();
  std::shared_ptr<rtc::PeerConnection> peer;
  std::shared_ptr<rtc::DataChannel> video, input, pointer;
  {
    // The pointers are moved out under the mutex and closed after it. Senders find null from here
    // on and drop their messages, while Close may lead to callbacks that need the mutex.
    std::lock_guard<std::mutex> lock(pipeline_.sendMutex);
    peer = std::move(peer_);
    video = std::move(video_);
    input = std::move(input_);
    pointer = std::move(pointer_);
  }
  if (input) input->Close();
  if (pointer) pointer->Close();
  if (video) video->Close();
  if (peer) peer->Close();
  pipeline_.videoLayer->ReleaseEncoder();
  pipeline_.duplicator.Release();
}

}  // namespace quennix
