#include "rtc/impl/peer_connection_impl.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "rtc/event_loop.h"
#include "rtc/impl/callback_queue.h"
#include "rtc/impl/certificate.h"
#include "rtc/impl/data_channel_impl.h"
#include "rtc/impl/dcep.h"
#include "rtc/impl/dtls_transport.h"
#include "rtc/impl/ice_transport.h"
#include "rtc/impl/process_context.h"
#include "rtc/impl/sctp_transport.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc::impl {
namespace {

// Goes into our description and is also the local port given to SctpTransport, so both uses must
// stay equal.
constexpr uint16_t kSctpPort = 5000;
constexpr size_t kMaxEarlyDatagrams = 64;

// The mask clears the top bit, so the id also fits a signed 64-bit integer. It is drawn once per
// connection and reused each time a description is built.
uint64_t RandomSessionId() {
  uint64_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
  return id & 0x7FFFFFFFFFFFFFFFull;
}

// DTLS shares the UDP flow with other protocols, and the first byte tells them apart: 20 to 63 is
// the range set aside for DTLS records. An empty datagram is rejected before data[0] is read.
bool IsDtls(const uint8_t* data, size_t size) { return size > 0 && data[0] >= 20 && data[0] <= 63; }

// The peer may have no more in flight towards us than a quarter of what the kernel reports for
// our UDP socket (it charges each datagram at several times its payload). A window larger than the socket lets a
// saturated channel overflow it, and the kernel then drops ICE's consent checks with the data.
int ReceiveWindow(int udpReceiveBuffer) {
  constexpr int kMin = 64 * 1024;
  constexpr int kMax = 1024 * 1024;
  // With no size reported the largest window is used. Otherwise a report of 425984 gives 106496,
  // 212992 gives 53248 and is raised to 65536, and 8 MiB gives 2 MiB and is cut to 1 MiB.
  if (udpReceiveBuffer <= 0) return kMax;
  return std::clamp(udpReceiveBuffer / 4, kMin, kMax);
}

}  // namespace

// Transports are not created here: their callbacks need weak_from_this, which works only once a
// shared_ptr owns the object. Init does that part and must follow before any other call.
PeerConnectionImpl::PeerConnectionImpl(const Configuration& config)
    : config_(config), sessionId_(RandomSessionId()), queue_(std::make_shared<CallbackQueue>()) {
  ProcessContext::Instance().EnsureSctp();
  Certificate::Process();
}

PeerConnectionImpl::~PeerConnectionImpl() {
  // Normally torn down already; if not, stop the transports on the event thread.
  auto ice = ice_;
  // The posted task runs after this object is gone, so it captures copies of the transport
  // pointers and the timer id, never this. The copies also keep the transports alive until they
  // are stopped on their own thread.
  auto dtls = dtls_;
  auto sctp = sctp_;
  const uint32_t watchdog = watchdog_;
  EventLoop::Instance().Post([ice, dtls, sctp, watchdog] {
    if (watchdog != 0) EventLoop::Instance().CancelTimer(watchdog);
    if (sctp) sctp->Stop();
    if (dtls) dtls->Stop();
    if (ice) ice->Stop();
  });
}

void PeerConnectionImpl::Init() {
  // The transport callbacks hold weak pointers because this object owns the transports; strong
  // ones would form a cycle and it would never be destroyed.
  std::weak_ptr<PeerConnectionImpl> weak = weak_from_this();
  EventLoop::Instance().Invoke([&] {
    IceTransport::Callbacks callbacks;
    callbacks.onCandidate = [weak](const std::string& line) {
      if (auto self = weak.lock()) self->OnIceCandidate(line);
    };
    callbacks.onGatheringDone = [weak] {
      if (auto self = weak.lock()) self->OnIceGatheringDone();
    };
    callbacks.onStateChange = [weak](IceTransport::State state) {
      if (auto self = weak.lock()) self->OnIceState(static_cast<int>(state));
    };
    callbacks.onReceive = [weak](const uint8_t* data, size_t size) {
      if (auto self = weak.lock()) self->OnIceReceive(data, size);
    };
    ice_ = std::make_shared<IceTransport>(config_, std::move(callbacks));
  });
  // Invoke has finished by now, so ice_ is set. The credentials are copied under the lock so that
  // SetLocalDescription can build a description on the caller's thread without going through the
  // event thread.
  std::lock_guard<std::mutex> lock(mutex_);
  localUfrag_ = ice_->LocalUfrag();
  localPwd_ = ice_->LocalPwd();
}

