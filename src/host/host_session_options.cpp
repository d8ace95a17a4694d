#include "host/host_session_options.h"

#include "core/env.h"

namespace quennix {

HostInputOptions HostInputOptions::FromEnv() {
  HostInputOptions o;
  o.noViewHint = EnvSwitch("QUENNIX_NO_VIEW_HINT");
  o.noTextInput = EnvSwitch("QUENNIX_NO_TEXT_INPUT");
  o.inputCallbackThread = EnvSwitch("QUENNIX_INPUT_CALLBACK_THREAD");
  return o;
}

int64_t EnvNumberInRange(const char* name, int64_t fallback, int64_t lo, int64_t hi) {
  const auto text = EnvText(name);
  if (!text) return fallback;
  const int64_t value = ParseLeadingNumber(*text);
  // A rejected value is replaced, not clamped: 600 for QUENNIX_VIDEO_RATE_PCT gives 85, not 500.
  return value >= lo && value <= hi ? value : fallback;
}

HostSessionOptions HostSessionOptions::FromEnv() {
  HostSessionOptions o;
  o.noVideoLayer = EnvSwitch("QUENNIX_NO_VIDEO_LAYER");
  o.forceVideo = EnvSwitch("QUENNIX_FORCE_VIDEO");
  o.softwareVideo = EnvSwitch("QUENNIX_SOFTWARE_VIDEO") || o.forceVideo;
  o.noLtr = EnvSwitch("QUENNIX_NO_LTR");
  o.sharpen = EnvSwitch("QUENNIX_SHARPEN");
  o.fullResVideo = EnvSwitch("QUENNIX_FULL_RES_VIDEO");
  const auto smooth = EnvText("QUENNIX_FEC_SMOOTH_LOSS");
  o.fecSmoothLoss = !(smooth && *smooth == "0");
  o.videoRatePct = static_cast<int32_t>(EnvNumberInRange("QUENNIX_VIDEO_RATE_PCT", kDefaultVideoRatePct, 20, 500));
  o.videoTtlMs = static_cast<uint32_t>(EnvNumberInRange("QUENNIX_VIDEO_TTL_MS", kDefaultVideoTtlMs, 20, 5000));
  o.noTileBundle = EnvSwitch("QUENNIX_NO_TILE_BUNDLE");
  o.noTileFec = EnvSwitch("QUENNIX_NO_TILE_FEC");
  o.noRefineOrder = EnvSwitch("QUENNIX_NO_REFINE_ORDER");
  o.captureIdlePoll = EnvSwitch("QUENNIX_CAPTURE_IDLE_POLL");
  o.firstSeqForTest = static_cast<uint32_t>(EnvNumberInRange("QUENNIX_FIRST_SEQ_FOR_TEST", 1, 1, UINT32_MAX));
  o.estimator = LoadBandwidthEstimatorConfig();
  return o;
}

}  // namespace quennix
