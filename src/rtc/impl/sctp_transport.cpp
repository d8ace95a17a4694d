/*
 * Runs one SCTP association through usrsctp on top of a DTLS transport. Packets from the peer
 * enter at Incoming, which feeds usrsctp and then collects messages and notifications in ReadAll;
 * packets that usrsctp builds leave through Outgoing. usrsctp's upcalls arrive while it is still
 * running, so they only mark or post work for ReadAll and Flush. Send writes straight to usrsctp
 * while nothing waits and otherwise queues per stream under sendMutex_, and Flush drains those
 * queues in turn. Start must run before traffic can flow, and Stop closes the socket while the
 * cookie is still registered, so that the last packet finds its way out.
 */
#include "rtc/impl/sctp_transport.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "rtc/event_loop.h"
#include "rtc/impl/dtls_transport.h"
#include "rtc/impl/process_context.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc::impl {
namespace {

// Asked for in both directions in ApplySocketOptions, so stream ids run from 0 to 1023 at most.
constexpr uint16_t kStreams = 1024;
// Large enough that a 1200-byte message goes in one packet; with DTLS, UDP, IP and a TURN
// envelope the datagram still stays well inside a 1500-byte path.
constexpr uint32_t kPathMtu = 1300;
// Messages above this go in pieces, so none needs more of the send buffer than the smallest
// configurable one holds.
constexpr size_t kPiece = 8 * 1024;

// Whether a plain SCTP packet holds a chunk of one of the given types (walks the chunk headers).
bool HasChunk(const uint8_t* packet, size_t size, std::initializer_list<uint8_t> types) {
  constexpr size_t kCommonHeader = 12;
  // A chunk starts with one byte of type, one of flags and two of length, so four bytes must be
  // left before any of them is read.
  for (size_t at = kCommonHeader; at + 4 <= size;) {
    if (std::find(types.begin(), types.end(), packet[at]) != types.end()) return true;
    const size_t length = size_t{packet[at + 2]} << 8 | packet[at + 3];
    // The length counts the chunk's own four header bytes. A smaller value is malformed, and zero
    // would keep the walk on the same spot for ever.
    if (length < 4) return false;
    // Chunks are padded to a multiple of four and the length leaves the padding out: a length of
    // 17 moves on by 20.
    at += (length + 3) & ~size_t{3};
  }
  return false;
}

// DATA and I-DATA make us owe an acknowledgement (Incoming); SACK and NR-SACK settle it
// (Outgoing).
constexpr uint8_t kDataChunk = 0, kSackChunk = 3, kNrSackChunk = 16, kIDataChunk = 64;

// The option's size is taken from T, so the value must have exactly the type usrsctp expects, such
// as int{1} rather than a bool.
template <typename T>
bool SetOption(struct socket* sock, int level, int name, const T& value) {
  return usrsctp_setsockopt(sock, level, name, &value, sizeof value) == 0;
}

}  // namespace

// Only stores its arguments. The socket waits for Start because registering needs weak_from_this,
// which yields nothing until a shared_ptr owns the object. A record longer than the 64 KiB read
// buffer arrives in several reads, which ReadAll joins.
SctpTransport::SctpTransport(std::shared_ptr<DtlsTransport> lower, uint16_t localPort, uint16_t remotePort,
                             size_t maxMessageSize, int receiveWindow, bool ackAtOnce, Callbacks callbacks)
    : lower_(std::move(lower)),
      localPort_(localPort),
      remotePort_(remotePort),
      maxMessageSize_(maxMessageSize),
      receiveWindow_(receiveWindow),
      ackAtOnce_(ackAtOnce),
      callbacks_(std::move(callbacks)),
      readBuffer_(64 * 1024) {}

SctpTransport::~SctpTransport() {
  // Cookies count up from 1, so zero means that Start never registered or that Stop has already
  // removed the entry.
  if (cookie_ != 0) ProcessContext::Instance().Unregister(cookie_);
}