// Queues one application event. The slot is a member pointer, so the handler is looked up when the
// event is delivered, not when it is posted: a handler replaced in between gets the event, and one
// cleared by Close does not.
template <typename F, typename... Args>
void PeerConnectionImpl::Emit(F Callbacks::*slot, Args... args) {
  queue_->Post([self = shared_from_this(), slot, args...] {
    F callback;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      callback = self->callbacks_.*slot;
    }
    // Called after the lock is released, since a handler may call back into this object and mutex_
    // is not recursive.
    if (callback) callback(args...);
  });
}

void PeerConnectionImpl::SetOnLocalDescription(std::function<void(const Description&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The closing_ test keeps Close final: a handler set afterwards would otherwise revive events
  // that Close has just cut off. The other setters follow the same rule.
  if (!closing_) callbacks_.localDescription = std::move(callback);
}
void PeerConnectionImpl::SetOnLocalCandidate(std::function<void(const Candidate&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closing_) callbacks_.localCandidate = std::move(callback);
}
void PeerConnectionImpl::SetOnStateChange(std::function<void(PeerConnectionState)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closing_) callbacks_.state = std::move(callback);
}
void PeerConnectionImpl::SetOnGatheringStateChange(std::function<void(GatheringState)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closing_) callbacks_.gathering = std::move(callback);
}
void PeerConnectionImpl::SetOnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closing_) callbacks_.dataChannel = std::move(callback);
}

// Produces an answer if a remote offer is already stored, otherwise an offer. An answering side
// must therefore call SetRemoteDescription first. A repeated call changes nothing.
void PeerConnectionImpl::SetLocalDescription() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || local_) return;  // one negotiation per connection
    SessionDescription d;
    d.iceUfrag = localUfrag_;
    d.icePwd = localPwd_;
    d.fingerprint = Certificate::Process().Fingerprint();
    d.sctpPort = kSctpPort;
    d.maxMessageSize = config_.maxMessageSize;
    if (remote_ && remote_->type == "offer") {
      d.type = "answer";
      d.mid = remote_->mid;
      d.legacy = remote_->legacy;
      // The answer has to settle the DTLS role: an offer with "active" gets "passive", while
      // "actpass" or "passive" gets "active".
      d.setup = remote_->setup == "active" ? "passive" : "active";
      d.otherMedia = remote_->otherMedia;
    } else {
      d.type = "offer";
      d.setup = "actpass";
    }
    // Stored before the task is posted, because ApplyLocal dereferences local_ without testing it.
    local_ = d;
  }
  EventLoop::Instance().Post([self = shared_from_this()] { self->ApplyLocal(); });
}

void PeerConnectionImpl::ApplyLocal() {
  if (tornDown_) return;
  Description description;
  bool offer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    offer = local_->type == "offer";
    description = Description{local_->type, BuildSessionDescription(*local_, sessionId_)};
  }
  localApplied_ = true;
  // The offering side takes the controlling ICE role, and this is set before gathering starts. The
  // description is also queued first, so the application's local description event is posted ahead
  // of any candidate event.
  ice_->SetControlling(offer);
  Emit(&Callbacks::localDescription, description);
  SetGathering(GatheringState::InProgress);
  ice_->StartGathering();
  // ApplyLocal and ApplyRemote each run at most once, on the same thread, and set their own flag
  // before testing the other's. Whichever comes second starts the connection, so it starts exactly
  // once in either order.
  if (remoteApplied_) BeginConnecting();
}

