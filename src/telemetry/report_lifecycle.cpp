#include "telemetry/report_lifecycle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/clock.h"
#include "core/log.h"
#include "platform/data_folder.h"
#include "platform/system_facts.h"
#include "signaling/web_url.h"
#include "telemetry/report_vocabulary.h"

namespace quennix {

namespace {

constexpr const char* kTag = "Quennix";

// A counter that has fallen below its baseline gives 0 instead of wrapping to a huge unsigned
// number.
uint64_t Delta(uint64_t now, uint64_t baseline) { return now > baseline ? now - baseline : 0; }

// Zero, negative and NaN readings all fail the test and give `otherwise`.
double PositiveOr(double v, double otherwise) { return v > 0 ? v : otherwise; }

}  // namespace

ReportLifecycle::ReportLifecycle(SessionStats& stats) : stats_(stats) {}

ReportLifecycle::~ReportLifecycle() {
  // The callback captures this, so it must not outlive the object. settings_ is non-null only
  // after InitTelemetry, which is also what installs the callback.
  if (settings_) stats_.SetSampleCallback({});
}

ReportLifecycle& ReportLifecycle::Instance() {
  static ReportLifecycle instance(SessionStats::Instance());
  return instance;
}

// This write takes no lock, while the sample callback reads hooks_ once InitTelemetry has
// installed it; hence the hooks have to be in place first.
void ReportLifecycle::SetHooks(ReportLifecycleHooks hooks) { hooks_ = std::move(hooks); }

void ReportLifecycle::InitTelemetry(const std::string& firstSignalingUrl) {
  InitTelemetry(firstSignalingUrl, DataFolderPath(), IsFalseValue(std::getenv("QUENNIX_TELEMETRY")));
}

void ReportLifecycle::InitTelemetry(const std::string& firstSignalingUrl, const std::string& baseDir,
                                    bool envDisabled) {
  settings_ = std::make_unique<TelemetrySettings>(baseDir, envDisabled);
  endpoint_ = DeriveHttpUrl(firstSignalingUrl, "/api/telemetry");
  if (envDisabled) Log(kLogInfo, kTag, "QUENNIX_TELEMETRY=0: no session reports.");
  // Installed even while reports are off, so that consent given later needs only the uploader
  // started. Samples that arrive with no open report are simply ignored.
  stats_.SetSampleCallback([this](const SessionStats::Sample& s) { OnStatsSample(s); });
  if (settings_->IsEnabled()) StartUploader();
}

// endpoint_ is kept from InitTelemetry because consent may be given long after start-up. It is
// empty when the signaling URL has no web form.
void ReportLifecycle::StartUploader() { uploader_.Start(endpoint_, settings_->GetSpoolDirectory()); }

std::unique_ptr<SessionReportHolder> ReportLifecycle::CreateSessionReport(int side) {
  SystemInfo info;
  info.side = side;
  info.reportId = RandomHex(16);
  info.appVersion = "1.0.0";
  info.build = "abcf919";
  if (settings_) info.installMonthId = settings_->GetInstallMonthId();
  // The kernel's major and minor version and its patch level in the build's place.
  if (auto kernel = RunningKernelVersion()) info.osVersion = FormatOsVersion(kernel->major, kernel->minor, kernel->patch);
  info.cpuCores = std::min(HardwareThreadCount(), 256);
  const uint64_t memory = TotalMemoryBytes();
  info.ramGb = memory == 0 ? 0 : RamClass(memory);
  info.tileCacheCap = side == 0 ? -1 : 0;
  uint32_t vendor = side == 1 && hooks_.rendererVendorId ? hooks_.rendererVendorId() : 0;
  if (vendor == 0) vendor = GraphicsVendorId();
  // No vendor known: the report leaves the key out.
  if (vendor != 0) info.adapterVendor = PciVendorName(vendor);

  auto holder = std::make_unique<SessionReportHolder>();
  holder->report = std::make_unique<SessionReport>(std::move(info), NowMicros());
  if (side == 0) {
    stats_.firstViewerHelloUs.store(0);
    stats_.firstPictureSentUs.store(0);
    holder->keyFrameRequestsReceived = stats_.keyFrameRequestsReceived.load();
    holder->resyncRequestsReceived = stats_.resyncRequestsReceived.load();
    holder->ltrRecoveries = stats_.ltrRecoveries.load();
    holder->qualityLevelChanges = stats_.qualityLevelChanges.load();
    holder->videoScaleChanges = stats_.videoScaleChanges.load();
    holder->accessLost = stats_.duplicationAccessLost.load();
  } else {
    stats_.firstHostHelloUs.store(0);
    holder->keyFrameRequestsSent = stats_.keyFrameRequestsSent.load();
    holder->fragmentsRebuilt = stats_.videoFragmentsRebuilt.load();
    holder->decodeErrors = stats_.videoDecodeErrors.load();
    holder->heldInputsReleased = hooks_.heldInputsReleased ? hooks_.heldInputsReleased() : 0;
  }
  return holder;
}

void ReportLifecycle::BeginHostReport(const TelemetryTicket& ticket) {
  // A report still open from an earlier request is closed first, so its counter growth ends before
  // the new baselines are taken.
  FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kPeer);
  // Made before the lock: making the install identifier may write the settings file.
  std::unique_ptr<SessionReportHolder> fresh = Enabled() ? CreateSessionReport(0) : nullptr;
  std::lock_guard<std::mutex> lock(reportMutex_);
  hostReport_ = std::move(fresh);
  if (hostReport_) {
    hostReport_->report->SetTicket(ticket.ref, ticket.token);
    hostReport_->report->MarkMilestone(kMarkWaiting, NowMicros());
  }
}