void SctpTransport::Start() {
  // Must come first: it initialises usrsctp, on which every later call here depends, and starts
  // the timer that drives it.
  ProcessContext::Instance().EnsureSctp();
  ProcessContext::Instance().BeforeSctpActivity();
  // usrsctp gets this number in place of a pointer. A callback that comes after the object is gone
  // then finds nothing in the table instead of touching freed memory.
  cookie_ = ProcessContext::Instance().Register(weak_from_this());
  void* address = reinterpret_cast<void*>(cookie_);
  usrsctp_register_address(address);
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  // sock_ stays null after this, which the other methods take as a sign that there is nothing to
  // do.
  if (sock_ == nullptr) {
    RtcLog(LogSeverity::Error, "SCTP: cannot create socket: " + std::string(std::strerror(errno)));
    if (callbacks_.onClosed) callbacks_.onClosed();
    return;
  }
  usrsctp_set_upcall(sock_, OnUpcall, address);
  // Connecting, sending and reading then return at once with EINPROGRESS or EWOULDBLOCK instead of
  // stalling the calling thread.
  usrsctp_set_non_blocking(sock_, 1);
  // Has to precede the connect: the stream counts travel in the INIT packet, and options set for
  // SCTP_FUTURE_ASSOC reach only associations created afterwards.
  ApplySocketOptions();
  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(localPort_);
  local.sconn_addr = address;
  if (usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    RtcLog(LogSeverity::Error, "SCTP: bind failed: " + std::string(std::strerror(errno)));
  }
  // The address is the same cookie on both sides, since it names the association and not a host;
  // only the port differs.
  sockaddr_conn remote = local;
  remote.sconn_port = htons(remotePort_);
  // EINPROGRESS is the normal answer of a non-blocking socket. The outcome arrives later as an
  // SCTP_ASSOC_CHANGE notification.
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    RtcLog(LogSeverity::Error, "SCTP: connect failed: " + std::string(std::strerror(errno)));
  }
}