void PeerConnectionImpl::SetRemoteDescription(const Description& description) {
  // Parsing and the checks below happen on the caller's thread, so errors reach the caller as
  // exceptions and leave the stored state unchanged.
  SessionDescription parsed = ParseSessionDescription(description.sdp, description.type);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) throw std::invalid_argument("the peer connection is closed");
    if (remote_) throw std::invalid_argument("a remote description is already set");
    if (parsed.type == "offer" && local_) throw std::invalid_argument("an offer arrived while our own offer is open");
    if (parsed.type == "answer" && !(local_ && local_->type == "offer")) {
      throw std::invalid_argument("an answer arrived without an offer");
    }
    remote_ = std::move(parsed);
  }
  EventLoop::Instance().Post([self = shared_from_this()] { self->ApplyRemote(); });
}

void PeerConnectionImpl::ApplyRemote() {
  if (tornDown_) return;
  SessionDescription remote;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remote = *remote_;
  }
  // Credentials go in first, then the candidates from the description, then those that arrived
  // ahead of it. In the pending list an empty line stands for the end of candidates.
  ice_->SetRemoteCredentials(remote.iceUfrag, remote.icePwd);
  for (const auto& line : remote.candidates) ice_->AddRemoteCandidate(line);
  for (const auto& line : pendingCandidates_) {
    if (line.empty()) {
      ice_->RemoteGatheringDone();
    } else {
      ice_->AddRemoteCandidate(line);
    }
  }
  pendingCandidates_.clear();
  if (remote.endOfCandidates) ice_->RemoteGatheringDone();
  // Set only after the pending list is flushed. From here on AddRemoteCandidate's tasks go
  // straight to ice_, and they cannot interleave because they run on this same thread.
  remoteApplied_ = true;
  if (localApplied_) BeginConnecting();
}

void PeerConnectionImpl::AddRemoteCandidate(const Candidate& candidate) {
  std::string line = candidate.candidate;
  // Accepts a raw SDP attribute line as well as the bare value: "a=end-of-candidates\r\n" loses
  // its prefix and line ending here and then becomes the empty line that marks the end. An empty
  // input passes through with the same meaning.
  if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line == "end-of-candidates") line.clear();
  if (!line.empty() && !IceTransport::LooksLikeCandidate(line)) {
    throw std::invalid_argument("malformed ICE candidate \"" + candidate.candidate + "\"");
  }
  // Only the syntax could be checked on the caller's thread. Whether libnice can use the candidate
  // is known later, so that failure is logged instead of thrown.
  EventLoop::Instance().Post([self = shared_from_this(), line] {
    if (self->tornDown_) return;
    if (!self->remoteApplied_) {
      self->pendingCandidates_.push_back(line);
    } else if (line.empty()) {
      self->ice_->RemoteGatheringDone();
    } else if (!self->ice_->AddRemoteCandidate(line)) {
      RtcLog(LogSeverity::Warning, "ICE: cannot use remote candidate " + line);
    }
  });
}

// The text is rebuilt on each call, so it includes the candidates gathered so far and, once
// gathering is done, the end mark. Before SetLocalDescription there is nothing to return.
std::optional<Description> PeerConnectionImpl::LocalDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!local_) return std::nullopt;
  return Description{local_->type, BuildSessionDescription(*local_, sessionId_)};
}

// Rebuilt from the parsed form with our own session id, so it need not match the peer's text.
// Candidates passed to AddRemoteCandidate are not added to it.
std::optional<Description> PeerConnectionImpl::RemoteDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!remote_) return std::nullopt;
  return Description{remote_->type, BuildSessionDescription(*remote_, sessionId_)};
}

std::optional<CandidatePair> PeerConnectionImpl::SelectedCandidatePair() const {
  // Needs no mutex_: ice_ is assigned once in Init, and the pair has its own mutex inside
  // IceTransport.
  auto pair = ice_->SelectedPair();
  if (!pair) return std::nullopt;
  return CandidatePair{pair->first, pair->second};
}

PeerConnectionState PeerConnectionImpl::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

