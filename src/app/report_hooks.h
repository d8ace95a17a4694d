#pragma once
// Where the application tells the session reports what happened (the report lifecycle of
// src/telemetry), in the roles' own words.
#include <cstdint>
#include <string>

#include "signaling/telemetry_ticket.h"
#include "telemetry/session_report.h"

namespace quennix {

// Start-up and shutdown.
// After the server list: the hooks, then telemetry with the first server.
void ReportsStart(const std::string& firstSignalingUrl);
// First of the shutdown: open reports finished as cancelled by the user, the uploader stopped.
void ReportsStop();

// Host side: a new report for a prepared session (any earlier one finished first), a milestone, the end.
void ReportHostPrepared(const TelemetryTicket& ticket);
void ReportHostMilestone(int index);
void ReportFinishHost(SessionOutcome outcome, SessionEndedBy endedBy);

// Viewer side.
void ReportViewerConnect();  // a new report; the earlier one ends as cancelled by the user
void ReportViewerWaiting(const TelemetryTicket& ticket, uint64_t nowUs);
void ReportViewerAccepted(uint64_t nowUs);
void ReportViewerMilestone(int index, uint64_t nowUs);
void ReportViewerGpuDecode(bool gpu);
void ReportFinishViewer(SessionOutcome outcome, SessionEndedBy endedBy);
// The remote-session window's new client size, once the first picture is shown.
void ReportViewerLocalSize(int width, int height);

}  // namespace quennix
