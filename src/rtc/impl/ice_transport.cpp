/*
 * Finds a network path to the peer with libnice and carries datagrams over it, using one stream
 * with a single component. The constructor sets up the agent on the event loop's context, so its
 * signals and received data arrive on the event thread. StartGathering looks up server names on a
 * separate thread and returns to the event thread for Gather. Local candidates go out through
 * callbacks as they are found, and the peer's come in through AddRemoteCandidate. Stop cuts the
 * agent off from this object; the destructor then closes the agent asynchronously.
 */
#include "rtc/impl/ice_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "rtc/event_loop.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc::impl {
namespace {

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

// Sixteen bytes hold the larger of the two forms, an IPv6 address.
bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Blocking lookup; runs on a short-lived thread of its own, never on the event thread.
std::string Resolve(const std::string& host) {
  // An address is returned unchanged, without a lookup. An empty result tells StartGathering that
  // the name could not be resolved.
  if (IsIpLiteral(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
  std::string text;
  // Takes the first address that converts to text, in the order getaddrinfo prefers.
  for (addrinfo* ai = result; ai != nullptr && text.empty(); ai = ai->ai_next) {
    char buffer[INET6_ADDRSTRLEN] = {};
    const void* addr = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if (inet_ntop(ai->ai_family, addr, buffer, sizeof buffer) != nullptr) text = buffer;
  }
  freeaddrinfo(result);
  return text;
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  // The whole 127/8 block counts. A host name, even "localhost", does not, because only literal
  // addresses are parsed.
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

// Sockets bound to loopback addresses only cannot reach any other server: such servers are left
// alone, not even looked up, so nothing leaves the machine.
bool OnlyLoopback(const std::vector<std::string>& bindAddresses) {
  // An empty list means no restriction to particular addresses, so it must not count as loopback
  // only.
  if (bindAddresses.empty()) return false;
  for (const auto& a : bindAddresses) {
    if (!IsLoopback(a)) return false;
  }
  return true;
}

void SetBuffer(int fd, int forceOption, int option) {
  const int size = kSocketBufferBytes;
  // The force option can exceed the system's limit but needs a privilege; without it the plain
  // option is tried, which the kernel caps at that limit.
  if (setsockopt(fd, SOL_SOCKET, forceOption, &size, sizeof size) != 0) setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
}

}  // namespace

// What the lookup thread hands to the event thread; host names here have been replaced by IP
// addresses.
struct IceTransport::ResolvedServers {
  std::optional<IceServer> stun;
  std::vector<IceServer> turn;
};

IceTransport::IceTransport(const Configuration& config, Callbacks callbacks)
    : config_(config), callbacks_(std::move(callbacks)), alive_(std::make_shared<std::atomic<bool>>(true)) {
  // Trickle mode reports candidates one by one instead of waiting for the full set. Consent
  // freshness keeps checking that the peer still agrees to receive, so a dead path is noticed.
  agent_ = nice_agent_new_full(EventLoop::Instance().Context(), NICE_COMPATIBILITY_RFC5245,
                               static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
  // No UPnP (it would multicast discovery packets), no ICE-TCP.
  g_object_set(agent_, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "controlling-mode", TRUE, nullptr);
  // Only relayed candidates are used, so the peer never sees a direct address.
  if (config_.iceTransportPolicy == TransportPolicy::Relay) g_object_set(agent_, "force-relay", TRUE, nullptr);
  for (const auto& address : config_.bindAddresses) {
    NiceAddress a;
    nice_address_init(&a);
    if (nice_address_set_from_string(&a, address.c_str())) {
      nice_agent_add_local_address(agent_, &a);
    } else {
      RtcLog(LogSeverity::Warning, "ICE: ignoring bind address " + address);
    }
  }
  stream_ = nice_agent_add_stream(agent_, 1);
  nice_agent_set_stream_name(agent_, stream_, "application");
  // With both bounds zero the choice of port is left open.
  if (config_.portRangeBegin != 0 || config_.portRangeEnd != 0) {
    nice_agent_set_port_range(agent_, stream_, 1, config_.portRangeBegin, config_.portRangeEnd);
  }
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  // The credentials exist as soon as the stream does, before gathering. The agent returns
  // allocated strings, so they are copied and freed.
  nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
  ufrag_ = ufrag != nullptr ? ufrag : "";
  pwd_ = pwd != nullptr ? pwd : "";
  g_free(ufrag);
  g_free(pwd);
  // Connected before gathering can start, so no candidate is missed. The handlers receive a bare
  // this, which is why Stop must disconnect them.
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(OnCandidateSignal), this);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(OnGatheringDoneSignal), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(OnStateSignal), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(OnPairSignal), this);
  nice_agent_attach_recv(agent_, stream_, 1, EventLoop::Instance().Context(),
                         reinterpret_cast<NiceAgentRecvFunc>(OnReceive), this);
}

IceTransport::~IceTransport() {
  *alive_ = false;
  // The posted task may run after this object is gone, so it captures the agent pointer and not
  // this. The agent's last reference is dropped in the completion callback because it must live
  // until closing ends.
  NiceAgent* agent = agent_;
  // The agent's sources live on the event thread; close it there (ending TURN allocations
  // properly) and drop it once closed.
  EventLoop::Instance().Post([agent] {
    nice_agent_close_async(
        agent, [](GObject* source, GAsyncResult*, gpointer) { g_object_unref(source); }, nullptr);
  });
}

void IceTransport::SetControlling(bool controlling) {
  g_object_set(agent_, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
}

// Chooses the servers here, resolves them on a separate thread because getaddrinfo can block for
// seconds, then posts Gather to the event thread.
void IceTransport::StartGathering() {
  std::vector<IceServer> servers;
  std::string unusedStun;
  bool haveStun = false;
  const bool loopbackOnly = OnlyLoopback(config_.bindAddresses);
  for (const auto& server : config_.iceServers) {
    if (loopbackOnly && !IsLoopback(server.hostname)) continue;
    // With STUN servers A and B and TURN servers C and D, the list becomes A, C, D, and B is only
    // named in the log.
    if (server.type == IceServer::Type::Stun && haveStun) {  // libnice takes one STUN server
      unusedStun += (unusedStun.empty() ? "" : ", ") + server.hostname + ":" + std::to_string(server.port);
      continue;
    }
    haveStun = haveStun || server.type == IceServer::Type::Stun;
    servers.push_back(server);
  }
  // The notice appears once per process, not once per connection.
  static std::atomic<bool> unusedLogged{false};
  if (!unusedStun.empty() && !unusedLogged.exchange(true)) {
    RtcLog(LogSeverity::Info, "ICE: one STUN server is used; unused: " + unusedStun);
  }
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // Detached, so the lookup may outlast the transport. The thread works on its own copies and
  // merely passes this along; it is used on the event thread once the flag shows that the
  // transport is neither stopped nor destroyed.
  std::thread([this, servers, alive] {
    auto resolved = std::make_shared<ResolvedServers>();
    for (const auto& server : servers) {
      const std::string ip = Resolve(server.hostname);
      if (ip.empty()) {
        RtcLog(LogSeverity::Warning, "ICE: cannot resolve server " + server.hostname);
        // One unresolved name does not hold up the rest; gathering goes ahead even with no server
        // left, using local addresses.
        continue;
      }
      IceServer copy = server;
      copy.hostname = ip;
      if (server.type == IceServer::Type::Stun) {
        resolved->stun = copy;
      } else {
        resolved->turn.push_back(copy);
      }
    }
    EventLoop::Instance().Post([this, resolved, alive] {
      auto flag = alive.lock();
      if (flag && *flag) Gather(*resolved);
    });
  }).detach();
}

void IceTransport::Gather(const ResolvedServers& servers) {
  if (stopped_) return;
  if (servers.stun) {
    g_object_set(agent_, "stun-server", servers.stun->hostname.c_str(), "stun-server-port", unsigned{servers.stun->port},
                 nullptr);
  }
  for (const auto& turn : servers.turn) {
    // Each call adds a relay to the component, so all resolved TURN servers are in use together.
    nice_agent_set_relay_info(agent_, stream_, 1, turn.hostname.c_str(), turn.port, turn.username.c_str(),
                              turn.password.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  }
  if (!nice_agent_gather_candidates(agent_, stream_)) {
    RtcLog(LogSeverity::Error, "ICE: gathering could not start");
    // Reported as finished so that whoever waits for the end of gathering is not left waiting.
    if (callbacks_.onGatheringDone) callbacks_.onGatheringDone();
  }
}

void IceTransport::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd) {
  nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
}

// A check of shape alone that needs no agent: of the eight space-separated fields after
// "candidate:", the seventh must be "typ" and the eighth present. Numbers and addresses are left
// to the libnice parser in AddRemoteCandidate.
bool IceTransport::LooksLikeCandidate(const std::string& line) {
  std::string text = line.compare(0, 2, "a=") == 0 ? line.substr(2) : line;
  if (text.compare(0, 10, "candidate:") != 0) return false;
  std::istringstream in(text.substr(10));
  std::string foundation, component, transport, priority, address, port, typ, type;
  in >> foundation >> component >> transport >> priority >> address >> port >> typ >> type;
  return !type.empty() && typ == "typ";
}

bool IceTransport::AddRemoteCandidate(const std::string& line) {
  if (stopped_) return false;
  // The libnice parser expects the "a=" prefix, so it is added when the line lacks it.
  const std::string sdp = line.compare(0, 2, "a=") == 0 ? line : "a=" + line;
  NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_, sdp.c_str());
  if (candidate == nullptr) return false;
  if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP || candidate->component_id != 1) {
    nice_candidate_free(candidate);
    return true;  // well-formed, just nothing this transport uses (TCP, RTCP)
  }
  GSList* list = g_slist_append(nullptr, candidate);
  const int added = nice_agent_set_remote_candidates(agent_, stream_, 1, list);
  // The agent keeps its own copy, so the list and the candidate are freed here.
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  // Zero candidates added still counts as accepted; a negative result is the failure.
  return added >= 0;
}

void IceTransport::RemoteGatheringDone() {
  if (!stopped_) nice_agent_peer_candidate_gathering_done(agent_, stream_);
}

bool IceTransport::Send(const uint8_t* data, size_t size) {
  return nice_agent_send(agent_, stream_, 1, static_cast<guint>(size), reinterpret_cast<const gchar*>(data)) >= 0;
}

std::optional<std::pair<std::string, std::string>> IceTransport::SelectedPair() const {
  // The pair is written on the event thread while other threads may ask for it.
  std::lock_guard<std::mutex> lock(pairMutex_);
  return selected_;
}

// Disconnects the signals and the receive function before clearing the callbacks, so the agent,
// which lives on until the destructor closes it, no longer calls into this object. Repeated calls
// return at once.
void IceTransport::Stop() {
  if (stopped_) return;
  stopped_ = true;
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(agent_, this);
  // A null function detaches the receiver attached in the constructor.
  nice_agent_attach_recv(agent_, stream_, 1, EventLoop::Instance().Context(), nullptr, nullptr);
  // The stream is not removed here: removing it while candidate gathering is still under way
  // crashes inside libnice. Closing the agent (the destructor) ends gathering and the stream.
  callbacks_ = Callbacks();
}

std::string IceTransport::CandidateLine(void* candidate) const {
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent_, static_cast<NiceCandidate*>(candidate));
  std::string line = sdp != nullptr ? sdp : "";
  g_free(sdp);
  // Callers get the bare "candidate:..." form, without the SDP attribute prefix.
  if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
  return line;
}