void SctpTransport::ApplySocketOptions() {
  linger lingerOption{1, 0};  // closing aborts at once: the peer reads it as a clean close
  SetOption(sock_, SOL_SOCKET, SO_LINGER, lingerOption);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_FUTURE_ASSOC;
  // Lets outgoing streams be reset, which RequestResets relies on.
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  SetOption(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);
  // Attaches the stream id and ppid to each received message; ReadAll takes both from there.
  SetOption(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, int{1});
  SetOption(sock_, IPPROTO_SCTP, SCTP_NODELAY, int{1});
  // A message ends only where SCTP_EOR is passed, which lets SendPiecesLocked spread one message
  // over several calls.
  SetOption(sock_, IPPROTO_SCTP, SCTP_EXPLICIT_EOR, int{1});
  // Only subscribed events are delivered. They come through the same reads as messages, and
  // HandleNotification has a case for each of these four.
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_RESET_EVENT, SCTP_SHUTDOWN_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_FUTURE_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    SetOption(sock_, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  SetOption(sock_, IPPROTO_SCTP, SCTP_INITMSG, init);
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  // Path MTU discovery is switched off so that the fixed size below stays in force.
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = kPathMtu;
  SetOption(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);
  // Without this the association keeps the process-wide delay that ProcessContext has set.
  if (ackAtOnce_) {
    sctp_sack_info sack{};
    sack.sack_assoc_id = SCTP_FUTURE_ASSOC;
    sack.sack_freq = 1;  // a SACK for every packet with data, sent while the packet is read
    SetOption(sock_, IPPROTO_SCTP, SCTP_DELAYED_SACK, sack);
  }
  const SctpSettings settings = ProcessContext::Instance().Sctp();
  if (settings.sendBufferSize) SetOption(sock_, SOL_SOCKET, SO_SNDBUF, static_cast<int>(*settings.sendBufferSize));
  SetOption(sock_, SOL_SOCKET, SO_RCVBUF, receiveWindow_);
}

void SctpTransport::Incoming(const uint8_t* data, size_t size) {
  if (stopped_ || sock_ == nullptr) return;
  std::shared_ptr<SctpTransport> self = shared_from_this();  // a handler may drop the connection
  ProcessContext::Instance().BeforeSctpActivity();
  // Set before usrsctp reads the packet: a SACK it sends at once clears it again.
  if (HasChunk(data, size, {kDataChunk, kIDataChunk}) && !sackOwed_.exchange(true)) {
    // Only the first data packet since the last SACK sets the time. Later ones leave it alone,
    // because the delay runs from the oldest data not yet acknowledged.
    sackOwedSince_ = std::chrono::steady_clock::now();
  }
  // While this is set, an upcall on the event thread leaves a mark in readAfterInput_ instead of
  // posting a task.
  inInput_ = true;
  usrsctp_conninput(reinterpret_cast<void*>(cookie_), data, size, 0);
  inInput_ = false;
  // Read at once, outside usrsctp, rather than on a later turn of the event loop.
  if (std::exchange(readAfterInput_, false)) ReadAll();
}

// Called from within usrsctp, whether it is handling input, a send, a timer or the close. Stop and
// the send path hold sendMutex_ at that point, so this must not take it.
void SctpTransport::Outgoing(const uint8_t* data, size_t size) {
  if (HasChunk(data, size, {kSackChunk, kNrSackChunk})) sackOwed_ = false;
  lower_->Send(data, size);
}

// Chooses the pace of the process-wide timer for this association: Fast while setting up or moving
// bulk data, Watch while an acknowledgement is awaited or owed, Idle otherwise. ProcessContext
// merges the answers of all associations.
SctpTimer::Demand SctpTransport::TimerDemand() const {
  using Need = SctpTimer::Need;
  // An empty demand is Idle, so a closed association does not keep the timer busy.
  if (stopped_ || sock_ == nullptr || closedReported_) return {};
  if (!connected_) return {Need::Fast, 0};  // setting up: INIT and COOKIE timers
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (queuedMessages_ > 0) return {Need::Fast, 0};  // usrsctp's buffer is full: traffic
  }
  sctp_status status{};
  socklen_t length = sizeof status;
  // With the state unknown, the fastest pace is the one that cannot make a timer late.
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_STATUS, &status, &length) != 0) return {Need::Fast, 0};
  if (status.sstat_penddata > 0) return {Need::Fast, 0};  // held back by the congestion window
  SctpTimer::Demand demand;
  // With a retransmission timeout of 400 ms, PeriodMs turns this into a tick every 100 ms.
  if (status.sstat_unackdata > 0) demand = {Need::Watch, status.sstat_primary.spinfo_rto, 0};
  if (sackOwed_) {
    // Our delayed SACK goes out when its timer runs, a known time after the data came.
    const auto due = sackOwedSince_ + std::chrono::milliseconds(ProcessContext::Instance().DelayedSackMs()) -
                     std::chrono::steady_clock::now();
    demand.need = Need::Watch;
    // The extra millisecond puts the tick just after the deadline: data that came 5 ms ago with a
    // 20 ms delay gives 16. An overdue SACK gives 1, because 0 would mean that no due time is
    // known.
    demand.dueMs = static_cast<uint32_t>(std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(due).count() + 1));
  }
  return demand;  // Idle when neither: only the heartbeat is left
}

void SctpTransport::OnUpcall(struct socket* sock, void* arg, int) {
  // The shared_ptr keeps the transport alive for the length of the upcall.
  std::shared_ptr<SctpTransport> transport = ProcessContext::Instance().Lookup(reinterpret_cast<uintptr_t>(arg));
  if (transport) transport->Upcall(usrsctp_get_events(sock));
}

// Runs inside usrsctp: reading or sending here would re-enter it, so both go to the event loop.
void SctpTransport::Upcall(int events) {
  if ((events & SCTP_EVENT_READ) != 0) ScheduleRead();
  if ((events & SCTP_EVENT_WRITE) != 0) ScheduleFlush();
}

