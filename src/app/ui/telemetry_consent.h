#pragma once
// The consent checkbox and the one-time notice ask the session reports' settings through these.
namespace quennix {

bool TelemetryEnabled();
// QUENNIX_TELEMETRY switched reports off for this run: the checkbox cannot change anything.
bool TelemetrySwitchedOffByEnvironment();
void SetTelemetryConsent(bool on);
// The settings exist, reports are on and the notice was never shown.
bool TelemetryNoticeDue();
void MarkTelemetryNoticeShown();

}  // namespace quennix
