// Until the report lifecycle is linked in, the application keeps no reports.
#include "app/report_hooks.h"

namespace quennix {

void ReportsStart() {}
void ReportsStop() {}
void ReportHostPrepared(const TelemetryTicket&) {}
void ReportHostMilestone(int) {}
void ReportFinishHost(SessionOutcome, SessionEndedBy) {}
void ReportViewerConnect() {}
void ReportViewerWaiting(const TelemetryTicket&, uint64_t) {}
void ReportViewerAccepted(uint64_t) {}
void ReportViewerMilestone(int, uint64_t) {}
void ReportViewerGpuDecode(bool) {}
void ReportFinishViewer(SessionOutcome, SessionEndedBy) {}

}  // namespace quennix