// With no open report this does nothing, so the application can call it whether or not consent was
// given. The viewer's setters behave the same way.
void ReportLifecycle::MarkHostMilestone(int index) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (hostReport_) hostReport_->report->MarkMilestone(index, NowMicros());
}

// Moving the holder out under the lock decides who finishes it: a second call finds null and
// returns, and the sample callback no longer sees the report.
void ReportLifecycle::FinishHostReport(SessionOutcome outcome, SessionEndedBy endedBy) {
  std::unique_ptr<SessionReportHolder> holder;
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    holder = std::move(hostReport_);
  }
  if (!holder) return;
  // Never under the report mutex: the hook takes the host session's lock.
  std::optional<ReportVideoStatus> status = hooks_.hostVideoStatus ? hooks_.hostVideoStatus() : std::nullopt;
  FinalizeSessionReport(std::move(holder), outcome, endedBy, status.value_or(ReportVideoStatus{}));
}

// The new report replaces the old one in a single locked step, and the old one is finalized after
// the lock is released. With reports disabled, fresh is null and the slot is just emptied.
void ReportLifecycle::BeginViewerReport() {
  std::unique_ptr<SessionReportHolder> fresh = Enabled() ? CreateSessionReport(1) : nullptr;
  std::unique_ptr<SessionReportHolder> old;
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    old = std::move(viewerReport_);
    viewerReport_ = std::move(fresh);
  }
  if (old) FinalizeSessionReport(std::move(old), SessionOutcome::kCancelled, SessionEndedBy::kUser, std::nullopt);
}

void ReportLifecycle::OnViewerWaitingApproval(const TelemetryTicket& ticket) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (!viewerReport_) return;
  viewerReport_->report->SetTicket(ticket.ref, ticket.token);
  viewerReport_->report->MarkMilestone(kMarkWaiting, NowMicros());
}

void ReportLifecycle::OnViewerAccepted(uint64_t nowUs) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (!viewerReport_) return;
  viewerReport_->report->MarkMilestone(kMarkApproved, nowUs);
  // FeedViewer adds the timeline's relative picture time to this origin, so both must start from
  // the same moment: accepted at 5,000,000 with a picture 800,000 later gives 5,800,000.
  viewerReport_->timelineOriginUs = nowUs;
}

void ReportLifecycle::MarkViewerMilestone(int index) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (viewerReport_) viewerReport_->report->MarkMilestone(index, NowMicros());
}

// Kept on the holder, not written to the report yet, because the decode mode counts only if video
// bytes are seen before the end.
void ReportLifecycle::SetViewerGpuDecode(bool gpu) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (viewerReport_) viewerReport_->gpuDecode = gpu;
}

void ReportLifecycle::SetViewerLocalSize(int w, int h) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (viewerReport_) viewerReport_->report->SetLocalSize(w, h);
}

