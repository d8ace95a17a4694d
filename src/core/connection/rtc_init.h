#pragma once
// One-time set-up of the network layer for the whole process: SCTP buffer and acknowledgement
// settings from the environment.
#include <cstdint>
#include <optional>
#include <string>

namespace quennix {

struct SctpEnvSettings {
  uint32_t sendBufferKb = 128;               // QUENNIX_SCTP_SENDBUF, 16..8192
  std::optional<uint32_t> delayedSackMs;     // QUENNIX_SCTP_DELAYED_SACK_MS, 0..500
};

SctpEnvSettings ReadSctpEnvSettings();

// "SCTP send buffer set to 128 KB[, delayed SACK 20 ms]."
std::string SctpSettingsLogText(const SctpEnvSettings& settings);

// Applies the settings and logs them; runs once per process whoever calls first.
void RtcInit();

}  // namespace quennix
