#include "core/connection/rtc_init.h"

#include <chrono>
#include <mutex>

#include "core/env.h"
#include "core/log.h"
#include "rtc/configuration.h"

namespace quennix {

SctpEnvSettings ReadSctpEnvSettings() {
  SctpEnvSettings settings;
  if (auto text = EnvText("QUENNIX_SCTP_SENDBUF")) {
    const int64_t kb = ParseLeadingNumber(*text);
    if (kb >= 16 && kb <= 8192) settings.sendBufferKb = static_cast<uint32_t>(kb);
  }
  if (auto text = EnvText("QUENNIX_SCTP_DELAYED_SACK_MS")) {
    // Compared as unsigned, so a negative value is out of range.
    const auto ms = static_cast<uint64_t>(ParseLeadingNumber(*text));
    if (ms <= 500) settings.delayedSackMs = static_cast<uint32_t>(ms);
  }
  return settings;
}

std::string SctpSettingsLogText(const SctpEnvSettings& settings) {
  std::string text = "SCTP send buffer set to " + std::to_string(settings.sendBufferKb) + " KB";
  if (settings.delayedSackMs) text += ", delayed SACK " + std::to_string(*settings.delayedSackMs) + " ms";
  return text + ".";
}

void RtcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    const SctpEnvSettings settings = ReadSctpEnvSettings();
    rtc::SctpSettings sctp;
    sctp.sendBufferSize = size_t{settings.sendBufferKb} * 1024;
    if (settings.delayedSackMs) sctp.delayedSackTime = std::chrono::milliseconds(*settings.delayedSackMs);
    rtc::SetSctpSettings(sctp);
    Log(kLogInfo, "RtcInit", SctpSettingsLogText(settings));
  });
}

}  // namespace quennix
