/*
 * Reduces exact system facts and enum values to a small set of words and classes for the session
 * report, using functions that keep no state.
 */
#include "telemetry/report_vocabulary.h"

#include <algorithm>
#include <cmath>

#include "signaling/web_url.h"

namespace quennix {

// Only the thousands of the last number survive: 10, 0, 19045 gives "10.0.19xxx", and 6, 8, 12
// gives "6.8.00xxx". Clamping keeps each part to at most two digits.
std::string FormatOsVersion(int major, int minor, int build) {
  const int thousands = std::clamp(build / 1000, 0, 99);
  std::string text = std::to_string(std::clamp(major, 0, 99)) + "." + std::to_string(std::clamp(minor, 0, 99)) + ".";
  if (thousands < 10) text += '0';
  return text + std::to_string(thousands) + "xxx";
}

int RamClass(uint64_t totalBytes) {
  // Rounding comes first so that memory slightly short of its nominal size keeps its class: 15.6
  // GiB counts as 16. In between, the lower class applies, so 12 GiB gives 8, and anything that
  // rounds below 8 gives 4.
  const double gib = std::round(static_cast<double>(totalBytes) / static_cast<double>(1ull << 30));
  if (gib >= 32) return 32;
  if (gib >= 16) return 16;
  if (gib >= 8) return 8;
  return 4;
}

std::string PciVendorName(uint32_t id) {
  switch (id) {
    case 0x1002:
    case 0x1022:
      return "amd";
    case 0x10DE:
      return "nvidia";
    case 0x1414:
      return "microsoft";
    case 0x5143:
    case 0x4D4F4351:
      return "qualcomm";
    case 0x8086:
      return "intel";
    default:
      return "other";
  }
}

std::string EncoderVendorName(const std::string& name, bool hardware) {
  if (!hardware) return "software";
  // The search words are lower case, so the name must be too. The first matching group wins when a
  // name fits several.
  const std::string lower = ToLowerAscii(name);
  auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
  if (has("quick sync") || has("quicksync") || has("intel") || has("qsv")) return "quicksync";
  if (has("nvidia") || has("nvenc")) return "nvenc";
  if (has("amd") || has("amf") || has("radeon")) return "amf";
  return "other";
}

std::string OutcomeText(SessionOutcome outcome, bool pictureReached) {
  // Once a picture was reached, the passed outcome no longer matters: a session cancelled
  // afterwards still reads "pictured".
  if (pictureReached) return "pictured";
  switch (outcome) {
    case SessionOutcome::kPictured: return "pictured";
    case SessionOutcome::kRejected: return "rejected";
    case SessionOutcome::kApprovalTimeout: return "approval_timeout";
    case SessionOutcome::kIceFailed: return "ice_failed";
    case SessionOutcome::kSignalingLost: return "signaling_lost";
    case SessionOutcome::kVersionMismatch: return "version_mismatch";
    case SessionOutcome::kCancelled: return "cancelled";
    case SessionOutcome::kHostLeft: return "host_left";
    default: return "error";
  }
}

std::string EndedByText(SessionEndedBy endedBy, bool outcomeSet) {
  // Without an outcome the endedBy value is ignored.
  if (!outcomeSet) return "user";
  switch (endedBy) {
    case SessionEndedBy::kUser: return "user";
    case SessionEndedBy::kPeer: return "peer";
    case SessionEndedBy::kNetwork: return "network";
    default: return "error";
  }
}

std::string ReconnectResultText(ReconnectResult result) {
  switch (result) {
    case ReconnectResult::kOk: return "ok";
    case ReconnectResult::kFailed: return "failed";
    default: return "none";
  }
}

}  // namespace quennix