GatheringState PeerConnectionImpl::Gathering() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gathering_;
}

// Runs on the event thread once both descriptions are applied. It creates DTLS but does not start
// it; OnIceState does that when ICE connects.
void PeerConnectionImpl::BeginConnecting() {
  bool client = false;
  std::string algorithm;
  std::string fingerprint;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The offer says actpass; the answer picks: active is the DTLS client.
    client = local_->type == "answer" ? local_->setup == "active" : remote_->setup == "passive";
    algorithm = remote_->fingerprintAlgorithm;
    fingerprint = remote_->fingerprint;
  }
  // Kept because NextStreamId derives the parity of our stream ids from the DTLS role.
  dtlsClient_ = client;
  std::weak_ptr<PeerConnectionImpl> weak = weak_from_this();
  DtlsTransport::Callbacks callbacks;
  callbacks.onConnected = [weak] {
    if (auto self = weak.lock()) self->OnDtlsConnected();
  };
  callbacks.onFailed = [weak](const std::string& reason) {
    if (auto self = weak.lock()) {
      // A connection that worked before is reported as Disconnected, one that never came up as
      // Failed. OnIceState makes the same distinction.
      self->Teardown(self->everConnected_ ? PeerConnectionState::Disconnected : PeerConnectionState::Failed,
                     "DTLS failed: " + reason);
    }
  };
  callbacks.onClosed = [weak] {
    if (auto self = weak.lock()) self->Teardown(PeerConnectionState::Closed, "");
  };
  callbacks.onReceive = [weak](const uint8_t* data, size_t size) {
    auto self = weak.lock();
    // sctp_ stays null until OnDtlsConnected has built it, so data arriving before then is
    // dropped.
    if (self && self->sctp_) self->sctp_->Incoming(data, size);
  };
  dtls_ = std::make_shared<DtlsTransport>(ice_, client, algorithm, fingerprint, std::move(callbacks));
  // Replays, in arrival order, what OnIceReceive kept while dtls_ did not exist yet.
  for (const auto& datagram : earlyDatagrams_) dtls_->Incoming(datagram.data(), datagram.size());
  earlyDatagrams_.clear();
  SetState(PeerConnectionState::Connecting);
  // One time limit covers ICE, DTLS and SCTP together; only OnSctpConnected or a teardown cancels
  // it.
  watchdog_ = EventLoop::Instance().AddTimer(static_cast<uint32_t>(config_.connectTimeout.count()), [weak] {
    if (auto self = weak.lock()) {
      // Cleared first, so that Teardown does not try to cancel the timer that is just firing.
      self->watchdog_ = 0;
      if (!self->everConnected_) self->Teardown(PeerConnectionState::Failed, "no connection within the time limit");
    }
    return false;
  });
}

void PeerConnectionImpl::OnIceCandidate(const std::string& line) {
  std::string mid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // local_ is always set here, because gathering starts only in ApplyLocal. Storing the line
    // makes it part of what LocalDescription returns later.
    local_->candidates.push_back(line);
    mid = local_->mid;
  }
  Emit(&Callbacks::localCandidate, Candidate{line, mid});
}

void PeerConnectionImpl::OnIceGatheringDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (local_) local_->endOfCandidates = true;
  }
  SetGathering(GatheringState::Complete);
}

void PeerConnectionImpl::OnIceState(int value) {
  const auto state = static_cast<IceTransport::State>(value);
  // ICE may report Connected more than once, for instance after a pair change; dtlsStarted_ keeps
  // the handshake from being started again.
  if (state == IceTransport::State::Connected && dtls_ && !dtlsStarted_) {
    dtlsStarted_ = true;
    dtls_->Start();
  } else if (state == IceTransport::State::Failed) {
    // libnice has no transient state: a pair lost after it worked means consent was lost.
    Teardown(everConnected_ ? PeerConnectionState::Disconnected : PeerConnectionState::Failed, "ICE failed");
  }
}

