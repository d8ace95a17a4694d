#pragma once
// The transport state that both the feedback handler (a network-layer thread) and the capture
// thread reach: the send history, the estimator and the results gathered between two passes, all
// under one mutex. Lock order: the session's send mutex before this one.
#include <mutex>
#include <vector>

#include "core/feedback/packet_result.h"
#include "core/feedback/send_history.h"
#include "host/congestion/bandwidth_estimator.h"
#include "host/sending/send_results.h"

namespace quennix {

struct HostCongestion {
  std::mutex mutex;
  SendHistory history;
  BandwidthEstimator estimator;
  SendResults results;
  std::vector<PacketResult> feedbackResults;  // one feedback's results, reused

  uint64_t InFlightBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return history.BytesInFlight();
  }
};

}  // namespace quennix
