#pragma once
// The host's choice of a signaling server at start-up: the server of its saved Nolvet ID, the only
// server, or the one that answers "/health" fastest (all probed at once).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "signaling/signaling_server_list.h"

namespace quennix {

namespace rtc {
class HttpClient;
}

class HostServerSelection {
 public:
  using ChosenCallback = std::function<void(const std::string& url)>;
  static constexpr int32_t kProbeTimeoutMs = 2500;

  // Keeps its own copy of the list, so its threads never read data that goes away before them.
  HostServerSelection(std::vector<SignalingServerEntry> servers, ChosenCallback onChosen);
  // Stops and joins; onChosen is not called after that.
  ~HostServerSelection();
  HostServerSelection(const HostServerSelection&) = delete;
  HostServerSelection& operator=(const HostServerSelection&) = delete;

  // Starts the selection thread; onChosen runs on it once, with the chosen URL.
  void Start();
  // Cancels the probes in progress and waits for the threads. Safe to call more than once.
  void Stop();

 private:
  void HostServerSelectionThread();
  void ProbeServerThread(size_t index);

  const std::vector<SignalingServerEntry> servers_;
  const ChosenCallback onChosen_;
  std::vector<int64_t> latency_;
  std::vector<std::unique_ptr<rtc::HttpClient>> probes_;  // made before the probe threads start
  std::mutex mutex_;                                      // guards stopped_ and probes_ against Stop
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace quennix
