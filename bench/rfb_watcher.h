#pragma once
// The benchmarks' yardstick viewer for a VNC server: a minimal RFB 3.8 client on 127.0.0.1 (no
// security, ZRLE, CopyRect and raw encodings) that asks for every change as soon as the last one
// came, as a real viewer keeps a request outstanding, and counts the bytes; it decodes nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quennix::bench {

class RfbWatcher {
 public:
  // Connects (retrying for a few seconds while the server starts) and starts watching.
  explicit RfbWatcher(uint16_t port) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (fd_ < 0 || !Handshake()) return;
    ok_ = true;
    thread_ = std::thread([this] { Watch(); });
  }
  ~RfbWatcher() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  RfbWatcher(const RfbWatcher&) = delete;
  RfbWatcher& operator=(const RfbWatcher&) = delete;

  bool ok() const { return ok_; }
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t Updates() const { return updates_.load(); }

 private:
  bool Read(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
      bytes_ += uint64_t(got);
    }
    return true;
  }
  bool Skip(size_t n) {
    uint8_t buffer[65536];
    while (n > 0) {
      const size_t take = std::min(n, sizeof buffer);
      if (!Read(buffer, take)) return false;
      n -= take;
    }
    return true;
  }
  bool Write(const void* data, size_t n) { return send(fd_, data, n, MSG_NOSIGNAL) == ssize_t(n); }
  static uint16_t U16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
  static uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

  bool Request(bool incremental) {
    const uint8_t request[10] = {3, uint8_t(incremental ? 1 : 0), 0, 0, 0, 0,
                                 uint8_t(width_ >> 8), uint8_t(width_), uint8_t(height_ >> 8), uint8_t(height_)};
    return Write(request, sizeof request);
  }

  bool Handshake() {
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char version[12];
    if (!Read(version, sizeof version) || !Write("RFB 003.008\n", 12)) return false;
    uint8_t count = 0;
    if (!Read(&count, 1) || count == 0) return false;
    std::vector<uint8_t> types(count);
    if (!Read(types.data(), count)) return false;
    if (std::find(types.begin(), types.end(), uint8_t{1}) == types.end()) return false;
    const uint8_t none = 1, shared = 1;
    uint8_t result[4];
    if (!Write(&none, 1) || !Read(result, 4) || U32(result) != 0 || !Write(&shared, 1)) return false;
    uint8_t init[24];
    if (!Read(init, sizeof init)) return false;
    width_ = U16(init);
    height_ = U16(init + 2);
    bytesPerPixel_ = init[4] / 8;
    if (!Skip(U32(init + 20))) return false;  // the desktop's name
    const uint8_t encodings[] = {2, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0};  // ZRLE, CopyRect, raw
    return Write(encodings, sizeof encodings) && Request(false);
  }

  void Watch() {
    for (;;) {
      uint8_t type = 0;
      if (!Read(&type, 1)) return;
      if (type == 0) {  // a framebuffer update
        uint8_t head[3];
        if (!Read(head, 3)) return;
        for (uint16_t n = U16(head + 1), i = 0; i < n; ++i) {
          uint8_t rect[12];
          if (!Read(rect, 12)) return;
          const uint32_t w = U16(rect + 4), h = U16(rect + 6);
          const int32_t encoding = int32_t(U32(rect + 8));
          if (encoding == 0) {
            if (!Skip(size_t(w) * h * bytesPerPixel_)) return;
          } else if (encoding == 1) {
            if (!Skip(4)) return;
          } else if (encoding == 16) {
            uint8_t length[4];
            if (!Read(length, 4) || !Skip(U32(length))) return;
          } else {
            return;  // nothing else was asked for
          }
        }
        ++updates_;
        if (!Request(true)) return;
      } else if (type == 1) {  // colour map entries
        uint8_t head[5];
        if (!Read(head, 5) || !Skip(size_t(U16(head + 3)) * 6)) return;
      } else if (type == 3) {  // cut text
        uint8_t head[7];
        if (!Read(head, 7) || !Skip(U32(head + 3))) return;
      } else if (type != 2) {  // 2 is the bell
        return;
      }
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  uint16_t width_ = 0, height_ = 0;
  uint32_t bytesPerPixel_ = 4;
  std::atomic<uint64_t> bytes_{0}, updates_{0};
  std::thread thread_;
};

}  // namespace quennix::bench
