#include "viewer/viewer_session.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <shared_mutex>

#include "core/wire/byte_writer.h"
#include "core/connection/candidate_pair.h"
#include "core/clock.h"
#include "core/wire/control_messages.h"
#include "core/env.h"
#include "core/wire/hello.h"
#include "core/connection/ice_servers.h"
#include "core/log.h"
#include "core/wire/message_type.h"
#include "core/connection/rtc_init.h"
#include "core/stats/session_stats.h"
#include "platform/memory_info.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "viewer/decode/mf_decoder.h"
#include "viewer/viewer_core.h"

namespace quennix {
namespace {

constexpr const char* kTag = "ViewerSession";
constexpr uint64_t kDefaultGapTimeoutUs = 25000;
constexpr auto kTickPeriod = std::chrono::milliseconds(10);

// How many library handlers of some session run on this thread right now.
thread_local int t_handlerDepth = 0;

// Reads whole milliseconds and returns microseconds: 40 becomes 40000. A value outside 5 to 2000
// is not clamped but replaced by the default, so 3 and 5000 both give 25000.
uint64_t GapTimeoutFromEnv() {
  const std::optional<std::string> text = EnvText("QUENNIX_GAP_TIMEOUT_MS");
  if (!text) return kDefaultGapTimeoutUs;
  const int64_t ms = ParseLeadingNumber(*text);
  return ms >= 5 && ms <= 2000 ? static_cast<uint64_t>(ms) * 1000 : kDefaultGapTimeoutUs;
}

}  // namespace

// Library handlers may still be running when the connection's Close returns; the gate lets Close
// wait for them, so none touches the session after it has been closed.
struct ViewerSession::HandlerGate {
  // Held shared by each running outermost handler and exclusively by Close, which therefore gets
  // it only when those handlers have returned.
  std::shared_mutex mutex;
  std::atomic<bool> open{true};
};

template <class F>
auto ViewerSession::Guarded(F handler) {
  return [gate = gate_, handler = std::move(handler)](auto&&... args) {
    std::shared_lock<std::shared_mutex> lock(gate->mutex, std::defer_lock);
    if (t_handlerDepth == 0) lock.lock();
    if (!gate->open.load()) return;
    ++t_handlerDepth;
    handler(std::forward<decltype(args)>(args)...);
    --t_handlerDepth;
  };
}

ViewerSession::ViewerSession() : gate_(std::make_shared<HandlerGate>()), decoder_(std::make_unique<MfDecoder>()) {}

ViewerSession::~ViewerSession() { Close(); }

// Initialize sets up whichever decoder is stored at that moment, so a replacement belongs before
// it. A null decoder is accepted and leaves the video layer off.
void ViewerSession::SetDecoder(std::unique_ptr<VideoDecoder> decoder) {
  std::lock_guard<std::mutex> lock(coreMutex_);
  decoder_ = std::move(decoder);
}

// Both sinks must be in place before the first data channel arrives: VideoLayerWanted is asked
// when the core is created, and sinks set later do not connect an existing core to the video path.
void ViewerSession::SetFrameCallbacks(Nv12Sink nv12Sink, MaskSink maskSink) {
  std::lock_guard<std::mutex> lock(coreMutex_);
  nv12Sink_ = std::move(nv12Sink);
  maskSink_ = std::move(maskSink);
}

bool ViewerSession::Initialize(DescriptionCallback onLocalDescription, CandidateCallback onLocalCandidate,
                               StatusCallback onStatus, FrameCallback onFrame, CursorCallback onCursor,
                               LatencyCallback onLatency) {
  // The callbacks are stored before any peer handler is installed, because the handlers read them
  // without a lock.
  onLocalDescription_ = std::move(onLocalDescription);
  onLocalCandidate_ = std::move(onLocalCandidate);
  onStatus_ = std::move(onStatus);
  onFrame_ = std::move(onFrame);
  onCursor_ = std::move(onCursor);
  onLatency_ = std::move(onLatency);
  {
    std::lock_guard<std::mutex> lock(coreMutex_);
    if (decoder_ && !decoder_->Initialize(1920, 1080, textureSink ? decodingDevice : nullptr)) {
      Log(kLogError, kTag, "Failed to initialize MfDecoder.");
      return false;
    }
  }
  rtc::InitLogger(rtc::LogSeverity::Warning);
  RtcInit();
  rtc::Configuration config;
  BuildIceServers(config, iceServers, kTag);
  auto pc = std::make_shared<rtc::PeerConnection>(config);
  InstallPeerCallbacks(*pc);
  std::lock_guard<std::mutex> lock(sendMutex_);
  // Published last, with its handlers already installed, so SetRemoteDescription cannot start a
  // negotiation whose events would be lost.
  pc_ = std::move(pc);
  return true;
}

void ViewerSession::InstallPeerCallbacks(rtc::PeerConnection& pc) {
  pc.OnLocalDescription(Guarded([this](const rtc::Description& description) {
    // Only the first local description is passed on; repeats are swallowed.
    if (localDescriptionSent_.exchange(true)) return;
    Log(kLogInfo, kTag, "Local description generated (" + description.type + ")");
    if (onLocalDescription_) onLocalDescription_(description.type, description.sdp);
  }));
  pc.OnLocalCandidate(Guarded([this](const rtc::Candidate& candidate) {
    Log(kLogDebug, kTag, "Local ICE candidate: " + candidate.candidate);
    if (onLocalCandidate_) onLocalCandidate_(candidate.candidate, candidate.mid);
  }));
  pc.OnGatheringStateChange(Guarded([](rtc::GatheringState state) {
    Log(kLogInfo, kTag, std::string("ICE gathering state: ") + rtc::ToString(state));
  }));
  pc.OnStateChange(Guarded([this](rtc::PeerConnectionState state) {
    const std::string name = rtc::ToString(state);
    Log(kLogInfo, kTag, "PeerConnection state changed: " + name);
    if (onStatus_) onStatus_(name);
    if (state == rtc::PeerConnectionState::Connected) {
      // Asks for the connection instead of capturing it: a shared pointer held by the connection's
      // own callback would keep it alive forever. The result is null once Close has taken pc_.
      if (auto pc = Connection()) LogSelectedCandidatePair(*pc, kTag);
    }
  }));
  pc.OnDataChannel(Guarded([this](std::shared_ptr<rtc::DataChannel> channel) { HandleDataChannel(channel); }));
}

// Returns a copy so callers can use the connection without holding sendMutex_. It stays alive if
// Close runs meanwhile, and a handler fired during the call can lock the mutex itself.
std::shared_ptr<rtc::PeerConnection> ViewerSession::Connection() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return pc_;
}

