#pragma once
// Session reports around the application's sessions: telemetry start-up, one report per session
// on each side (created when consent allows, fed from the statistics every second, finished with
// the outcome the application chose, spooled and uploaded), and the consent switch.
//
// Calls for the application (any thread unless noted; none waits on the network):
//   start-up, after SessionStats::Start("app") and the server list: SetHooks(...), InitTelemetry(first server's URL)
//   host:   request prepared -> BeginHostReport(host signaling's GetTelemetryTicket())
//           accepted -> MarkHostMilestone(kMarkApproved); session state "Connected" -> MarkHostMilestone(kMarkIce)
//           end -> FinishHostReport(outcome, endedBy)
//   viewer: Connect pressed -> BeginViewerReport()
//           "waiting_approval" -> OnViewerWaitingApproval(viewer signaling's GetTelemetryTicket())
//           accepted -> OnViewerAccepted(now), the same now as SessionStats::ResetTimeline(now)
//           session state "Connected" -> MarkViewerMilestone(kMarkIce)
//           decode mode chosen -> SetViewerGpuDecode(gpu)
//           window resized once the first picture is shown -> SetViewerLocalSize(w, h)
//           end -> FinishViewerReport(outcome, endedBy)
//   consent checkbox (UI thread): SetTelemetryConsent(ticked); Settings() for the checkbox and notice
//   shutdown, first of all: Shutdown()
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/stats/session_stats.h"
#include "signaling/telemetry_ticket.h"
#include "telemetry/session_report.h"
#include "telemetry/telemetry_settings.h"
#include "telemetry/telemetry_uploader.h"

namespace quennix {

// What the host session says at the end about its capture and video encoder.
struct ReportVideoStatus {
  uint32_t vendorId = 0;
  std::string encoderName;
  bool hardware = false, zeroCopy = false, videoLayerOn = false, gdiCaptureSeen = false;
};

// What the application knows and the report asks for; each may stay empty.
struct ReportLifecycleHooks {
  // The current host session's status, nothing when there is none (called with no report lock held).
  std::function<std::optional<ReportVideoStatus>()> hostVideoStatus;
  // The viewer's held keys and buttons released so far (a counter that only grows).
  std::function<uint64_t()> heldInputsReleased;
  // The remote desktop's width and height (cheap: called under the report mutex).
  std::function<std::pair<int, int>()> remoteDesktopSize;
  // The PCI vendor id of the renderer's graphics adapter, 0 when unknown.
  std::function<uint32_t()> rendererVendorId;
};

struct SessionReportHolder {
  std::unique_ptr<SessionReport> report;
  // Statistics counters when the report was made.
  uint64_t keyFrameRequestsReceived = 0, resyncRequestsReceived = 0, ltrRecoveries = 0, qualityLevelChanges = 0,
           videoScaleChanges = 0, accessLost = 0;
  uint64_t keyFrameRequestsSent = 0, fragmentsRebuilt = 0, decodeErrors = 0, heldInputsReleased = 0;
  uint64_t timelineOriginUs = 0;  // viewer: when the host accepted
  bool gpuDecode = false;
  bool videoSeen = false;
};

class ReportLifecycle {
 public:
  explicit ReportLifecycle(SessionStats& stats);
  ~ReportLifecycle();
  ReportLifecycle(const ReportLifecycle&) = delete;
  ReportLifecycle& operator=(const ReportLifecycle&) = delete;

  // The process's reports, over SessionStats::Instance().
  static ReportLifecycle& Instance();

  // Before InitTelemetry.
  void SetHooks(ReportLifecycleHooks hooks);
  // The user's data folder and QUENNIX_TELEMETRY decide; once, at start-up.
  void InitTelemetry(const std::string& firstSignalingUrl);
  void InitTelemetry(const std::string& firstSignalingUrl, const std::string& baseDir, bool envDisabled);
  // Null before InitTelemetry. For the consent checkbox and notice (UI thread).
  TelemetrySettings* Settings() const { return settings_.get(); }
  void SetTelemetryConsent(bool on);

  void BeginHostReport(const TelemetryTicket& ticket);
  void MarkHostMilestone(int index);
  void FinishHostReport(SessionOutcome outcome, SessionEndedBy endedBy);

  void BeginViewerReport();
  void OnViewerWaitingApproval(const TelemetryTicket& ticket);
  void OnViewerAccepted(uint64_t nowUs);
  void MarkViewerMilestone(int index);
  void SetViewerGpuDecode(bool gpu);
  void SetViewerLocalSize(int w, int h);
  void FinishViewerReport(SessionOutcome outcome, SessionEndedBy endedBy);

  // The statistics sample callback (installed by InitTelemetry).
  void OnStatsSample(const SessionStats::Sample& sample);
  // Finishes open reports as cancelled by the user, removes the sample callback, stops the uploader.
  void Shutdown();

  bool HasHostReport() const;
  bool HasViewerReport() const;
  TelemetryUploader& Uploader() { return uploader_; }

 private:
  std::unique_ptr<SessionReportHolder> CreateSessionReport(int side);
  void FinalizeSessionReport(std::unique_ptr<SessionReportHolder> holder, SessionOutcome outcome,
                             SessionEndedBy endedBy, const std::optional<ReportVideoStatus>& status);
  bool Enabled() const { return settings_ && settings_->IsEnabled(); }
  void FeedHost(SessionReportHolder& h, const SessionStats::Sample& s, const IcePair& ice, uint64_t now);
  void FeedViewer(SessionReportHolder& h, const SessionStats::Sample& s, const IcePair& ice, uint64_t now);
  void StartUploader();

  SessionStats& stats_;
  ReportLifecycleHooks hooks_;
  std::unique_ptr<TelemetrySettings> settings_;
  std::string endpoint_;
  TelemetryUploader uploader_;
  mutable std::mutex reportMutex_;  // guards the two holders
  std::unique_ptr<SessionReportHolder> hostReport_;
  std::unique_ptr<SessionReportHolder> viewerReport_;
};

}  // namespace quennix
