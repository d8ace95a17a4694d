#include "signaling/host_server_selection.h"

#include "core/log.h"
#include "rtc/http_client.h"
#include "signaling/host_identity.h"
#include "signaling/server_latency_probe.h"

namespace quennix {

HostServerSelection::HostServerSelection(std::vector<SignalingServerEntry> servers, ChosenCallback onChosen)
    : servers_(std::move(servers)), onChosen_(std::move(onChosen)) {}

HostServerSelection::~HostServerSelection() { Stop(); }

void HostServerSelection::Start() {
  // The thread body relies on a non-empty list for front() and servers_[best]; with an empty one
  // onChosen never runs.
  if (thread_.joinable() || servers_.empty()) return;
  thread_ = std::thread([this] { HostServerSelectionThread(); });
}

void HostServerSelection::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    // The lock leaves two cases: the selection thread sees stopped_ and makes no clients, or they
    // all exist and get cancelled here.
    for (auto& probe : probes_) probe->Cancel();
  }
  // Joined outside the lock, because the selection thread takes mutex_ before it can finish.
  if (thread_.joinable()) thread_.join();
}

void HostServerSelection::HostServerSelectionThread() {
  const std::string savedId = LoadHostNolvetId();
  std::string chosen;
  if (servers_.size() == 1 || !savedId.empty()) {
    chosen = ServersForNolvetId(servers_, savedId).front();
  } else {
    latency_.assign(servers_.size(), -1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      rtc::HttpClientOptions options;
      options.phaseTimeoutMs = kProbeTimeoutMs;
      for (size_t i = 0; i < servers_.size(); ++i) probes_.push_back(std::make_unique<rtc::HttpClient>(options));
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers_.size(); ++i) threads.emplace_back([this, i] { ProbeServerThread(i); });
    for (auto& t : threads) t.join();

    size_t best = 0;
    bool answered = false;
    for (size_t i = 0; i < servers_.size(); ++i) {
      if (latency_[i] >= 0 && (!answered || latency_[i] < latency_[best])) {
        best = i;
        answered = true;
      }
    }
    chosen = servers_[best].url;
    for (size_t i = 0; i < servers_.size(); ++i) {
      Log(kLogInfo, "Quennix",
          "Host: " + servers_[i].url +
              (latency_[i] < 0 ? std::string(" did not answer") : " answered in " + std::to_string(latency_[i]) + " ms"));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
  }
  if (onChosen_) onChosen_(chosen);
}

void HostServerSelection::ProbeServerThread(size_t index) {
  latency_[index] = ProbeServerLatency(servers_[index].url, *probes_[index]);
}

}  // namespace quennix