void ViewerSession::SetRemoteDescription(const std::string& type, const std::string& sdp) {
  const std::shared_ptr<rtc::PeerConnection> pc = Connection();
  if (!pc) return;
  try {
    pc->SetRemoteDescription(rtc::Description{type, sdp});
    if (type == "offer") pc->SetLocalDescription();
  } catch (const std::exception& e) {
    Log(kLogWarn, kTag, std::string("SetRemoteDescription exception: ") + e.what());
    // Without a usable description no connection can form; saying so ends the attempt instead of
    // leaving the viewer waiting for a peer that never comes.
    Log(kLogError, kTag, "The host's session description cannot be used; the connection failed.");
    if (onStatus_) onStatus_(rtc::ToString(rtc::PeerConnectionState::Failed));
  }
}

void ViewerSession::AddRemoteCandidate(const std::string& candidate, const std::string& mid) {
  const std::shared_ptr<rtc::PeerConnection> pc = Connection();
  if (!pc) return;
  try {
    pc->AddRemoteCandidate(rtc::Candidate{candidate, mid});
  } catch (const std::exception& e) {
    // One bad candidate is not reported as a failure, since another may still connect.
    Log(kLogDebug, kTag, std::string("AddRemoteCandidate exception: ") + e.what());
  }
}

void ViewerSession::HandleDataChannel(const std::shared_ptr<rtc::DataChannel>& channel) {
  {
    std::lock_guard<std::mutex> lock(coreMutex_);
    // The first channel of any label creates the core, before its handlers are bound, so that
    // OnOpen finds one; later channels share it.
    if (!core_) CreateCoreLocked();
  }
  const std::string label = channel->Label();
  if (label == "video") {
    BindVideoChannel(channel);
  } else if (label == "input") {
    BindInputChannel(channel);
  } else if (label == "pointer") {
    BindPointerChannel(channel);
  }
}

