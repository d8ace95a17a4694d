#pragma once
// A lossy link for tests: two UDP sockets on 127.0.0.1 between peer A and peer B. Each side is
// told the other's candidate with the relay's port in it, so every datagram passes here, and once
// dropping is on, a share of the DTLS records that carry data (never STUN or the handshake) is
// thrown away, as a lossy network would.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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

 private:
  void Run();

  int socketA_ = -1;  // A talks to this one
  int socketB_ = -1;  // B talks to this one
  uint16_t portA_ = 0;
  uint16_t portB_ = 0;
  std::atomic<uint16_t> realA_{0};
  std::atomic<uint16_t> realB_{0};
  std::atomic<int> dropPercent_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quennix::rtc::test