void SctpTransport::ScheduleRead() {
  // The thread is tested first, so other threads never look at inInput_. On the event thread,
  // Incoming does the read itself as soon as usrsctp returns.
  if (EventLoop::Instance().IsCurrentThread() && inInput_) {
    readAfterInput_ = true;
    return;
  }
  // Many upcalls share one posted task. The weak pointer keeps that task from prolonging the
  // transport's life.
  if (readPending_.exchange(true)) return;
  std::weak_ptr<SctpTransport> weak = weak_from_this();
  EventLoop::Instance().Post([weak] {
    if (auto self = weak.lock()) {
      // Cleared before reading, so that data arriving during ReadAll can post another task instead
      // of being missed.
      self->readPending_ = false;
      self->ReadAll();
    }
  });
}

void SctpTransport::ScheduleFlush() {
  if (flushPending_.exchange(true)) return;
  std::weak_ptr<SctpTransport> weak = weak_from_this();
  EventLoop::Instance().Post([weak] {
    if (auto self = weak.lock()) {
      // Cleared before the flush for the same reason as readPending_: a request made meanwhile
      // must not be lost.
      self->flushPending_ = false;
      self->Flush();
    }
  });
}

// usrsctp does not always say when its send buffer has room again: while our queue waits, look
// again shortly.
void SctpTransport::ArmRetry() {
  if (retryArmed_.exchange(true)) return;
  std::weak_ptr<SctpTransport> weak = weak_from_this();
  EventLoop::Instance().AddTimer(5, [weak] {
    if (auto self = weak.lock()) {
      // Cleared first because Flush arms the next retry itself if the buffer is still full.
      self->retryArmed_ = false;
      self->Flush();
    }
    return false;
  });
}

void SctpTransport::ReadAll() {
  // Reads until nothing is left, since several upcalls may stand behind one call. The condition is
  // tested on each turn because a handler may have called Stop.
  while (!stopped_ && sock_ != nullptr) {
    sctp_rcvinfo info{};
    socklen_t infoLength = sizeof info;
    unsigned int infoType = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = usrsctp_recvv(sock_, readBuffer_.data(), readBuffer_.size(), reinterpret_cast<sockaddr*>(&from),
                                    &fromLength, &info, &infoLength, &infoType, &flags);
    if (n < 0) {
      // The first two only say that everything has been read, and ENOTCONN that there is no
      // association to read from, so none of them is logged.
      if (errno != EWOULDBLOCK && errno != EAGAIN && errno != ENOTCONN) {
        RtcLog(LogSeverity::Warning, "SCTP: receive failed: " + std::string(std::strerror(errno)));
      }
      return;
    }
    if (n == 0) {  // the association is gone
      if (!closedReported_ && callbacks_.onClosed) {
        closedReported_ = true;
        callbacks_.onClosed();
      }
      return;
    }
    if ((flags & MSG_NOTIFICATION) != 0) {
      HandleNotification(readBuffer_.data(), static_cast<size_t>(n));
      continue;
    }
    const uint16_t stream = info.rcv_sid;
    // usrsctp passes the ppid through unchanged, so the byte order is converted here and, for
    // sending, in SendPiecesLocked.
    const uint32_t ppid = ntohl(info.rcv_ppid);
    // One buffer per stream, so pieces of records on different streams cannot mix.
    std::vector<uint8_t>& pending = partialIn_[stream];
    if (pending.size() + static_cast<size_t>(n) > maxMessageSize_ + 1) {
      // Larger than we advertised: drop it whole rather than grow without bound.
      pending.clear();
      pending.shrink_to_fit();
      if ((flags & MSG_EOR) == 0) pending.push_back(0);  // keeps "dropping" until the end of the record
      RtcLog(LogSeverity::Warning, "SCTP: dropped a message larger than the advertised maximum");
      if ((flags & MSG_EOR) != 0) pending.clear();
      continue;
    }
    if ((flags & MSG_EOR) == 0) {
      pending.insert(pending.end(), readBuffer_.data(), readBuffer_.data() + n);
      continue;
    }
    std::vector<uint8_t> message;
    if (pending.empty()) {
      message.assign(readBuffer_.data(), readBuffer_.data() + n);
    } else {
      pending.insert(pending.end(), readBuffer_.data(), readBuffer_.data() + n);
      // Hands over the joined bytes and leaves the stream's buffer empty for its next record.
      message.swap(pending);
    }
    if (callbacks_.onMessage) callbacks_.onMessage(stream, ppid, std::move(message));
  }
}

