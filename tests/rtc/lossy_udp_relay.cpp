#include "lossy_udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quennix::rtc::test {
namespace {

int BindLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("relay bind failed");
  socklen_t length = sizeof addr;
  // The bind asked for port 0, so the kernel chose one; this reads it back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  const int size = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  return fd;
}

void SendTo(int fd, uint16_t port, const uint8_t* data, size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace

LossyUdpRelay::LossyUdpRelay() {
  socketA_ = BindLoopback(portA_);
  socketB_ = BindLoopback(portB_);
  // Started last, since Run uses both sockets at once.
  thread_ = std::thread([this] { Run(); });
}

LossyUdpRelay::~LossyUdpRelay() {
  stop_ = true;
  // Run sees the flag after at most one 20 ms poll; closing first would leave it polling dead
  // descriptors.
  thread_.join();
  close(socketA_);
  close(socketB_);
}

std::string LossyUdpRelay::Rewrite(const std::string& candidate, bool fromA) {
  std::istringstream in(candidate);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < 8 || words[7] != "host") return candidate;
  const auto real = static_cast<uint16_t>(std::stoi(words[5]));
  (fromA ? realA_ : realB_) = real;
  // A reaches B through the socket A talks to, and the other way round.
  words[5] = std::to_string(fromA ? portB_ : portA_);
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

void LossyUdpRelay::Shape(double rateBps, std::chrono::microseconds oneWayDelay, size_t queueBytes) {
  std::lock_guard<std::mutex> lock(shapeMutex_);
  rateBps_ = rateBps;
  delay_ = oneWayDelay;
  queueLimit_ = queueBytes;
}

void LossyUdpRelay::Enqueue(Direction& d, const uint8_t* data, size_t size, Clock::time_point now) {
  double rate = 0;
  Clock::duration delay{};
  size_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(shapeMutex_);
    rate = rateBps_;
    delay = delay_;
    limit = queueLimit_;
  }
  if (rate > 0 && d.queuedBytes + size > limit) {
    ++overflowed_;
    return;
  }
  if (d.free < now) d.free = now;
  if (rate > 0) {
    d.free += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(size) * 8.0 / rate));
  }
  d.queue.push_back({std::vector<uint8_t>(data, data + size), d.free + delay});
  d.queuedBytes += size;
}

void LossyUdpRelay::Deliver(Clock::time_point now) {
  for (bool toB : {true, false}) {
    Direction& d = toB ? toB_ : toA_;
    while (!d.queue.empty() && d.queue.front().deliverAt <= now) {
      const Datagram& g = d.queue.front();
      const uint16_t to = toB ? realB_.load() : realA_.load();
      if (to != 0) SendTo(toB ? socketB_ : socketA_, to, g.bytes.data(), g.bytes.size());
      d.queuedBytes -= g.bytes.size();
      d.queue.pop_front();
    }
  }
}

void LossyUdpRelay::Run() {
  uint32_t random = 12345;
  std::vector<uint8_t> buffer(65536);
  while (!stop_) {
    const auto now = Clock::now();
    Deliver(now);
    int waitMs = 20;
    for (const Direction* d : {&toB_, &toA_}) {
      if (d->queue.empty()) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(d->queue.front().deliverAt - now).count();
      waitMs = std::min<int>(waitMs, int(std::max<int64_t>(0, (left + 999) / 1000)));
    }
    pollfd fds[2] = {{socketA_, POLLIN, 0}, {socketB_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      random = random * 1103515245u + 12345u;
      // 23 is a DTLS application-data record: SCTP inside. STUN and the handshake always pass.
      if (i == 0 && buffer[0] == 23 && static_cast<int>((random >> 16) % 100) < dropPercent_) {
        ++dropped_;
        continue;
      }
      // From A (arrived on A's socket) out of B's socket to B, and the other way round.
      const bool fromA = i == 0;
      Enqueue(fromA ? toB_ : toA_, buffer.data(), static_cast<size_t>(n), Clock::now());
    }
    Deliver(Clock::now());
  }
}

}  // namespace quennix::rtc::test