void PeerConnectionImpl::OnIceReceive(const uint8_t* data, size_t size) {
  if (!IsDtls(data, size)) return;
  if (dtls_) {
    dtls_->Incoming(data, size);
  } else if (earlyDatagrams_.size() < kMaxEarlyDatagrams) {
    // The peer's handshake can arrive before our side has both descriptions. At most 64 datagrams
    // are held to bound memory; DTLS retransmits lost handshake messages, so dropping the rest
    // only costs time.
    earlyDatagrams_.emplace_back(data, data + size);
  }
}

void PeerConnectionImpl::OnDtlsConnected() {
  uint16_t remotePort = kSctpPort;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remotePort = remote_->sctpPort;
  }
  std::weak_ptr<PeerConnectionImpl> weak = weak_from_this();
  SctpTransport::Callbacks callbacks;
  callbacks.onConnected = [weak] {
    if (auto self = weak.lock()) self->OnSctpConnected();
  };
  callbacks.onClosed = [weak] {
    // An abort or shutdown from the peer is a close, not a failure.
    if (auto self = weak.lock()) self->Teardown(PeerConnectionState::Closed, "");
  };
  callbacks.onMessage = [weak](uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& data) {
    if (auto self = weak.lock()) self->OnSctpMessage(stream, ppid, std::move(data));
  };
  callbacks.onIncomingReset = [weak](uint16_t stream) {
    if (auto self = weak.lock()) self->OnIncomingReset(stream);
  };
  callbacks.onBufferedAmount = [weak](uint16_t stream, size_t amount) {
    if (auto self = weak.lock()) self->OnBufferedAmount(stream, amount);
  };
  sctp_ = std::make_shared<SctpTransport>(dtls_, kSctpPort, remotePort, config_.maxMessageSize,
                                          ReceiveWindow(ice_->ReceiveBufferBytes()), config_.acknowledgeAtOnce,
                                          std::move(callbacks));
  sctp_->Start();
}

void PeerConnectionImpl::OnSctpConnected() {
  // From here on CreateDataChannel's tasks open channels directly instead of queueing them.
  everConnected_ = true;
  if (watchdog_ != 0) EventLoop::Instance().CancelTimer(watchdog_);
  watchdog_ = 0;
  SetState(PeerConnectionState::Connected);
  std::vector<std::shared_ptr<DataChannelImpl>> pending;
  // The list is emptied before the loop, so nothing done while opening a channel can alter the
  // sequence being walked.
  pending.swap(pendingChannels_);
  for (const auto& channel : pending) OpenChannel(channel);
}

size_t PeerConnectionImpl::SendLimit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 from the peer means it sets no limit; we still keep to our own.
  const size_t remote = remote_ ? remote_->maxMessageSize : 65536;
  // A peer limit of 262144 is returned as it is; a limit of 0 yields our configured size, so
  // channels never receive 0 as their limit.
  return remote == 0 ? config_.maxMessageSize : remote;
}

uint16_t PeerConnectionImpl::NextStreamId() {
  // The DTLS client takes even streams, the server odd ones, so both sides can open at once.
  for (uint16_t id = dtlsClient_ ? 0 : 1; id < 1024; id = static_cast<uint16_t>(id + 2)) {
    if (channels_.find(id) == channels_.end()) return id;
  }
  return 0xFFFF;
}

void PeerConnectionImpl::OpenChannel(const std::shared_ptr<DataChannelImpl>& channel) {
  if (channel->GetState() != DataChannelImpl::State::Connecting) return;
  const uint16_t stream = NextStreamId();
  if (stream == 0xFFFF) {
    RtcLog(LogSeverity::Error, "Data channel \"" + channel->Label() + "\": no stream left");
    channel->Closed();
    return;
  }
  // Registered before the OPEN message is sent, so the peer's ACK finds the channel by its stream
  // id. OnControlMessage or OnSctpMessage then marks it open.
  channels_[stream] = channel;
  channel->Attach(stream, sctp_, SendLimit());
  const std::vector<uint8_t> open = EncodeDcepOpen(channel->OpenMessage());
  sctp_->Send(stream, kPpidControl, open.data(), open.size(), SctpReliability{});
}