void ReportLifecycle::FinishViewerReport(SessionOutcome outcome, SessionEndedBy endedBy) {
  std::unique_ptr<SessionReportHolder> holder;
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    holder = std::move(viewerReport_);
  }
  if (!holder) return;
  if (holder->report->PictureReached() && hooks_.remoteDesktopSize) {
    const auto [w, h] = hooks_.remoteDesktopSize();
    holder->report->SetRemoteSize(w, h);
  }
  FinalizeSessionReport(std::move(holder), outcome, endedBy, std::nullopt);
}

// The caller hands over sole ownership, so no lock is needed for the report. Counters are added as
// growth since creation: a baseline of 40 and a current value of 47 add 7. Outcome and counters
// must be in place before Build, whose text is what gets spooled.
void ReportLifecycle::FinalizeSessionReport(std::unique_ptr<SessionReportHolder> holder, SessionOutcome outcome,
                                            SessionEndedBy endedBy, const std::optional<ReportVideoStatus>& status) {
  SessionReport& report = *holder->report;
  SystemInfo& info = report.systemInfo();
  if (info.side == 0) {
    report.AddToCounter(kKeyframeRequests, Delta(stats_.keyFrameRequestsReceived, holder->keyFrameRequestsReceived));
    report.AddToCounter(kResyncRequests, Delta(stats_.resyncRequestsReceived, holder->resyncRequestsReceived));
    report.AddToCounter(kLtrRecoveries, Delta(stats_.ltrRecoveries, holder->ltrRecoveries));
    report.AddToCounter(kLadderSteps, Delta(stats_.qualityLevelChanges, holder->qualityLevelChanges));
    report.AddToCounter(kVideoScaleChanges, Delta(stats_.videoScaleChanges, holder->videoScaleChanges));
    report.AddToCounter(kAccessLost, Delta(stats_.duplicationAccessLost, holder->accessLost));
    const ReportVideoStatus s = status.value_or(ReportVideoStatus{});
    if (s.vendorId != 0) info.adapterVendor = PciVendorName(s.vendorId);
    // Either an encoder name or an active video layer counts as having an encoder. A named encoder
    // that is not hardware is still reported as "software".
    info.encoder = !s.encoderName.empty() || s.videoLayerOn ? EncoderVendorName(s.encoderName, s.hardware) : "none";
    // Left unset when the layer is off, so "not applicable" stays distinct from a recorded false.
    if (s.videoLayerOn) info.zeroCopy.Set(s.zeroCopy);
    info.videoLayer.Set(s.videoLayerOn);
    if (s.gdiCaptureSeen) info.gdiFallback.Set(true);
  } else {
    report.AddToCounter(kKeyframeRequests, Delta(stats_.keyFrameRequestsSent, holder->keyFrameRequestsSent));
    report.AddToCounter(kFecRebuilt, Delta(stats_.videoFragmentsRebuilt, holder->fragmentsRebuilt));
    report.AddToCounter(kDecodeErrors, Delta(stats_.videoDecodeErrors, holder->decodeErrors));
    const uint64_t released = hooks_.heldInputsReleased ? hooks_.heldInputsReleased() : 0;
    report.AddToCounter(kHeldKeysReleased, Delta(released, holder->heldInputsReleased));
    info.videoLayer.Set(holder->videoSeen);
    info.decoder = holder->videoSeen ? (holder->gpuDecode ? "hardware" : "software") : "none";
    if (holder->videoSeen) info.gpuDecode.Set(holder->gpuDecode);
  }
  const uint64_t now = NowMicros();
  report.SetOutcome(outcome, endedBy, now, ReconnectResult::kNone);
  uploader_.Spool(report.Build(now));
}

// The lock covers both feeds, so a Finish call cannot take a report away halfway through a sample.
// The mutex is not recursive: the remoteDesktopSize hook, called from FeedViewer, must not call
// back into methods that lock it.
void ReportLifecycle::OnStatsSample(const SessionStats::Sample& sample) {
  const uint64_t now = NowMicros();
  const IcePair ice = stats_.GetIcePair();
  std::lock_guard<std::mutex> lock(reportMutex_);
  if (hostReport_) FeedHost(*hostReport_, sample, ice, now);
  if (viewerReport_) FeedViewer(*viewerReport_, sample, ice, now);
}