void ViewerSession::BindVideoChannel(const std::shared_ptr<rtc::DataChannel>& channel) {
  Log(kLogInfo, kTag, "Video DataChannel received from Host.");
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    video_ = channel;
  }
  channel->OnOpen(Guarded([this] {
    Log(kLogInfo, kTag, "Video DataChannel opened. Ready to receive stream!");
    {
      std::lock_guard<std::mutex> lock(coreMutex_);
      if (core_) core_->OnVideoChannelOpen(NowMicros());
    }
    StartTickThread();
  }));
  channel->OnClosed(Guarded([] { Log(kLogWarn, kTag, "Video DataChannel closed."); }));
  channel->OnMessage(Guarded([this](const uint8_t* data, size_t size) { OnChannelMessage(data, size); }));
}

void ViewerSession::BindInputChannel(const std::shared_ptr<rtc::DataChannel>& channel) {
  Log(kLogInfo, kTag, "Input DataChannel received from Host.");
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    input_ = channel;
  }
  channel->OnOpen(Guarded([this] {
    Log(kLogInfo, kTag, "Input DataChannel opened. Ready to send input events!");
    std::lock_guard<std::mutex> lock(coreMutex_);
    // The Hello waits for this channel because SendControlMessage writes to input_ and drops
    // everything until it is open. The send takes sendMutex_ inside coreMutex_, which fixes the
    // lock order.
    if (core_) core_->SendHello(NowMicros());
  }));
  channel->OnClosed(Guarded([] { Log(kLogWarn, kTag, "Input DataChannel closed."); }));
  channel->OnMessage(Guarded([this](const uint8_t* data, size_t size) { OnChannelMessage(data, size); }));
}

void ViewerSession::BindPointerChannel(const std::shared_ptr<rtc::DataChannel>& channel) {
  Log(kLogInfo, kTag, "Pointer DataChannel received from Host.");
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    pointer_ = channel;
  }
  channel->OnOpen(Guarded([] { Log(kLogInfo, kTag, "Pointer DataChannel opened."); }));
  channel->OnClosed(Guarded([] { Log(kLogWarn, kTag, "Pointer DataChannel closed."); }));
}

void ViewerSession::StartTickThread() {
  std::lock_guard<std::mutex> lock(tickMutex_);
  // Close sets closed_ under the same mutex, so a late OnOpen cannot start a thread nobody would
  // join, and tickThread_ no longer changes once Close has let go of the lock.
  if (tickStarted_ || closed_) return;
  tickStarted_ = true;
  stopTick_ = false;
  tickThread_ = std::thread([this] { TickLoop(); });
}

bool ViewerSession::VideoLayerWanted() const {
  return decoder_ && nv12Sink_ && maskSink_ && !EnvSwitch("QUENNIX_NO_VIDEO_LAYER");
}

