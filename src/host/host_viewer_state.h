#pragma once
// What the viewer told the host, written by the incoming-message handler on the network layer's
// threads and read by the capture thread on its next pass. Flags and numbers are atomics; the view
// rectangle has its own leaf mutex.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/wire/control_messages.h"

namespace quennix {

struct HostViewerState {
  static constexpr uint64_t kStartTargetBps = 1000000;

  // From the viewer's Hello (0 until then).
  std::atomic<uint32_t> capabilities{0};
  // From Ping, microseconds; 0 while not measured.
  std::atomic<uint64_t> rttUs{0};
  // Recovery requests, taken by exchange with false.
  std::atomic<bool> resyncRequested{false};
  std::atomic<bool> keyframeRequested{false};
  std::atomic<uint32_t> lastGoodFrame{0};  // stored before keyframeRequested is set
  // The newest PointerMove applied; 0 = none yet.
  std::atomic<uint32_t> lastPointerSeq{0};
  // Bit 0 of the last ViewHint's flags: the viewer is in the background.
  std::atomic<bool> background{false};

  // Copied from the estimator after each feedback.
  std::atomic<uint64_t> targetBps{kStartTargetBps};
  std::atomic<uint64_t> ackedBps{0};
  std::atomic<double> rawLoss{0.0};
  std::atomic<double> fecLoss{0.0};

  void SetViewHint(const ViewHint& hint) {
    std::lock_guard<std::mutex> lock(viewHintMutex_);
    viewHint_ = hint;
  }
  ViewHint GetViewHint() const {
    std::lock_guard<std::mutex> lock(viewHintMutex_);
    return viewHint_;
  }

 private:
  mutable std::mutex viewHintMutex_;  // leaf
  ViewHint viewHint_;
};

}  // namespace quennix
