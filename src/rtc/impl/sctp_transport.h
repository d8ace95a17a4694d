#pragma once
// SCTP over the DTLS transport with usrsctp (AF_CONN: usrsctp writes its packets to us and we feed
// it what DTLS decrypts). Messages are queued per stream when usrsctp's send buffer is full and
// drained round-robin, so a busy channel cannot hold the others back; a message larger than the
// buffer goes in pieces (explicit end of record). Send is safe from any thread; everything else
// runs on the event thread, which is also where the callbacks come from.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rtc/impl/sctp_timer.h"

struct socket;

namespace quennix::rtc::impl {

class DtlsTransport;

struct SctpReliability {
  enum class Policy { Reliable, Retransmits, Lifetime };
  bool unordered = false;
  Policy policy = Policy::Reliable;
  uint32_t value = 0;  // retransmissions or milliseconds
};

class SctpTransport : public std::enable_shared_from_this<SctpTransport> {
 public:
  struct Callbacks {
    std::function<void()> onConnected;
    std::function<void()> onClosed;  // the association ended (peer abort or shutdown included)
    std::function<void(uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& data)> onMessage;
    std::function<void(uint16_t stream)> onIncomingReset;
    std::function<void(uint16_t stream, size_t bufferedAmount)> onBufferedAmount;  // after it shrank
  };

  // receiveWindow bounds what the peer may have in flight towards us; ackAtOnce: no delayed SACK.
  SctpTransport(std::shared_ptr<DtlsTransport> lower, uint16_t localPort, uint16_t remotePort, size_t maxMessageSize,
                int receiveWindow, bool ackAtOnce, Callbacks callbacks);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  void Start();
  void Incoming(const uint8_t* data, size_t size);
  void Outgoing(const uint8_t* data, size_t size);  // from usrsctp, on whichever thread drove it

  // The stream's buffered amount after the call; nothing when the association is not (or no
  // longer) up.
  std::optional<size_t> Send(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size, const SctpReliability& reliability);
  size_t BufferedAmount(uint16_t stream) const;
  void ResetStream(uint16_t stream);
  void Stop();

  // Event thread: how soon usrsctp's timers may be due for this association.
  SctpTimer::Demand TimerDemand() const;

 private:
  struct Message {
    std::vector<uint8_t> data;
    uint32_t ppid = 0;
    SctpReliability reliability;
    std::chrono::steady_clock::time_point queuedAt;
    size_t offset = 0;          // bytes already handed to usrsctp (explicit end of record)
    bool continuation = false;  // the rest of a message whose start went out directly
  };
  enum class Progress { Done, Blocked, Dropped };

  void Upcall(int events);
  void ScheduleRead();
  void ScheduleFlush();
  void ArmRetry();
  void ReadAll();
  void Flush();
  bool FlushLocked(std::vector<std::pair<uint16_t, size_t>>& shrunk);
  Progress SendPiecesLocked(uint16_t stream, uint32_t ppid, const SctpReliability& reliability, const uint8_t* data,
                            size_t size, size_t& offset);
  void HandleNotification(const uint8_t* data, size_t size);
  void ApplySocketOptions();
  void RequestResets();
  static void OnUpcall(struct socket* sock, void* arg, int flags);

  std::shared_ptr<DtlsTransport> lower_;
  const uint16_t localPort_;
  const uint16_t remotePort_;
  const size_t maxMessageSize_;
  const int receiveWindow_;
  const bool ackAtOnce_;
  Callbacks callbacks_;
  uintptr_t cookie_ = 0;
  struct socket* sock_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> readPending_{false};
  // Event thread only: a packet is being fed to usrsctp, and it has data to read afterwards.
  bool inInput_ = false;
  bool readAfterInput_ = false;
  std::atomic<bool> flushPending_{false};
  std::atomic<bool> retryArmed_{false};
  // Data came in and no SACK has gone out since: the delayed-SACK timer runs.
  std::atomic<bool> sackOwed_{false};
  std::chrono::steady_clock::time_point sackOwedSince_;  // event thread only

  mutable std::mutex sendMutex_;  // guards the queues and every usrsctp_sendv
  std::map<uint16_t, std::deque<Message>> queues_;
  std::map<uint16_t, size_t> buffered_;
  size_t queuedMessages_ = 0;
  uint16_t lastServed_ = 0;
  bool partialOpen_ = false;  // the head of queues_[partialStream_] is half sent
  uint16_t partialStream_ = 0;

  // Receiving, event thread only.
  std::map<uint16_t, std::vector<uint8_t>> partialIn_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint16_t> pendingResets_;
  bool closedReported_ = false;
};

}  // namespace quennix::rtc::impl
