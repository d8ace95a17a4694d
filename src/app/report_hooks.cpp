/*
 * Turns host and viewer events into calls on the single ReportLifecycle, and lends it callbacks
 * that read the application's live state. Most functions only forward; some drop a time argument
 * that the lifecycle call does not take.
 */
#include "app/report_hooks.h"

#include "app/app_state.h"
#include "host/host_session.h"
#include "telemetry/report_lifecycle.h"

namespace quennix {
namespace {

ReportLifecycle& Reports() { return ReportLifecycle::Instance(); }

std::optional<ReportVideoStatus> CurrentHostVideoStatus() {
  std::shared_ptr<HostSession> session;
  {
    // The lock covers only the copying of the pointer. The copy keeps the session alive while its
    // status is read, even if the UI thread resets g_hostSession meanwhile.
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    session = g_hostSession;
  }
  if (!session) return std::nullopt;
  const VideoStatus v = session->GetVideoStatus();
  // Filled by position: the order must match the members of ReportVideoStatus, since two swapped
  // flags of the same type would still compile.
  return ReportVideoStatus{v.vendorId, v.encoderName, v.hardware, v.zeroCopy, v.videoLayerOn, v.gdiCaptureSeen};
}

}  // namespace

void ReportsStart(const std::string& firstSignalingUrl) {
  ReportLifecycleHooks hooks;
  hooks.hostVideoStatus = CurrentHostVideoStatus;
  // The hooks load the atomics when they are called, so a report sees the values of that moment,
  // not those at start-up.
  hooks.heldInputsReleased = [] { return g_heldInputsReleased.load(); };
  hooks.remoteDesktopSize = [] { return std::make_pair(g_remoteDesktopWidth.load(), g_remoteDesktopHeight.load()); };
  Reports().SetHooks(std::move(hooks));
  Reports().InitTelemetry(firstSignalingUrl);
}

void ReportsStop() { Reports().Shutdown(); }

void ReportHostPrepared(const TelemetryTicket& ticket) { Reports().BeginHostReport(ticket); }
void ReportHostMilestone(int index) { Reports().MarkHostMilestone(index); }
void ReportFinishHost(SessionOutcome outcome, SessionEndedBy endedBy) { Reports().FinishHostReport(outcome, endedBy); }
void ReportViewerConnect() { Reports().BeginViewerReport(); }
void ReportViewerWaiting(const TelemetryTicket& ticket, uint64_t) { Reports().OnViewerWaitingApproval(ticket); }
void ReportViewerAccepted(uint64_t nowUs) { Reports().OnViewerAccepted(nowUs); }
void ReportViewerMilestone(int index, uint64_t) { Reports().MarkViewerMilestone(index); }
void ReportViewerGpuDecode(bool gpu) { Reports().SetViewerGpuDecode(gpu); }
void ReportViewerLocalSize(int width, int height) {
  // A size that arrives before the first picture is dropped here, not kept for later.
  if (g_firstPictureShown) Reports().SetViewerLocalSize(width, height);
}
void ReportFinishViewer(SessionOutcome outcome, SessionEndedBy endedBy) {
  Reports().FinishViewerReport(outcome, endedBy);
}

}  // namespace quennix
