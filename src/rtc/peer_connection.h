#pragma once
// A WebRTC peer connection that carries data channels only: ICE (libnice), DTLS (OpenSSL), SCTP
// (usrsctp) and the channel open protocol. Callbacks run on the layer's own threads, one at a time
// and in order, never under a lock the handler's calls need; every method is safe from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rtc/configuration.h"
#include "rtc/data_channel.h"

namespace quennix::rtc {

namespace impl {
class PeerConnectionImpl;
}

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class GatheringState { New, InProgress, Complete };

// "New", "Connecting", ... as used in log lines and status texts.
const char* ToString(PeerConnectionState state);
const char* ToString(GatheringState state);

struct Description {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};

struct Candidate {
  std::string candidate;  // "candidate:..." (an "a=" prefix is accepted too)
  std::string mid;
};

struct CandidatePair {
  std::string local;   // candidate lines
  std::string remote;
};

class PeerConnection {
 public:
  explicit PeerConnection(const Configuration& config = Configuration());
  ~PeerConnection();  // closes
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void OnLocalDescription(std::function<void(const Description&)> callback);
  void OnLocalCandidate(std::function<void(const Candidate&)> callback);
  void OnStateChange(std::function<void(PeerConnectionState)> callback);
  void OnGatheringStateChange(std::function<void(GatheringState)> callback);
  void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);

  // Makes the offer, or the answer once a remote offer is set; delivered through OnLocalDescription.
  void SetLocalDescription();
  // Throws std::invalid_argument for an SDP this side cannot use (and changes nothing then).
  void SetRemoteDescription(const Description& description);
  // Throws std::invalid_argument for a malformed candidate line.
  void AddRemoteCandidate(const Candidate& candidate);

  // The current local description with the candidates gathered so far.
  std::optional<Description> LocalDescription() const;
  std::optional<Description> RemoteDescription() const;
  std::optional<CandidatePair> SelectedCandidatePair() const;
  PeerConnectionState State() const;
  rtc::GatheringState GetGatheringState() const;

  // Channels made before the connection is up open with it.
  std::shared_ptr<DataChannel> CreateDataChannel(const std::string& label, const DataChannelInit& init = {});

  void Close();

 private:
  std::shared_ptr<impl::PeerConnectionImpl> impl_;
};

}  // namespace quennix::rtc