void PeerConnectionImpl::OnSctpMessage(uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& data) {
  if (ppid == kPpidControl) {
    OnControlMessage(stream, data);
    return;
  }
  auto it = channels_.find(stream);
  // Messages for a stream without a channel, such as one already reset, are dropped.
  if (it == channels_.end()) return;
  // Data before our ACK arrived means the peer has the channel open: the ACK is implied.
  it->second->Opened();
  // Opened precedes this for every message, not just the first, so it must stay harmless when
  // repeated.
  it->second->Received(ppid, std::move(data));
}

void PeerConnectionImpl::OnControlMessage(uint16_t stream, const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  if (data[0] == kDcepAck) {
    auto it = channels_.find(stream);
    if (it != channels_.end()) it->second->Opened();
    return;
  }
  const std::optional<DcepOpen> open = ParseDcepOpen(data.data(), data.size());
  // A malformed OPEN, or one for a stream already in use, is ignored without an ACK, so an
  // existing channel is never replaced.
  if (!open || channels_.count(stream) != 0) return;
  DataChannelInit init;
  init.ordered = (open->channelType & kChannelUnorderedBit) == 0;
  init.protocol = open->protocol;
  // The type byte combines an ordering bit with a reliability kind. In DCEP, 0x81 is unordered
  // with a retransmission limit: the bit makes ordered false, and the remaining 0x01 selects
  // maxRetransmits.
  const uint8_t kind = open->channelType & static_cast<uint8_t>(~kChannelUnorderedBit);
  // The wire field has 32 bits and maxRetransmits 16, so 70000 becomes 65535 instead of wrapping
  // to 4464.
  if (kind == kChannelRetransmits) init.maxRetransmits = static_cast<uint16_t>(std::min<uint32_t>(open->reliability, 0xFFFF));
  if (kind == kChannelLifetime) init.maxPacketLifeTime = std::chrono::milliseconds(open->reliability);
  auto channel = std::make_shared<DataChannelImpl>(open->label, init, queue_, weak_from_this());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the insertion. Close sets closing_ and takes the list in one
    // locked step, so a channel is either in the list Close clears or not announced at all.
    if (closing_) return;
    everyChannel_.push_back(channel);
  }
  channels_[stream] = channel;
  channel->Attach(stream, sctp_, SendLimit());
  const uint8_t ack = kDcepAck;
  sctp_->Send(stream, kPpidControl, &ack, 1, SctpReliability{});
  // The channel is queued for the application before it is marked open, so the dataChannel event
  // is posted ahead of anything Opened leads to.
  Emit(&Callbacks::dataChannel, channel->Facade());
  channel->Opened();
}

void PeerConnectionImpl::OnIncomingReset(uint16_t stream) {
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  // This copy keeps the channel alive after the map entry is erased.
  std::shared_ptr<DataChannelImpl> channel = it->second;
  channels_.erase(it);
  // Closing means we reset first and this is the peer's reply. In any other state the peer began,
  // and our direction still has to be reset.
  if (channel->GetState() != DataChannelImpl::State::Closing) sctp_->ResetStream(stream);  // close our side too
  channel->Closed();
}

void PeerConnectionImpl::OnBufferedAmount(uint16_t stream, size_t amount) {
  auto it = channels_.find(stream);
  if (it != channels_.end()) it->second->BufferedAmountChanged(amount);
}

std::shared_ptr<DataChannel> PeerConnectionImpl::CreateDataChannel(const std::string& label, const DataChannelInit& init) {
  if (init.maxRetransmits && init.maxPacketLifeTime) {
    throw std::invalid_argument("a data channel takes a retransmission limit or a lifetime, not both");
  }
  // DCEP carries both lengths in 16-bit fields.
  if (label.size() > 0xFFFF || init.protocol.size() > 0xFFFF) throw std::invalid_argument("label or protocol too long");
  auto channel = std::make_shared<DataChannelImpl>(label, init, queue_, weak_from_this());
  auto facade = channel->Facade();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    everyChannel_.push_back(channel);
  }
  // The returned facade exists before any stream does. The choice between opening, waiting and
  // closing is made on the event thread, where the connection state cannot change halfway.
  EventLoop::Instance().Post([self = shared_from_this(), channel] {
    if (self->tornDown_) {
      channel->Closed();
    } else if (self->everConnected_ && self->sctp_) {
      self->OpenChannel(channel);
    } else {
      self->pendingChannels_.push_back(channel);
    }
  });
  return facade;
}

