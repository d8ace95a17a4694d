#pragma once
// The viewer side of one remote connection: it answers the host's offer, takes the three channels
// the host opens ("video", "input", "pointer"), feeds the ViewerCore with what arrives, ticks it
// every 10 ms on its own thread, sends the user's input and hands pictures, cursor updates and
// latency figures on to the application.
//
// Locks: the core mutex guards the core, the decoder and the picture hand-off state, and is taken
// before the send mutex (the core sends while it is held); the tick mutex is never held while the
// core mutex is taken. The picture sinks run with the core mutex held; the cursor and the
// "VersionMismatch" status, which may re-enter the application, are delivered after it is released.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/cursor_update_packet.h"
#include "core/connection/ice_server_entry.h"
#include "core/wire/input_event.h"
#include "core/wire/move_rect.h"
#include "viewer/latency_stats.h"
#include "viewer/video_decoder.h"
#include "viewer/viewer_core_options.h"
#include "viewer/viewer_core_stats.h"

namespace quennix {

namespace rtc {
class DataChannel;
class PeerConnection;
}  // namespace rtc

class ViewerCore;
struct CellRect;
struct ViewerVideoUnit;

class ViewerSession {
 public:
  using DescriptionCallback = std::function<void(const std::string& type, const std::string& sdp)>;
  using CandidateCallback = std::function<void(const std::string& candidate, const std::string& mid)>;
  using StatusCallback = std::function<void(const std::string& status)>;
  using FrameCallback = std::function<void(const uint8_t* nv12, uint32_t width, uint32_t height)>;
  using CursorCallback = std::function<void(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape)>;
  using LatencyCallback = std::function<void(const LatencyStats& latency)>;
  // One decoded cell (present false), or, with no pixels, the request to present the canvas.
  using RectSink = std::function<void(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                      uint32_t desktopWidth, uint32_t desktopHeight, bool present)>;
  using MoveSink = std::function<void(const MoveRect& move)>;
  using TextureSink = std::function<void(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice,
                                         uint32_t width, uint32_t height)>;
  using Nv12Sink = FrameCallback;
  using MaskSink = std::function<void(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                                      uint32_t desktopHeight)>;

  ViewerSession();
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Set by the application before Initialize.
  std::vector<IceServerEntry> iceServers;
  RectSink rectSink;
  MoveSink moveSink;
  TextureSink textureSink;
  std::shared_ptr<DecodingDevice> decodingDevice;
  // The renderer's largest texture side (GL_MAX_TEXTURE_SIZE), before Initialize; 0 while
  // unknown. A host desktop wider or taller, or one whose picture the memory cannot hold, is
  // refused: nothing is painted and the status "DesktopTooLarge" (once) tells the application
  // to end the session.
  uint32_t maxTextureSize = 0;

  // Replaces the session's own H.264 decoder, before Initialize; without one the viewer takes no
  // part in the video layer.
  void SetDecoder(std::unique_ptr<VideoDecoder> decoder);
  void SetFrameCallbacks(Nv12Sink nv12Sink, MaskSink maskSink);

  bool Initialize(DescriptionCallback onLocalDescription, CandidateCallback onLocalCandidate,
                  StatusCallback onStatus, FrameCallback onFrame, CursorCallback onCursor,
                  LatencyCallback onLatency);

  // From the signaling callbacks. An offer produces the answer through onLocalDescription.
  void SetRemoteDescription(const std::string& type, const std::string& sdp);
  void AddRemoteCandidate(const std::string& candidate, const std::string& mid);

  // False when the channel is not open (or the layer refused the message).
  bool SendInputEvent(const InputEvent& event);
  // False only when "pointer" is not open: a message the layer queued counts as sent, so a caller
  // that falls back to "input" on false never sends a move twice.
  bool SendPointerMove(int32_t x, int32_t y);

  // Ends the connection; safe at any point and more than once. Not from the session's own callbacks.
  void Close();

  // The core's options as the environment switches set them (caps, late tiles, reorder hold, gap).
  static ViewerCoreOptions CoreOptionsFromEnvironment();

