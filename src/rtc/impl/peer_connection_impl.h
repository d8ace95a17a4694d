/*
 * Declares the object that ties one connection's negotiation state to its transport stack and its
 * data channels. The private handlers take events from the layers below; OnSctpMessage,
 * OnIncomingReset and OnBufferedAmount have the same parameters as the matching slots of
 * SctpTransport::Callbacks. State falls into two groups: the transports, progress flags and
 * channel tables belong to the event thread and have no lock, while the members declared after
 * mutex_ can be reached from other threads under it. A new member has to go into the group that
 * matches the threads touching it.
 */
#pragma once
// One peer connection: the offer/answer, and the transports stacked ICE -> DTLS -> SCTP -> data
// channels, owned by the event thread. Calls from other threads post there; the user's callbacks
// go through the connection's callback queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"
#include "rtc/impl/sdp.h"

namespace quennix::rtc::impl {

// Forward declarations are enough here because the members are shared_ptrs, which accept
// incomplete types; including this header does not pull in the transports or usrsctp.
class CallbackQueue;
class DataChannelImpl;
class DtlsTransport;
class IceTransport;
class SctpTransport;

class PeerConnectionImpl : public std::enable_shared_from_this<PeerConnectionImpl> {
 public:
  explicit PeerConnectionImpl(const Configuration& config);
  ~PeerConnectionImpl();
  // Inside a constructor weak_from_this() is still empty, so work that hands out references to
  // this object has to wait until a shared_ptr owns it.
  void Init();  // right after construction: the ICE agent, on the event thread

  void SetOnLocalDescription(std::function<void(const Description&)> callback);
  void SetOnLocalCandidate(std::function<void(const Candidate&)> callback);
  void SetOnStateChange(std::function<void(PeerConnectionState)> callback);
  void SetOnGatheringStateChange(std::function<void(GatheringState)> callback);
  void SetOnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);

  void SetLocalDescription();
  void SetRemoteDescription(const Description& description);
  void AddRemoteCandidate(const Candidate& candidate);
  // Returned by value, so the caller gets a snapshot and no reference into state that mutex_
  // guards.
  std::optional<Description> LocalDescription() const;
  std::optional<Description> RemoteDescription() const;
  std::optional<CandidatePair> SelectedCandidatePair() const;
  PeerConnectionState State() const;
  GatheringState Gathering() const;
  std::shared_ptr<DataChannel> CreateDataChannel(const std::string& label, const DataChannelInit& init);
  void Close();
  void CloseChannel(std::shared_ptr<DataChannelImpl> channel);

 private:
  struct Callbacks {
    std::function<void(const Description&)> localDescription;
    std::function<void(const Candidate&)> localCandidate;
    std::function<void(PeerConnectionState)> state;
    std::function<void(GatheringState)> gathering;
    std::function<void(std::shared_ptr<DataChannel>)> dataChannel;
  };
  // The slot is a pointer to a member of Callbacks, so one template serves callbacks of different
  // signatures. Args are taken by value, which keeps them independent of the caller's variables.
  template <typename F, typename... Args>
  void Emit(F Callbacks::*slot, Args... args);

  // Event thread.
  void ApplyLocal();
  void ApplyRemote();
  void BeginConnecting();
  void OnIceCandidate(const std::string& line);
  void OnIceGatheringDone();
  void OnIceState(int state);
  void OnIceReceive(const uint8_t* data, size_t size);
  void OnDtlsConnected();
  void OnSctpConnected();
  void OnSctpMessage(uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& data);
  void OnControlMessage(uint16_t stream, const std::vector<uint8_t>& data);
  void OnIncomingReset(uint16_t stream);
  void OnBufferedAmount(uint16_t stream, size_t amount);
  void OpenChannel(const std::shared_ptr<DataChannelImpl>& channel);
  uint16_t NextStreamId();
  void Teardown(PeerConnectionState finalState, const std::string& reason);
  void SetState(PeerConnectionState state);
  void SetGathering(GatheringState state);
  size_t SendLimit() const;

  // Const after construction, so it can be read from other threads without mutex_.
  const Configuration config_;
  const uint64_t sessionId_;
  std::shared_ptr<CallbackQueue> queue_;

  // Event thread only.
  std::shared_ptr<IceTransport> ice_;
  std::shared_ptr<DtlsTransport> dtls_;
  std::shared_ptr<SctpTransport> sctp_;
  bool dtlsClient_ = false;
  bool dtlsStarted_ = false;
  bool localApplied_ = false;
  bool remoteApplied_ = false;
  bool everConnected_ = false;
  bool tornDown_ = false;
  uint32_t watchdog_ = 0;
  std::vector<std::string> pendingCandidates_;
  std::vector<std::vector<uint8_t>> earlyDatagrams_;
  // Keyed by SCTP stream id, the same 16-bit number SctpTransport uses, so a stream has at most
  // one channel here.
  std::map<uint16_t, std::shared_ptr<DataChannelImpl>> channels_;
  std::vector<std::shared_ptr<DataChannelImpl>> pendingChannels_;

  mutable std::mutex mutex_;  // a leaf: never held while a callback runs or another layer is called
  Callbacks callbacks_;
  std::vector<std::weak_ptr<DataChannelImpl>> everyChannel_;  // so Close can silence them at once
  std::optional<SessionDescription> local_;
  std::optional<SessionDescription> remote_;
  std::optional<CandidatePair> selected_;
  std::string localUfrag_;
  std::string localPwd_;
  PeerConnectionState state_ = PeerConnectionState::New;
  GatheringState gathering_ = GatheringState::New;
  bool closing_ = false;
};

}  // namespace quennix::rtc::impl