void ReportLifecycle::FeedHost(SessionReportHolder& h, const SessionStats::Sample& s, const IcePair& ice,
                               uint64_t now) {
  SessionReport& report = *h.report;
  // The statistics hold the moment of the event itself, so the milestone gets that time and not
  // the later time of this sample.
  if (const uint64_t t = stats_.firstViewerHelloUs.load()) report.MarkMilestone(kMarkHello, t);
  if (const uint64_t t = stats_.firstPictureSentUs.load()) report.MarkMilestone(kMarkPicture, t);
  if (ice.local != "none") report.SetIcePairTypes(ice.local, ice.remote);
  ReportSample r;
  r.intervalS = s.intervalS;
  r.fps = s.hostFps;
  r.rttMs = PositiveOr(s.rttMs, -1);
  r.estKbps = PositiveOr(s.estimateKbps, -1);
  r.captureMs = PositiveOr(s.captureMs, -1);
  r.encodeMs = PositiveOr(s.encodeMs, -1);
  // Frames are derived from the rate: 1.02 s at 59 fps is 60.18, rounded to 60. The floor of 0
  // keeps a negative product from becoming a huge unsigned count.
  r.framesProduced = static_cast<uint64_t>(std::llround(std::max(0.0, s.intervalS * s.hostFps)));
  r.msgs = s.messages;
  r.msgsLost = s.messagesLost;
  r.bytesSent = s.bytesSent;
  r.videoBytes = s.videoBytesSent;
  report.AddSample(r, now);
}

void ReportLifecycle::FeedViewer(SessionReportHolder& h, const SessionStats::Sample& s, const IcePair& ice,
                                 uint64_t now) {
  SessionReport& report = *h.report;
  if (const uint64_t t = stats_.firstHostHelloUs.load()) report.MarkMilestone(kMarkHello, t);
  // A negative picture time means none yet, and an origin of 0 means OnViewerAccepted has not run,
  // so there is nothing to add the offset to.
  if (s.timeline.firstPictureUs >= 0 && h.timelineOriginUs != 0) {
    report.MarkMilestone(kMarkPicture, h.timelineOriginUs + static_cast<uint64_t>(s.timeline.firstPictureUs));
  }
  if (ice.local != "none") report.SetIcePairTypes(ice.local, ice.remote);
  // Latches for the rest of the session; later samples without video bytes do not clear it.
  if (s.videoBytesReceived > 0) h.videoSeen = true;
  ReportSample r;
  r.intervalS = s.intervalS;
  r.fps = s.viewerFps;
  r.rttMs = PositiveOr(s.rttMs, -1);
  r.bytesReceived = s.bytesReceived;
  r.videoBytes = s.videoBytesReceived;
  if (report.PictureReached() && hooks_.remoteDesktopSize) {
    const auto [w, hgt] = hooks_.remoteDesktopSize();
    r.lossyCells = s.timeline.lossyCells;
    // Counts 64-pixel cells with partial ones rounded up: 1920 x 1080 gives 30 * 17 = 510.
    // Negative sizes count as 0.
    r.totalCells = static_cast<uint64_t>((std::max(0, w) + 63) / 64) * static_cast<uint64_t>((std::max(0, hgt) + 63) / 64);
  }
  report.AddSample(r, now);
  if (s.g2gCounts != nullptr) report.AddLatencyCounts(s.g2gCounts, s.g2gBucketCount);
  report.AddFreezes(s.timeline);
}

// Has no effect before InitTelemetry or while the environment switch disables reports. Turning
// consent on opens no report for a session already running, since only the Begin calls create one.
void ReportLifecycle::SetTelemetryConsent(bool on) {
  if (!settings_ || settings_->EnvDisabled()) return;
  if (on) {
    settings_->SetEnabled(true);
    StartUploader();
    return;
  }
  // Nothing may leave or stay on disk once consent is gone: the uploader stops first (aborting a
  // post in progress and dropping its queue), the open reports go unsent, then the spool goes.
  uploader_.Stop();
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    hostReport_.reset();
    viewerReport_.reset();
  }
  settings_->SetEnabled(false);
}

// The reports are finished first because finishing spools them through the uploader, which is
// stopped last.
void ReportLifecycle::Shutdown() {
  FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  FinishViewerReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  stats_.SetSampleCallback({});
  uploader_.Stop();
}

bool ReportLifecycle::HasHostReport() const {
  std::lock_guard<std::mutex> lock(reportMutex_);
  return hostReport_ != nullptr;
}

bool ReportLifecycle::HasViewerReport() const {
  std::lock_guard<std::mutex> lock(reportMutex_);
  return viewerReport_ != nullptr;
}

}  // namespace quennix