// The caller holds coreMutex_. The sinks run inside core calls, so they run under that mutex too
// and must not lock it again or call the owner's status and cursor callbacks. Cursor, version and
// size events are therefore only marked as pending, and FlushPendingNotifications delivers them
// after the lock is released.
void ViewerSession::CreateCoreLocked() {
  ViewerSink sink;
  sink.send = [this](const uint8_t* data, uint64_t size) { SendControlMessage(data, size); };
  sink.tile = [this](const uint8_t* pixels, const CellRect& rect) { OnTile(pixels, rect); };
  sink.moveRect = [this](const MoveRect& move) {
    if (moveSink) moveSink(move);
  };
  sink.frameApplied = [this](uint64_t captureUs) { OnFrameApplied(captureUs); };
  if (VideoLayerWanted()) sink.videoUnit = [this](const ViewerVideoUnit& unit) { OnVideoUnit(unit); };
  sink.cellMap = [this](const uint8_t* mask, uint32_t cols, uint32_t rows) { OnCellMap(mask, cols, rows); };
  sink.cursor = [this](const CursorUpdatePacket& packet, const uint8_t* shape, uint64_t shapeSize) {
    KeepCursor(packet, shape, shapeSize);
  };
  sink.hello = [this](uint32_t width, uint32_t height, uint32_t caps) { OnHostHello(width, height, caps); };
  sink.versionMismatch = [this](uint32_t version) { OnVersionMismatch(version); };
  sink.desktopTooLarge = [this](uint32_t width, uint32_t height) { OnDesktopTooLarge(width, height); };
  sink.log = [](const std::string& line) { Log(kLogInfo, kTag, line); };

  ViewerCoreOptions options = CoreOptionsFromEnvironment();
  options.maxDesktopSide = maxTextureSize;
  // The picture is held at least twice on its way to the screen (canvas and texture).
  options.maxDesktopBytes = AvailableMemoryBytes() / 2;
  core_ = std::make_unique<ViewerCore>(std::move(sink), options);
  // A new core counts from 0. With old totals kept here, the unsigned differences in
  // LogFecProgressLocked would wrap to huge numbers.
  lastStats_ = ViewerCoreStats();
}

ViewerCoreOptions ViewerSession::CoreOptionsFromEnvironment() {
  ViewerCoreOptions options;
  options.caps = 0xFF;
  if (EnvSwitch("QUENNIX_NO_TILE_BUNDLE")) options.caps &= ~Capability::TileBundles;
  options.lateTiles = !EnvSwitch("QUENNIX_NO_LATE_TILES");
  options.reorderHold = !EnvSwitch("QUENNIX_NO_REORDER_HOLD");
  options.gapTimeoutUs = GapTimeoutFromEnv();
  options.clock = [] { return NowMicros(); };
  return options;
}

void ViewerSession::KeepCursor(const CursorUpdatePacket& packet, const uint8_t* shape, uint64_t shapeSize) {
  cursorPending_ = true;
  pendingCursor_ = packet;
  // The bytes are copied because delivery happens after this call. A null shape gives an empty
  // vector whatever shapeSize says.
  pendingShape_.assign(shape, shape + (shape ? shapeSize : 0));
}

void ViewerSession::OnHostHello(uint32_t width, uint32_t height, uint32_t caps) {
  // A width of 0 means no Hello has come yet, so the first one is not logged as a resize.
  if (desktopWidth_ != 0 && (desktopWidth_ != width || desktopHeight_ != height)) {
    Log(kLogInfo, kTag,
        "Host desktop resized " + std::to_string(desktopWidth_) + "x" + std::to_string(desktopHeight_) + " -> " +
            std::to_string(width) + "x" + std::to_string(height) + "; waiting for the full repaint.");
    maskDirty_ = false;
  }
  desktopWidth_ = width;
  desktopHeight_ = height;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", caps);
  Log(kLogInfo, kTag,
      "Host Hello: protocol v" + std::to_string(kProtocolVersion) + ", caps=0x" + hex + ", screen " +
          std::to_string(width) + "x" + std::to_string(height));
  SessionStats::SetFirstTime(SessionStats::Instance().firstHostHelloUs, NowMicros());
}

void ViewerSession::OnDesktopTooLarge(uint32_t width, uint32_t height) {
  if (desktopTooLargeReported_) return;
  desktopTooLargeReported_ = true;
  Log(kLogError, kTag,
      "Host desktop " + std::to_string(width) + "x" + std::to_string(height) +
          " is larger than this viewer can show (largest texture " +
          (maxTextureSize != 0 ? std::to_string(maxTextureSize) : std::string("unlimited")) + ", " +
          std::to_string(AvailableMemoryBytes() >> 20) + " MB of memory available).");
  desktopTooLargePending_ = true;
}

void ViewerSession::OnVersionMismatch(uint32_t version) {
  Log(kLogError, kTag,
      "Host protocol version " + std::to_string(version) + " != viewer " + std::to_string(kProtocolVersion) + ".");
  versionMismatchPending_ = true;
}

