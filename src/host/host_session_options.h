#pragma once
// The host session's tuning switches, read once from the environment: two when the session is
// made, the rest when it initialises. "Present" switches count whatever their value, even "0".
#include <cstdint>

#include "host/congestion/bandwidth_estimator_config.h"

namespace quennix {

// Read by the constructor.
struct HostInputOptions {
  bool noViewHint = false;   // QUENNIX_NO_VIEW_HINT: ignore ViewHint; Hello without 0x200
  bool noTextInput = false;  // QUENNIX_NO_TEXT_INPUT: ignore TextInput and horizontal wheel; Hello without 0x100
  // QUENNIX_INPUT_CALLBACK_THREAD: "input" messages go through the connection's callback thread
  // (the earlier way, for comparison) instead of straight from the network thread.
  bool inputCallbackThread = false;

  static HostInputOptions FromEnv();
};

// Read by Initialize.
struct HostSessionOptions {
  static constexpr int32_t kDefaultVideoRatePct = 85;
  static constexpr uint32_t kDefaultVideoTtlMs = 150;

  bool noVideoLayer = false;   // QUENNIX_NO_VIDEO_LAYER
  bool forceVideo = false;     // QUENNIX_FORCE_VIDEO (also allows a software encoder)
  bool softwareVideo = false;  // QUENNIX_SOFTWARE_VIDEO or QUENNIX_FORCE_VIDEO
  bool noLtr = false;          // QUENNIX_NO_LTR
  bool sharpen = false;        // QUENNIX_SHARPEN
  bool fullResVideo = false;   // QUENNIX_FULL_RES_VIDEO
  bool fecSmoothLoss = true;   // false when QUENNIX_FEC_SMOOTH_LOSS is exactly "0"
  int32_t videoRatePct = kDefaultVideoRatePct;  // QUENNIX_VIDEO_RATE_PCT when 20..500
  uint32_t videoTtlMs = kDefaultVideoTtlMs;     // QUENNIX_VIDEO_TTL_MS when 20..5000
  bool noTileBundle = false;   // QUENNIX_NO_TILE_BUNDLE
  bool noTileFec = false;      // QUENNIX_NO_TILE_FEC
  bool noRefineOrder = false;  // QUENNIX_NO_REFINE_ORDER
  // QUENNIX_CAPTURE_IDLE_POLL: a quiet desktop is looked at every 16 ms (the earlier way, for
  // comparison) instead of waiting for its next change.
  bool captureIdlePoll = false;
  // QUENNIX_FIRST_SEQ_FOR_TEST (decimal, 1..2^32-1): where the transport sequence counter
  // starts, so that tests can run a stream across its wrap without sending 2^32 messages.
  uint32_t firstSeqForTest = 1;
  // QUENNIX_LOSS_PER_PACKET, QUENNIX_QUEUE_GATE_MS, QUENNIX_NO_PROBING.
  BandwidthEstimatorConfig estimator;

  static HostSessionOptions FromEnv();
};

// A number in [lo, hi] taken from the variable's leading digits; fallback when it is missing or
// out of range (these two switches ignore bad values instead of clamping them).
int64_t EnvNumberInRange(const char* name, int64_t fallback, int64_t lo, int64_t hi);

}  // namespace quennix
