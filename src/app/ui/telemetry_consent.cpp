/*
 * Thin forwards to the ReportLifecycle singleton: the queries fetch its settings afresh on each
 * call and answer false while that pointer is null, and marking the notice then does nothing.
 */
#include "app/ui/telemetry_consent.h"

#include "telemetry/report_lifecycle.h"

namespace quennix {

namespace {
TelemetrySettings* Settings() { return ReportLifecycle::Instance().Settings(); }
}  // namespace

bool TelemetryEnabled() { return Settings() != nullptr && Settings()->IsEnabled(); }

bool TelemetrySwitchedOffByEnvironment() { return Settings() != nullptr && Settings()->EnvDisabled(); }

void SetTelemetryConsent(bool on) { ReportLifecycle::Instance().SetTelemetryConsent(on); }

bool TelemetryNoticeDue() { return Settings() != nullptr && Settings()->IsEnabled() && !Settings()->NoticeShown(); }

void MarkTelemetryNoticeShown() {
  if (Settings() != nullptr) Settings()->MarkNoticeShown();
}

}  // namespace quennix