void ViewerSession::OnChannelMessage(const uint8_t* message, size_t size) {
  if (size < kFrameHeaderSize) return;
  const uint8_t type = message[0];
  // The mask keeps the index within 0 to 31, so type 33 is counted under 1.
  SessionStats::Instance().bytesReceived[type & 31].fetch_add(size);
  {
    std::lock_guard<std::mutex> lock(coreMutex_);
    // These messages bypass the core and are handled even when none exists. They also return
    // before the flush, so pending notices wait for the next other message or tick.
    if (type == static_cast<uint8_t>(MessageType::VideoFrame)) {
      HandleVideoFrameLocked(message, size);
      return;
    }
    if (!core_) return;
    core_->HandleMessage(message, size, NowMicros());
    if (type == static_cast<uint8_t>(MessageType::Pong)) AfterPongLocked();
    LogFecProgressLocked();
  }
  FlushPendingNotifications();
}

void ViewerSession::AfterPongLocked() {
  const ViewerCoreStats stats = core_->GetStats();
  if (stats.lastRttUs == 0) return;
  latency_.rttMs = static_cast<double>(stats.lastRttUs) / 1000.0;
  SessionStats& s = SessionStats::Instance();
  s.smoothedRttUs.store(stats.smoothedRttUs);
  const uint64_t minRtt = s.minRttUs.load();
  // A stored minimum of 0 means none has been measured yet, so the first round trip always
  // replaces it.
  if (minRtt == 0 || minRtt >= stats.lastRttUs) s.minRttUs.store(stats.lastRttUs);
}

void ViewerSession::TickLoop() {
  // Started from a library callback thread, whose name it would otherwise carry.
  pthread_setname_np(pthread_self(), "viewer-tick");  // told apart in per-thread figures
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(tickMutex_);
      tickWake_.wait_for(lock, kTickPeriod, [this] { return stopTick_; });
      if (stopTick_) return;
    }
    {
      std::lock_guard<std::mutex> lock(coreMutex_);
      if (core_) {
        core_->Tick(NowMicros());
        LogFecProgressLocked();
      }
    }
    FlushPendingNotifications();
  }
}

// Takes the pending events under the lock but calls the owner after releasing it, so a callback
// may call GetLatency or Close, which lock coreMutex_ themselves. Flags are cleared in the same
// locked step, so when the tick thread and a message handler flush together, each event is
// delivered once.
void ViewerSession::FlushPendingNotifications() {
  bool cursor = false;
  bool mismatch = false;
  bool tooLarge = false;
  CursorUpdatePacket packet;
  std::vector<uint8_t> shape;
  {
    std::lock_guard<std::mutex> lock(coreMutex_);
    cursor = cursorPending_;
    mismatch = versionMismatchPending_;
    cursorPending_ = false;
    versionMismatchPending_ = false;
    tooLarge = desktopTooLargePending_;
    desktopTooLargePending_ = false;
    if (cursor) {
      packet = pendingCursor_;
      shape.swap(pendingShape_);
    }
  }
  if (cursor && onCursor_) onCursor_(packet, shape);
  if (mismatch && onStatus_) onStatus_("VersionMismatch");
  if (tooLarge && onStatus_) onStatus_("DesktopTooLarge");
}

// SessionStats is shared and additive, so only the growth since the last call is added: 100 tiles
// then 130 adds 30. The caller holds coreMutex_, and core_ must exist.
void ViewerSession::LogFecProgressLocked() {
  const ViewerCoreStats now = core_->GetStats();
  SessionStats& s = SessionStats::Instance();
  s.cellsReceived.fetch_add(now.tilesAccepted - lastStats_.tilesAccepted);
  s.lateMessages.fetch_add(now.lateDropped - lastStats_.lateDropped);
  s.lateMessagesUsed.fetch_add(now.lateUsed - lastStats_.lateUsed);
  s.decodes.fetch_add(now.tilesDecoded - lastStats_.tilesDecoded);
  s.decodeTimeSumUs.fetch_add(now.decodeMicros - lastStats_.decodeMicros);
  s.keyFrameRequestsSent.fetch_add(now.keyframeRequests - lastStats_.keyframeRequests);
  s.videoFragmentsRebuilt.fetch_add(now.fecRebuiltTotal - lastStats_.fecRebuiltTotal);
  // Logs the first three rebuilt fragments and then multiples of 50. A jump from 49 to 51 in one
  // step logs nothing.
  if (now.fecRebuiltVideo != lastStats_.fecRebuiltVideo && (now.fecRebuiltVideo < 4 || now.fecRebuiltVideo % 50 == 0)) {
    Log(kLogInfo, kTag, "Video FEC rebuilt " + std::to_string(now.fecRebuiltVideo) + " fragment(s) so far.");
  }
  lastStats_ = now;
}