  // The latest latency figures (a copy taken under the core mutex).
  LatencyStats GetLatency() const;

 private:
  struct HandlerGate;

  // Connection and channels.
  void InstallPeerCallbacks(rtc::PeerConnection& pc);
  void HandleDataChannel(const std::shared_ptr<rtc::DataChannel>& channel);
  void BindVideoChannel(const std::shared_ptr<rtc::DataChannel>& channel);
  void BindInputChannel(const std::shared_ptr<rtc::DataChannel>& channel);
  void BindPointerChannel(const std::shared_ptr<rtc::DataChannel>& channel);
  void StartTickThread();
  std::shared_ptr<rtc::PeerConnection> Connection() const;
  template <class F>
  auto Guarded(F handler);

  // Core.
  void CreateCoreLocked();
  void OnChannelMessage(const uint8_t* message, size_t size);
  void AfterPongLocked();
  void TickLoop();
  void FlushPendingNotifications();
  void LogFecProgressLocked();
  void SendControlMessage(const uint8_t* data, uint64_t size);
  void OnHostHello(uint32_t width, uint32_t height, uint32_t caps);
  void OnVersionMismatch(uint32_t version);
  void OnDesktopTooLarge(uint32_t width, uint32_t height);
  void KeepCursor(const CursorUpdatePacket& packet, const uint8_t* shape, uint64_t shapeSize);

  // Pictures and latency (core mutex held).
  void OnTile(const uint8_t* pixels, const CellRect& rect);
  void OnCellMap(const uint8_t* mask, uint32_t cols, uint32_t rows);
  void OnFrameApplied(uint64_t captureUs);
  void OnVideoUnit(const ViewerVideoUnit& unit);
  void ShowVideoPictureLocked(const DecodedFrame& picture);
  void HandleVideoFrameLocked(const uint8_t* message, size_t size);
  void RecordLatencySample(uint64_t captureUs);
  void ReportFrameLatency(uint64_t captureUs);
  double MeasureLatencyMs(uint64_t captureUs, int64_t clockOffsetUs) const;
  bool VideoLayerWanted() const;

  // Application callbacks.
  DescriptionCallback onLocalDescription_;
  CandidateCallback onLocalCandidate_;
  StatusCallback onStatus_;
  FrameCallback onFrame_;
  CursorCallback onCursor_;
  LatencyCallback onLatency_;
  Nv12Sink nv12Sink_;
  MaskSink maskSink_;

  // Connection, under sendMutex_.
  mutable std::mutex sendMutex_;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::DataChannel> video_;
  std::shared_ptr<rtc::DataChannel> input_;
  std::shared_ptr<rtc::DataChannel> pointer_;
  uint32_t pointerSeq_ = 0;
  std::shared_ptr<HandlerGate> gate_;
  std::atomic<bool> localDescriptionSent_{false};

  // Tick thread.
  std::mutex tickMutex_;
  std::condition_variable tickWake_;
  bool stopTick_ = false;
  bool closed_ = false;
  bool tickStarted_ = false;
  std::thread tickThread_;

  // Core, decoder, hand-off state and pending notifications, under coreMutex_.
  mutable std::mutex coreMutex_;
  std::unique_ptr<ViewerCore> core_;
  std::unique_ptr<VideoDecoder> decoder_;
  ViewerCoreStats lastStats_;
  uint32_t desktopWidth_ = 0;
  uint32_t desktopHeight_ = 0;
  std::vector<uint8_t> maskCopy_;
  uint32_t maskCols_ = 0;
  uint32_t maskRows_ = 0;
  bool maskDirty_ = false;
  bool videoShown_ = false;
  bool videoDelivering_ = false;
  uint32_t tilesSinceFrame_ = 0;
  LatencyStats latency_;
  uint64_t latencyFrames_ = 0;
  bool cursorPending_ = false;
  CursorUpdatePacket pendingCursor_;
  std::vector<uint8_t> pendingShape_;
  bool versionMismatchPending_ = false;
  bool desktopTooLargePending_ = false;
  bool desktopTooLargeReported_ = false;
};

}  // namespace quennix
