#pragma once
// Turns the viewer's transport feedback into the host's target bit rate: the smaller of a
// delay-based estimate (queuing-delay trend with over-use detection, driving rate control) and
// a loss-based bound, raised by successful bandwidth probes. Not thread-safe: the session calls
// every operation under its congestion mutex.
#include <cstdint>
#include <span>

#include "core/feedback/packet_result.h"
#include "host/congestion/acknowledged_rate.h"
#include "host/congestion/arrival_groups.h"
#include "host/congestion/bandwidth_estimator_config.h"
#include "host/congestion/delay_trend.h"
#include "host/congestion/loss_bound.h"
#include "host/congestion/probe_cluster.h"
#include "host/congestion/probe_controller.h"
#include "host/congestion/queuing_delay.h"
#include "host/congestion/rate_control.h"

namespace quennix {

class BandwidthEstimator {
 public:
  explicit BandwidthEstimator(const BandwidthEstimatorConfig& config = {});

  // The results of one feedback, in sequence order. An empty list changes nothing.
  void OnTransportFeedback(std::span<const PacketResult> results, uint64_t nowUs);
  // A burst of screen change starts; afterQuiet when the previous one lies a second or more back.
  void MaybeRequestProbe(uint64_t nowUs, bool afterQuiet);
  // The probe to send now, if any (rate 0 = none).
  ProbeCluster TakeProbeCluster(uint64_t nowUs);
  // The probe went out as the messages first..last; a reversed range or rate 0 cancels it.
  void OnProbeSent(uint32_t firstSeq, uint32_t lastSeq, uint64_t rate, uint64_t nowUs);

  uint64_t Target() const { return target_; }
  uint64_t DelayBasedEstimate() const { return static_cast<uint64_t>(rateControl_.Estimate()); }
  uint64_t LossBasedBound() const { return static_cast<uint64_t>(lossBound_.Bound()); }
  uint64_t AcknowledgedBps() const { return acked_; }
  double LossFraction() const { return lossBound_.LossFraction(); }
  double SmoothedLoss() const { return lossBound_.SmoothedLoss(); }
  BandwidthUsage Signal() const { return signal_; }
  double QueuingDelayMs() const { return queuingDelay_.Ms(); }
  RateControlState RateState() const { return rateControl_.State(); }
  const ProbeController& Probes() const { return probes_; }

 private:
  void OnReceived(const PacketResult& r);
  void UpdateTarget();
  ProbeView View() const;

  BandwidthEstimatorConfig config_;
  uint64_t target_;
  uint64_t acked_ = 0;
  BandwidthUsage signal_ = BandwidthUsage::kNormal;
  AcknowledgedRate ackedRate_;
  QueuingDelay queuingDelay_;
  ArrivalGroups groups_;
  DelayTrend trend_;
  RateControl rateControl_;
  LossBound lossBound_;
  ProbeController probes_;
};

}  // namespace quennix