void ViewerSession::SendControlMessage(const uint8_t* data, uint64_t size) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  // Control messages are dropped silently while the channel is missing or closed; the core gets no
  // result back.
  if (!input_ || !input_->IsOpen()) return;
  try {
    input_->Send(data, size);
  } catch (const std::exception&) {
  }
}

bool ViewerSession::SendInputEvent(const InputEvent& event) {
  Bytes payload;
  event.Serialize(payload);
  const Bytes message = FrameMessage(MessageType::InputEvent, payload);
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!input_ || !input_->IsOpen()) return false;
  try {
    return input_->Send(message);
  } catch (const std::exception&) {
    return false;
  }
}

bool ViewerSession::SendPointerMove(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!pointer_ || !pointer_->IsOpen()) return false;
  // Skips 0 when the counter wraps. Numbering and sending share one lock, so moves from several
  // threads are handed to the channel in the order of their numbers.
  pointerSeq_ = pointerSeq_ + 1 == 0 ? 1 : pointerSeq_ + 1;
  Bytes payload;
  PointerMove{pointerSeq_, x, y}.Serialize(payload);
  const Bytes message = FrameMessage(MessageType::PointerMove, payload);
  try {
    // A move the layer queued behind others still goes out; only a closed channel means "not sent".
    return pointer_->Send(message) || pointer_->IsOpen();
  } catch (const std::exception&) {
    return false;
  }
}

// Waits for any core work in progress, and must not be called from a core sink, which already
// holds this mutex.
LatencyStats ViewerSession::GetLatency() const {
  std::lock_guard<std::mutex> lock(coreMutex_);
  return latency_;
}

void ViewerSession::Close() {
  {
    std::lock_guard<std::mutex> lock(tickMutex_);
    // Set under the mutex so the tick thread cannot miss the wake-up between testing the flag and
    // going to sleep.
    stopTick_ = true;
    closed_ = true;
  }
  tickWake_.notify_all();
  if (tickThread_.joinable()) {
    // A callback run by the tick thread may call Close, and a thread cannot join itself. Once
    // detached, the loop ends at its next look at stopTick_.
    if (tickThread_.get_id() == std::this_thread::get_id()) {
      tickThread_.detach();
    } else {
      tickThread_.join();
    }
  }
  std::shared_ptr<rtc::DataChannel> input, pointer, video;
  std::shared_ptr<rtc::PeerConnection> pc;
  {
    // The pointers are taken out under the lock but closed outside it, so handlers fired by
    // closing can still lock sendMutex_. A second Close finds them null.
    std::lock_guard<std::mutex> lock(sendMutex_);
    input.swap(input_);
    pointer.swap(pointer_);
    video.swap(video_);
    pc.swap(pc_);
  }
  for (const auto& channel : {input, pointer, video}) {
    if (channel) channel->Close();
  }
  if (pc) pc->Close();
  gate_->open.store(false);
  // The flag is cleared first: handlers that lock later see it and leave, and those already
  // running are waited for here. Inside a handler the wait is skipped, since this thread may hold
  // the shared lock itself and would block forever.
  if (t_handlerDepth == 0) std::unique_lock<std::shared_mutex> wait(gate_->mutex);
  std::lock_guard<std::mutex> lock(coreMutex_);
  core_.reset();
  if (decoder_) decoder_->Shutdown();
}

}  // namespace quennix