// Folds libnice's component states into the transport's own and reports only real changes:
// CONNECTED followed by READY gives one notification.
void IceTransport::OnComponentState(unsigned state) {
  State next = state_;
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
      // Only a new transport moves to Checking, so a later CONNECTING does not take a connected
      // one back.
      if (state_ == State::New) next = State::Checking;
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      next = State::Connected;
      break;
    case NICE_COMPONENT_STATE_FAILED:
      next = State::Failed;
      break;
    default:
      break;
  }
  if (next == state_) return;
  // Stored before the callback, so a handler that asks for the state sees the new one.
  state_ = next;
  if (next == State::Connected) RaiseSocketBuffers();
  if (callbacks_.onStateChange) callbacks_.onStateChange(next);
}

void IceTransport::OnSelectedPair(void* local, void* remote) {
  {
    std::lock_guard<std::mutex> lock(pairMutex_);
    selected_ = std::make_pair(CandidateLine(local), CandidateLine(remote));
  }
  // A new pair may use a different socket, whose buffers are still at their defaults. This runs
  // after the pair lock is released.
  RaiseSocketBuffers();
}

// libnice's default UDP buffers (~208 KB) drop bursts, which collapses SCTP's congestion window.
void IceTransport::RaiseSocketBuffers() {
  GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, 1);
  // Null when no pair has been selected yet.
  if (socket == nullptr) return;
  const int fd = g_socket_get_fd(socket);
  SetBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
  SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
  int actual = 0;
  socklen_t length = sizeof actual;
  // Read back because the kernel may grant a different size from the one requested.
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &length) == 0) receiveBuffer_ = actual;
  g_object_unref(socket);
}