void SctpTransport::HandleNotification(const uint8_t* data, size_t size) {
  // The type can be read only if the common notification header is there.
  if (size < sizeof(sctp_notification::sctp_tlv)) return;
  const auto* n = reinterpret_cast<const sctp_notification*>(data);
  switch (n->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      const sctp_assoc_change& change = n->sn_assoc_change;
      if (change.sac_state == SCTP_COMM_UP) {
        if (!connected_.exchange(true) && callbacks_.onConnected) callbacks_.onConnected();
        ScheduleFlush();
      } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                 change.sac_state == SCTP_CANT_STR_ASSOC) {
        connected_ = false;
        // ReadAll and the shutdown event test the same flag, so whichever notices the end first
        // reports it and the others stay silent.
        if (!closedReported_ && callbacks_.onClosed) {
          closedReported_ = true;
          callbacks_.onClosed();
        }
      }
      break;
    }
    // The peer is closing: sending stops and the end is reported now, without waiting for the
    // association to finish its shutdown.
    case SCTP_SHUTDOWN_EVENT:
      connected_ = false;
      if (!closedReported_ && callbacks_.onClosed) {
        closedReported_ = true;
        callbacks_.onClosed();
      }
      break;
    // usrsctp has nothing left to send, so its buffer has room for what waits in our queues.
    case SCTP_SENDER_DRY_EVENT:
      ScheduleFlush();
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const sctp_stream_reset_event& reset = n->sn_strreset_event;
      const size_t count = (std::min<size_t>(reset.strreset_length, size) - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
      // Only resets of the peer's streams are passed on; those of our own outgoing streams were
      // asked for here.
      if ((reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0) {
        for (size_t i = 0; i < count; ++i) {
          if (callbacks_.onIncomingReset) callbacks_.onIncomingReset(reset.strreset_stream_list[i]);
        }
      }
      RequestResets();  // one request at a time: send what waited for this one
      break;
    }
    default:
      break;
  }
}

// Gives the bytes now waiting in our queue for the stream, or nullopt when not connected or
// stopped. A message that usrsctp refuses outright is logged and not reported to the caller.
std::optional<size_t> SctpTransport::Send(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size,
                         const SctpReliability& reliability) {
  size_t amount = 0;
  ProcessContext::Instance().BeforeSctpActivity();
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Tested under the lock because Stop closes the socket under the same one: sock_ stays valid
    // until the send is over.
    if (!connected_ || stopped_) return std::nullopt;
    size_t offset = 0;
    // Going straight through would overtake waiting messages, or put bytes into the middle of a
    // record that is still open.
    if (queuedMessages_ == 0 && !partialOpen_) {
      // Nothing waits: straight to usrsctp, no copy.
      const Progress progress = SendPiecesLocked(stream, ppid, reliability, data, size, offset);
      if (progress != Progress::Blocked) return buffered_[stream];
    }
    Message message;
    // Copies only what usrsctp has not taken: if 8192 of 20000 bytes went through, 11808 are
    // queued. The copy's own offset starts at 0 again, so continuation records that the message
    // has already begun.
    message.data.assign(data + offset, data + size);
    message.ppid = ppid;
    message.reliability = reliability;
    message.queuedAt = std::chrono::steady_clock::now();
    message.continuation = offset > 0;
    if (message.continuation) {
      partialOpen_ = true;
      partialStream_ = stream;
    }
    amount = buffered_[stream] += message.data.size();
    ++queuedMessages_;
    queues_[stream].push_back(std::move(message));
  }
  ScheduleFlush();
  return amount;
}