void PeerConnectionImpl::CloseChannel(std::shared_ptr<DataChannelImpl> channel) {
  EventLoop::Instance().Post([self = shared_from_this(), channel] {
    const std::optional<uint16_t> stream = channel->StreamId();
    auto it = stream ? self->channels_.find(*stream) : self->channels_.end();
    // The identity test matters because a stream id can be reused: a late close of an old channel
    // must not reset the new one on the same stream. Such a channel, or one closed after teardown,
    // also ends in this branch.
    if (it == self->channels_.end() || it->second != channel || !self->sctp_) {
      std::erase(self->pendingChannels_, channel);
      channel->Closed();  // never opened
      return;
    }
    // The peer answers our reset with its own; OnIncomingReset then reports the close.
    channel->MarkClosing();
    // The channel is marked as closing before this, so OnIncomingReset recognises the peer's reply
    // and does not reset the stream a second time.
    self->sctp_->ResetStream(*stream);
  });
}

// Blocks until the transports are stopped; further calls return at once. The handlers are cleared
// first, so the final Closed state shows in State() but reaches no state handler.
void PeerConnectionImpl::Close() {
  std::vector<std::weak_ptr<DataChannelImpl>> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    closing_ = true;
    // No handler starts once Close has returned (one already running may finish).
    callbacks_ = Callbacks();
    channels.swap(everyChannel_);
  }
  for (const auto& weak : channels) {
    if (auto channel = weak.lock()) channel->ClearCallbacks();
  }
  // Done before returning, so a process that closes and exits still tells the peer. The event
  // thread never waits for any other thread, so waiting for it here cannot deadlock.
  EventLoop::Instance().Invoke([self = shared_from_this()] { self->Teardown(PeerConnectionState::Closed, ""); });
}

void PeerConnectionImpl::Teardown(PeerConnectionState finalState, const std::string& reason) {
  if (tornDown_) return;
  // Set before anything is stopped, so a callback raised by the steps below returns at the first
  // line. The first caller therefore decides the final state and the reason.
  tornDown_ = true;
  if (!reason.empty()) RtcLog(LogSeverity::Warning, "Peer connection: " + reason);
  if (watchdog_ != 0) EventLoop::Instance().CancelTimer(watchdog_);
  watchdog_ = 0;
  const bool failed = finalState != PeerConnectionState::Closed;
  for (auto& [stream, channel] : channels_) {
    // On a failure each channel gets the reason before its close; an orderly close skips this.
    if (failed) channel->Failed(reason);
    channel->Closed();
  }
  for (auto& channel : pendingChannels_) {
    if (failed) channel->Failed(reason);
    channel->Closed();
  }
  channels_.clear();
  pendingChannels_.clear();
  // Stopped from the top down, so each layer can still send its closing message through the one
  // beneath it.
  if (sctp_) sctp_->Stop();
  if (dtls_) dtls_->Stop();
  ice_->Stop();
  SetState(finalState);
}

void PeerConnectionImpl::SetState(PeerConnectionState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closed is final, and repeating the current state raises no event.
    if (state_ == state || state_ == PeerConnectionState::Closed) return;
    state_ = state;
  }
  // Emitted after unlocking. The stored state changes before the handler runs, so State() can
  // already be ahead of the event being delivered.
  Emit(&Callbacks::state, state);
}

void PeerConnectionImpl::SetGathering(GatheringState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gathering_ == state) return;
    gathering_ = state;
  }
  Emit(&Callbacks::gathering, state);
}

}  // namespace quennix::rtc::impl