// These static functions match libnice's C signatures; self is the pointer registered in the
// constructor.
void IceTransport::OnCandidateSignal(NiceAgent*, void* candidate, void* self) {
  auto* t = static_cast<IceTransport*>(self);
  if (t->callbacks_.onCandidate) t->callbacks_.onCandidate(t->CandidateLine(candidate));
}

void IceTransport::OnGatheringDoneSignal(NiceAgent*, unsigned, void* self) {
  auto* t = static_cast<IceTransport*>(self);
  if (t->callbacks_.onGatheringDone) t->callbacks_.onGatheringDone();
}

void IceTransport::OnStateSignal(NiceAgent*, unsigned, unsigned, unsigned state, void* self) {
  static_cast<IceTransport*>(self)->OnComponentState(state);
}

void IceTransport::OnPairSignal(NiceAgent*, unsigned, unsigned, void* local, void* remote, void* self) {
  static_cast<IceTransport*>(self)->OnSelectedPair(local, remote);
}

// Passes the agent's buffer on in place, without a copy.
void IceTransport::OnReceive(NiceAgent*, unsigned, unsigned, unsigned size, char* data, void* self) {
  auto* t = static_cast<IceTransport*>(self);
  if (t->callbacks_.onReceive) t->callbacks_.onReceive(reinterpret_cast<const uint8_t*>(data), size);
}

}  // namespace quennix::rtc::impl