// Counts only our own queues; bytes that usrsctp has accepted are no longer included.
size_t SctpTransport::BufferedAmount(uint16_t stream) const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  auto it = buffered_.find(stream);
  return it == buffered_.end() ? 0 : it->second;
}

// Call with sendMutex_ held. offset advances by what usrsctp accepts, so after Blocked the same
// call can resume where it stopped. An empty message sends nothing and yields Done.
SctpTransport::Progress SctpTransport::SendPiecesLocked(uint16_t stream, uint32_t ppid,
                                                       const SctpReliability& reliability, const uint8_t* data,
                                                       size_t size, size_t& offset) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  const uint16_t baseFlags = reliability.unordered ? SCTP_UNORDERED : 0;
  if (reliability.policy != SctpReliability::Policy::Reliable) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = reliability.policy == SctpReliability::Policy::Lifetime ? SCTP_PR_SCTP_TTL : SCTP_PR_SCTP_RTX;
    // Milliseconds under the lifetime policy, a number of retransmissions under the other.
    spa.sendv_prinfo.pr_value = reliability.value;
  }
  while (offset < size) {
    // A 20000-byte message goes as 8192, 8192 and 3616 bytes, and only the last piece carries
    // SCTP_EOR.
    const size_t piece = std::min(size - offset, kPiece);
    const bool last = offset + piece == size;
    spa.sendv_sndinfo.snd_flags = static_cast<uint16_t>(baseFlags | (last ? SCTP_EOR : 0));
    const ssize_t n = usrsctp_sendv(sock_, data + offset, piece, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (n < 0) {
      if (errno == EWOULDBLOCK || errno == EAGAIN) return Progress::Blocked;
      RtcLog(LogSeverity::Warning, "SCTP: send failed: " + std::string(std::strerror(errno)));
      return Progress::Dropped;
    }
    if (n == 0) return Progress::Blocked;  // with explicit end of record a full buffer takes nothing
    offset += static_cast<size_t>(n);
  }
  return Progress::Done;
}

// Serves the queues one message per stream in turn, finishing a half-sent message first.
bool SctpTransport::FlushLocked(std::vector<std::pair<uint16_t, size_t>>& shrunk) {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    uint16_t stream = 0;
    if (partialOpen_) {
      stream = partialStream_;
    } else {
      // Starts after the stream served last and wraps round: with streams 1, 3 and 5 and 3 served
      // last, the order is 5, 1, 3. Emptied queues stay in the map and are skipped.
      auto it = queues_.upper_bound(lastServed_);
      auto pick = queues_.end();
      for (size_t n = 0; n < queues_.size(); ++n, ++it) {
        if (it == queues_.end()) it = queues_.begin();
        if (!it->second.empty()) {
          pick = it;
          break;
        }
      }
      if (pick == queues_.end()) return true;
      stream = pick->first;
    }
    // While partialOpen_ is set, the half-sent message is at the front of this queue. Whatever
    // empties the queue must clear the flag too, or front() would run on an empty deque.
    std::deque<Message>& queue = queues_[stream];
    Message& head = queue.front();
    // A message that outlived its lifetime while waiting here is dropped as SCTP would drop it.
    const bool expired = head.offset == 0 && !head.continuation &&
                         head.reliability.policy == SctpReliability::Policy::Lifetime &&
                         now - head.queuedAt > std::chrono::milliseconds(head.reliability.value);
    const size_t before = head.offset;
    const Progress progress =
        expired ? Progress::Dropped
                : SendPiecesLocked(stream, head.ppid, head.reliability, head.data.data(), head.data.size(), head.offset);
    size_t& amount = buffered_[stream];
    // Takes off what usrsctp accepted in this call. If the message is then finished or dropped,
    // the later subtraction removes the rest: 10000 bytes dropped after 4000 went out come off as
    // 4000 and 6000.
    amount -= head.offset - before;
    if (progress == Progress::Blocked) {
      // If not one byte of the message has gone out, no record is open and the next flush may
      // choose freely.
      partialOpen_ = head.offset > 0 || head.continuation;
      partialStream_ = stream;
      return false;
    }
    partialOpen_ = false;
    lastServed_ = stream;
    amount -= head.data.size() - head.offset;
    --queuedMessages_;
    queue.pop_front();
    // Keeps one entry per stream with its latest amount, so a flush that sends many messages makes
    // one callback for each stream.
    auto found = std::find_if(shrunk.begin(), shrunk.end(), [&](const auto& p) { return p.first == stream; });
    if (found == shrunk.end()) {
      shrunk.emplace_back(stream, amount);
    } else {
      found->second = amount;
    }
  }
}

