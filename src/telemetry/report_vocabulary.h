#pragma once
// The small vocabularies of values a session report carries.
#include <cstdint>
#include <string>

#include "telemetry/session_report.h"

namespace quennix {

// "major.minor.NNxxx": each number at most 99, the build divided by 1000 as two digits.
std::string FormatOsVersion(int major, int minor, int build);
// Physical memory as 4, 8, 16 or 32 (GiB, rounded to the nearest).
int RamClass(uint64_t totalBytes);
// "amd", "nvidia", "microsoft", "qualcomm", "intel" or "other".
std::string PciVendorName(uint32_t vendorId);
// "software" unless hardware; then "quicksync", "nvenc", "amf" or "other" by the name.
std::string EncoderVendorName(const std::string& name, bool hardware);

// The report's texts of the codes; a picture reached makes any outcome "pictured".
std::string OutcomeText(SessionOutcome outcome, bool pictureReached);
std::string EndedByText(SessionEndedBy endedBy, bool outcomeSet);
std::string ReconnectResultText(ReconnectResult result);

}  // namespace quennix
