#pragma once
// The host side of one remote session: screen capture and cell encoding, input injection,
// congestion control and the three data channels of one peer connection, with one capture thread
// while the viewer is entitled to see the screen. Created by the application shell when a viewer
// asks to connect, initialised at once (the offer travels while the local user decides), accepted
// or stopped, and replaced by a new one after stopping. Hold it by shared_ptr: the network
// layer's callbacks keep it alive only while they run.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/connection/ice_server_entry.h"
#include "host/capture_pipeline.h"
#include "host/host_message_handler.h"
#include "host/input/input_injector.h"
#include "host/video/video_status.h"
#include "platform/capture_device.h"
#include "platform/input_record.h"

namespace quennix {

namespace rtc {
class DataChannel;
class PeerConnection;
}  // namespace rtc

// Where the session captures and injects; the defaults use $DISPLAY.
struct HostPlatform {
  CaptureDeviceFactory captureDevice;
  SendInputFn sendInput;

  static HostPlatform ForDisplay(const std::string& displayName = "");
};

class HostSession : public std::enable_shared_from_this<HostSession> {
 public:
  using OnLocalDescription = std::function<void(const std::string& type, const std::string& sdp)>;
  using OnLocalCandidate = std::function<void(const std::string& candidate, const std::string& mid)>;
  using OnState = std::function<void(const std::string& state)>;

  HostSession();
  explicit HostSession(HostPlatform platform);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // True (the default): streaming waits for AcceptConnection.
  void SetAcceptanceRequired(bool required);
  void SetIceServers(std::vector<IceServerEntry> servers);
  // Capture, encoder, injector, estimator, then the peer connection with "video", "input" and
  // "pointer" and the offer. False when capture cannot start or the connection set-up throws.
  bool Initialize(OnLocalDescription onLocalDescription, OnLocalCandidate onLocalCandidate, OnState onState);
  void SetRemoteDescription(const std::string& type, const std::string& sdp);
  void AddRemoteCandidate(const std::string& candidate, const std::string& mid);
  void AcceptConnection();
  VideoStatus GetVideoStatus();
  // Tears everything down, waiting for the capture thread; safe to call twice.
  void Stop();

  // Every binary message from the viewer, on any channel.
  void HandleIncomingMessage(const uint8_t* data, size_t size);

  bool IsCaptureRunning() const { return pipeline_.running.load(); }
  bool IsConnected() const { return pipeline_.connected.load(); }

 private:
  class VideoPort;

  void InstallConnectionCallbacks();
  // The connection as it is now (null before Initialize and after Stop), taken under the send mutex
  // so that it can be used without holding it.
  std::shared_ptr<rtc::PeerConnection> CurrentPeer();
  std::shared_ptr<rtc::DataChannel> MakeChannel(const std::string& label, bool ordered, int kind);
  void OnLocalDescriptionReady(const std::string& type, const std::string& sdp);
  void OnStateChange(int state);
  void OnVideoChannelOpen();
  void OnVideoChannelClosed();
  void OnInputChannelOpen();
  void StartCapture();
  void StopCapture();
  void CaptureLoop();
  static void RaiseCaptureThreadPriority();
  void SendHello();
  void SendOnInput(const Bytes& message);

  HostPlatform platform_;
  OnLocalDescription onLocalDescription_;
  OnLocalCandidate onLocalCandidate_;
  OnState onState_;
  std::vector<IceServerEntry> iceServers_;

  std::mutex startMutex_;  // guards the three flags below; a leaf
  bool acceptanceRequired_ = true;
  bool videoOpen_ = false;
  bool accepted_ = false;
  std::atomic<bool> localDescriptionDelivered_{false};

  std::unique_ptr<VideoPort> videoPort_;
  CapturePipeline pipeline_;
  InputInjector injector_;
  HostMessageHandler handler_;

  std::mutex videoStatusMutex_;  // leaf
  VideoStatus videoStatus_;

  // Under pipeline_.sendMutex once the connection exists.
  std::shared_ptr<rtc::PeerConnection> peer_;
  std::shared_ptr<rtc::DataChannel> video_, input_, pointer_;

  std::mutex captureThreadMutex_;  // held while the capture thread is started or joined
  std::thread captureThread_;
  bool stopped_ = false;
};

}  // namespace quennix
