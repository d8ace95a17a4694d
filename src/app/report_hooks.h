#pragma once
// Where the application tells the session reports what happened. The report lifecycle lives in
// src/telemetry; until it is linked in these do nothing, so the roles run the same either way.
#include <cstdint>

#include "signaling/telemetry_ticket.h"

namespace quennix {

// How a session ended and who ended it (the report's codes).
enum class SessionOutcome : int32_t {
  kPictured = 0,
  kRejected = 1,
  kApprovalTimeout = 2,
  kIceFailed = 3,
  kSignalingLost = 4,
  kVersionMismatch = 5,
  kCancelled = 6,
  kHostLeft = 7,
  kError = 8,
};
enum class SessionEndedBy : int32_t { kUser = 0, kPeer = 1, kNetwork = 2, kError = 3 };

// Start-up and shutdown.
void ReportsStart();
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

}  // namespace quennix
