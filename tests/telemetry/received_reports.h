#pragma once
// What the local signaling server (started with --test-hooks) did with the session reports it was
// sent: the accepted reports and, for refused ones, status and reason.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "rtc/http_client.h"
#include "support/local_signaling_server.h"

namespace quennix::test {

struct ReceivedReports {
  nlohmann::ordered_json accepted = nlohmann::ordered_json::array();
  nlohmann::ordered_json refused = nlohmann::ordered_json::array();
  size_t Count() const { return accepted.size() + refused.size(); }
};

inline ReceivedReports ReadReceivedReports(const LocalSignalingServer& server) {
  rtc::HttpClient client;
  const rtc::HttpResponse r = client.Get(server.HttpUrl("/test/reports"));
  ReceivedReports out;
  if (r.status != 200) return out;
  const auto json = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (json.is_discarded()) return out;
  out.accepted = json["accepted"];
  out.refused = json["refused"];
  return out;
}

// Waits (a generous bound) until ready holds; true when it did.
inline bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quennix::test
