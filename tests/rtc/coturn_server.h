#pragma once
// coturn on 127.0.0.1 with long-term credentials, started from a temporary configuration and
// ended by its pid.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quennix::rtc::test {

class CoturnServer {
 public:
  CoturnServer();  // throws std::runtime_error when turnserver cannot start
  ~CoturnServer();
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  uint16_t Port() const { return port_; }
  static constexpr const char* kUser = "quennix";
  static constexpr const char* kPassword = "relay-secret";
  static std::string Binary();  // empty when coturn is not installed

 private:
  std::string folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quennix::rtc::test
