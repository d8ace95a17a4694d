#pragma once
// A host sending over a modelled link in virtual time, for the bandwidth estimator's tests and
// benchmarks: the capture loop's pacing, in-flight cap and probing, one FIFO bottleneck with a
// drop-tail queue and optional random loss, and a viewer that reports arrivals the way transport
// feedback does (after 30 arrivals or 50 ms), over a return path of the same delay.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "core/feedback/packet_result.h"
#include "host/congestion/bandwidth_estimator.h"
#include "host/congestion/pacing_budget.h"

namespace quennix::test {

struct LinkConfig {
  double capacityBps = 20e6;
  uint64_t oneWayDelayUs = 20000;
  uint64_t queueLimitBytes = 500000;  // 200 ms at 20 Mbps
  double randomLoss = 0.0;
  uint32_t seed = 1;
  double pacingFactor = 2.0;  // the capture loop's factor on the target outside probes
};

struct LinkSample {
  uint64_t timeUs;
  uint64_t targetBps;
  uint64_t ackedBps;
  uint64_t queueUs;  // how long a message entering the bottleneck now would wait
};

class LinkSimulation {
 public:
  static constexpr uint32_t kMessageBytes = 1150;
  static constexpr uint64_t kPassUs = 4000;       // a paced capture pass
  static constexpr uint64_t kProbePassUs = 1000;  // passes while a probe is filled
  static constexpr uint64_t kSampleUs = 100000;

  explicit LinkSimulation(LinkConfig link, BandwidthEstimatorConfig config = {})
      : link_(link), estimator_(config), random_(link.seed), capacityBps_(link.capacityBps) {}

  void SetCapacity(double bps) { capacityBps_ = bps; }
  BandwidthEstimator& Estimator() { return estimator_; }
  const std::vector<LinkSample>& Samples() const { return samples_; }
  uint64_t Now() const { return now_; }
  uint64_t QueueUs() const { return linkFreeUs_ > now_ ? linkFreeUs_ - now_ : 0; }
  uint64_t ProbesSent() const { return probesSent_; }

  void RunFor(uint64_t durationUs) {
    const uint64_t end = now_ + durationUs;
    while (now_ < end) {
      DeliverFeedback();
      Pass();
      if (now_ >= nextSampleUs_) {
        samples_.push_back({now_, estimator_.Target(), estimator_.AcknowledgedBps(), QueueUs()});
        nextSampleUs_ += kSampleUs;
      }
      now_ += probe_.rate != 0 ? kProbePassUs : kPassUs;
    }
  }

 private:
  struct Sent {
    uint32_t size;
    uint64_t sendUs;
    uint64_t arrivalUs;  // 0 = lost
  };
  struct Probe {
    uint64_t rate = 0;
    uint32_t bytes = 0;
    uint64_t consumedAtStart = 0;
    uint64_t startUs = 0;
    uint32_t firstSeq = 0;
  };

  uint64_t InFlightCap() const {
    double cap = std::clamp(static_cast<double>(estimator_.Target()) * 0.35 * 0.125, 24576.0, 1048576.0);
    if (probe_.rate != 0) cap = std::max(cap, 2.0 * probe_.bytes);
    return static_cast<uint64_t>(cap);
  }

  void Pass() {
    if (probe_.rate == 0) {
      const ProbeCluster cluster = estimator_.TakeProbeCluster(now_);
      if (cluster.rate != 0) {
        probe_ = {cluster.rate, cluster.bytes, pacing_.TotalConsumed(), now_, nextSeq_};
        ++probesSent_;
      }
    }
    if (probe_.rate != 0) {
      pacing_.SetRate(probe_.rate, 1.0);
    } else {
      pacing_.SetRate(estimator_.Target(), link_.pacingFactor);
    }
    pacing_.Refill(now_);
    // The sender always has screen changes, so every pass is a burst that follows another.
    if (!firstPass_) estimator_.MaybeRequestProbe(now_, false);
    firstPass_ = false;

    const int64_t room = static_cast<int64_t>(InFlightCap()) - static_cast<int64_t>(inFlight_);
    int64_t budget = std::min<int64_t>(std::max<int64_t>(room, 0), pacing_.Available(3));
    while (budget >= kMessageBytes) {
      Send(kMessageBytes);
      budget -= kMessageBytes;
    }
    if (probe_.rate != 0) FillProbe();
  }