void SctpTransport::Flush() {
  ProcessContext::Instance().BeforeSctpActivity();
  std::vector<std::pair<uint16_t, size_t>> shrunk;
  bool drained = true;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (stopped_ || !connected_) return;
    drained = FlushLocked(shrunk);
  }
  if (!drained) ArmRetry();
  // Runs after the lock is released because a handler may call Send, which takes sendMutex_
  // itself.
  for (const auto& [stream, amount] : shrunk) {
    if (callbacks_.onBufferedAmount) callbacks_.onBufferedAmount(stream, amount);
  }
}

void SctpTransport::ResetStream(uint16_t stream) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    auto it = queues_.find(stream);
    if (it != queues_.end()) {
      if (partialOpen_ && partialStream_ == stream) partialOpen_ = false;
      // Must come before the clear, which would leave a size of zero to subtract.
      queuedMessages_ -= it->second.size();
      it->second.clear();
      buffered_[stream] = 0;
    }
  }
  // A stream that already waits for its reset is not listed twice in the request.
  if (std::find(pendingResets_.begin(), pendingResets_.end(), stream) == pendingResets_.end()) {
    pendingResets_.push_back(stream);
  }
  RequestResets();
}

void SctpTransport::RequestResets() {
  // Until a request can be made, the ids simply stay in pendingResets_.
  if (pendingResets_.empty() || sock_ == nullptr || stopped_ || !connected_) return;
  ProcessContext::Instance().BeforeSctpActivity();
  // The stream ids follow directly after the fixed part of the struct, so three streams need six
  // bytes more.
  std::vector<uint8_t> buffer(sizeof(sctp_reset_streams) + pendingResets_.size() * sizeof(uint16_t));
  auto* request = reinterpret_cast<sctp_reset_streams*>(buffer.data());
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = static_cast<uint16_t>(pendingResets_.size());
  for (size_t i = 0; i < pendingResets_.size(); ++i) request->srs_stream_list[i] = pendingResets_[i];
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(), static_cast<socklen_t>(buffer.size())) == 0) {
    pendingResets_.clear();
  }
  // Otherwise a request is still in flight; its reset event retries.
}

void SctpTransport::Stop() {
  ProcessContext::Instance().BeforeSctpActivity();
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Only the first call does the work; a repeated Stop returns here.
    if (stopped_.exchange(true)) return;
    connected_ = false;
    if (sock_ != nullptr) {
      // Removed before the close so that closing cannot trigger an upcall.
      usrsctp_set_upcall(sock_, nullptr, nullptr);
      usrsctp_close(sock_);  // sends ABORT through Outgoing while DTLS is still up
      sock_ = nullptr;
    }
    queues_.clear();
    buffered_.clear();
    queuedMessages_ = 0;
  }
  // Only after the close: SctpOutput finds this transport through the cookie, so the ABORT would
  // be lost if the entry went first.
  if (cookie_ != 0) {
    usrsctp_deregister_address(reinterpret_cast<void*>(cookie_));
    ProcessContext::Instance().Unregister(cookie_);
    cookie_ = 0;
  }
  // Releases whatever the handlers captured. Each call site tests for an empty callback, so
  // nothing is reported after this.
  callbacks_ = Callbacks();
}

}  // namespace quennix::rtc::impl
