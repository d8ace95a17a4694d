/*
 * Gives callers a thin front for the peer connection: each public method hands its arguments to
 * the shared implementation object, which holds all the state. The constructor creates and then
 * initialises that object, and the destructor closes it. The only logic kept here is the naming of
 * the two state enums.
 */
#include "rtc/peer_connection.h"

#include "rtc/impl/peer_connection_impl.h"

namespace quennix::rtc {

// There is no default case, so a compiler can warn when a new enumerator has no name here. The
// empty string after the switch covers values outside the enum.
const char* ToString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::New:
      return "New";
    case PeerConnectionState::Connecting:
      return "Connecting";
    case PeerConnectionState::Connected:
      return "Connected";
    case PeerConnectionState::Disconnected:
      return "Disconnected";
    case PeerConnectionState::Failed:
      return "Failed";
    case PeerConnectionState::Closed:
      return "Closed";
  }
  return "";
}

const char* ToString(GatheringState state) {
  switch (state) {
    case GatheringState::New:
      return "New";
    case GatheringState::InProgress:
      return "InProgress";
    case GatheringState::Complete:
      return "Complete";
  }
  return "";
}

PeerConnection::PeerConnection(const Configuration& config)
    : impl_(std::make_shared<impl::PeerConnectionImpl>(config)) {
  // Runs only after make_shared has returned, when a shared_ptr already owns the implementation;
  // shared_from_this, for one, would not work inside its constructor.
  impl_->Init();
}

// Dropping impl_ would not end the connection if another shared_ptr still held the implementation,
// so it is closed explicitly. After an earlier call to Close this is a second one, so the
// implementation's Close has to accept being repeated.
PeerConnection::~PeerConnection() { impl_->Close(); }

void PeerConnection::OnLocalDescription(std::function<void(const Description&)> callback) {
  impl_->SetOnLocalDescription(std::move(callback));
}
void PeerConnection::OnLocalCandidate(std::function<void(const Candidate&)> callback) {
  impl_->SetOnLocalCandidate(std::move(callback));
}
void PeerConnection::OnStateChange(std::function<void(PeerConnectionState)> callback) {
  impl_->SetOnStateChange(std::move(callback));
}
void PeerConnection::OnGatheringStateChange(std::function<void(GatheringState)> callback) {
  impl_->SetOnGatheringStateChange(std::move(callback));
}
void PeerConnection::OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  impl_->SetOnDataChannel(std::move(callback));
}

void PeerConnection::SetLocalDescription() { impl_->SetLocalDescription(); }
void PeerConnection::SetRemoteDescription(const Description& description) { impl_->SetRemoteDescription(description); }
void PeerConnection::AddRemoteCandidate(const Candidate& candidate) { impl_->AddRemoteCandidate(candidate); }
std::optional<Description> PeerConnection::LocalDescription() const { return impl_->LocalDescription(); }
std::optional<Description> PeerConnection::RemoteDescription() const { return impl_->RemoteDescription(); }
std::optional<CandidatePair> PeerConnection::SelectedCandidatePair() const { return impl_->SelectedCandidatePair(); }
PeerConnectionState PeerConnection::State() const { return impl_->State(); }
GatheringState PeerConnection::GetGatheringState() const { return impl_->Gathering(); }

std::shared_ptr<DataChannel> PeerConnection::CreateDataChannel(const std::string& label, const DataChannelInit& init) {
  return impl_->CreateDataChannel(label, init);
}

void PeerConnection::Close() { impl_->Close(); }

}  // namespace quennix::rtc