  void FillProbe() {
    const uint64_t sentSinceStart = pacing_.TotalConsumed() - probe_.consumedAtStart;
    const int64_t remaining = static_cast<int64_t>(probe_.bytes) - static_cast<int64_t>(sentSinceStart);
    if (remaining >= 64) {
      const int64_t room = std::max<int64_t>(static_cast<int64_t>(InFlightCap()) - static_cast<int64_t>(inFlight_), 0);
      int64_t k = std::min({remaining, room, pacing_.Available(3)});
      while (k >= 64) {
        const uint32_t size = static_cast<uint32_t>(std::min<int64_t>(k, 1100));
        Send(size);
        k -= size;
      }
    }
    const uint64_t sent = pacing_.TotalConsumed() - probe_.consumedAtStart;
    if (sent + 64 >= probe_.bytes || now_ - probe_.startUs >= 60000) {
      const uint32_t last = nextSeq_ - 1;
      if (static_cast<int32_t>(last - probe_.firstSeq) >= 0) {
        estimator_.OnProbeSent(probe_.firstSeq, last, probe_.rate, now_);
      } else {
        estimator_.OnProbeSent(1, 0, probe_.rate, now_);
      }
      probe_ = {};
    }
  }

  void Send(uint32_t size) {
    const uint32_t seq = nextSeq_++;
    pacing_.Consume(size);
    inFlight_ += size;
    Sent record{size, now_, 0};
    const uint64_t start = std::max(now_, linkFreeUs_);
    const double queuedBytes = static_cast<double>(start - now_) * capacityBps_ / 8e6;
    if (queuedBytes + size <= static_cast<double>(link_.queueLimitBytes)) {
      linkFreeUs_ = start + static_cast<uint64_t>(size * 8e6 / capacityBps_);
      if (!(link_.randomLoss > 0 && uniform_(random_) < link_.randomLoss)) {
        record.arrivalUs = linkFreeUs_ + link_.oneWayDelayUs;
        arrivals_.push_back({seq, record.arrivalUs});
      }
    }
    history_[seq] = record;
  }

  // The viewer's side: arrivals in order, a feedback whenever 30 arrived or 50 ms passed.
  void ViewerReceiveUntil(uint64_t t) {
    while (!arrivals_.empty() && arrivals_.front().second <= t) {
      const auto [seq, at] = arrivals_.front();
      arrivals_.pop_front();
      highestArrived_ = seq;
      ++arrivedSinceFeedback_;
      if (arrivedSinceFeedback_ >= 30 || at - lastFeedbackUs_ >= 50000) {
        feedback_.push_back({at + link_.oneWayDelayUs, reportedUpTo_ + 1, highestArrived_});
        reportedUpTo_ = highestArrived_;
        arrivedSinceFeedback_ = 0;
        lastFeedbackUs_ = at;
      }
    }
  }

  void DeliverFeedback() {
    ViewerReceiveUntil(now_);
    while (!feedback_.empty() && feedback_.front().atHostUs <= now_) {
      const FeedbackMessage message = feedback_.front();
      feedback_.pop_front();
      std::vector<PacketResult> results;
      for (uint32_t seq = message.first; seq != message.last + 1; ++seq) {
        const auto it = history_.find(seq);
        if (it == history_.end()) continue;
        const Sent& s = it->second;
        results.push_back({seq, s.size, s.sendUs, s.arrivalUs, s.arrivalUs != 0});
        inFlight_ -= s.size;
        history_.erase(it);
      }
      estimator_.OnTransportFeedback(results, now_);
    }
  }

  struct FeedbackMessage {
    uint64_t atHostUs;
    uint32_t first;
    uint32_t last;
  };

  LinkConfig link_;
  BandwidthEstimator estimator_;
  PacingBudget pacing_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  double capacityBps_;
  uint64_t now_ = 1000000;
  uint64_t nextSampleUs_ = 1000000;
  uint64_t linkFreeUs_ = 0;
  uint64_t inFlight_ = 0;
  uint32_t nextSeq_ = 1;
  bool firstPass_ = true;
  Probe probe_;
  uint64_t probesSent_ = 0;
  std::map<uint32_t, Sent> history_;
  std::deque<std::pair<uint32_t, uint64_t>> arrivals_;
  std::deque<FeedbackMessage> feedback_;
  uint32_t highestArrived_ = 0;
  uint32_t reportedUpTo_ = 0;
  uint32_t arrivedSinceFeedback_ = 0;
  uint64_t lastFeedbackUs_ = 0;
  std::vector<LinkSample> samples_;
};

}  // namespace quennix::test
