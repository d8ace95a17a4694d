#pragma once
// A lossy link for tests: two UDP sockets on 127.0.0.1 between peer A and peer B. Each side is
// told the other's candidate with the relay's port in it, so every datagram passes here, and once
// dropping is on, a share of the DTLS records that carry data (never STUN or the handshake) is
// thrown away, as a lossy network would. The link may also be shaped: each direction then carries
// at most a given rate, through a queue of bounded size (what overflows it is dropped), and
// delivers every datagram a fixed time after it left the queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quennix::rtc::test {

class LossyUdpRelay {
 public:
  LossyUdpRelay();
  ~LossyUdpRelay();
  LossyUdpRelay(const LossyUdpRelay&) = delete;
  LossyUdpRelay& operator=(const LossyUdpRelay&) = delete;

  // A host candidate of A (fromA) or B, rewritten for the other side; remembers the real port.
  std::string Rewrite(const std::string& candidate, bool fromA);
  // Drops about this many of every hundred data records from A to B (0: none); B's
  // acknowledgements all get through, so the loss is the data's alone.
  void SetDropPercent(int percent) { dropPercent_ = percent; }
  uint64_t Dropped() const { return dropped_; }
  // Both directions at rateBps (0: as fast as it comes) with oneWayDelay each way and a queue of
  // queueBytes. Set before traffic flows.
  void Shape(double rateBps, std::chrono::microseconds oneWayDelay, size_t queueBytes);
  uint64_t Overflowed() const { return overflowed_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    std::vector<uint8_t> bytes;
    Clock::time_point deliverAt;
  };
  struct Direction {
    std::deque<Datagram> queue;
    size_t queuedBytes = 0;
    Clock::time_point free;  // when the link has sent what it holds
  };
  void Run();
  void Enqueue(Direction& d, const uint8_t* data, size_t size, Clock::time_point now);
  void Deliver(Clock::time_point now);

  int socketA_ = -1;  // A talks to this one
  int socketB_ = -1;  // B talks to this one
  uint16_t portA_ = 0;
  uint16_t portB_ = 0;
  std::atomic<uint16_t> realA_{0};
  std::atomic<uint16_t> realB_{0};
  std::atomic<int> dropPercent_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> overflowed_{0};
  std::mutex shapeMutex_;  // the shape below
  double rateBps_ = 0;
  Clock::duration delay_{};
  size_t queueLimit_ = 0;
  Direction toB_, toA_;  // relay thread only
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quennix::rtc::test
