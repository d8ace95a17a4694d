#include "core/stats/session_stats.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/stats/latency_histogram.h"
#include "core/log.h"
#include "core/stats/present_tracker.h"
#include "core/stats/stats_file.h"

namespace quennix {

struct SessionStats::Impl {
  // Main mutex: flags, role, ICE pair, summary, opening and closing of the file.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool running = false;
  bool stop = false;
  std::string role;
  StatsFile file;
  IcePair ice;
  StatsSummary summary;
  LatencyHistogram g2g;
  LatencyHistogram barcode;
  std::mutex timelineMutex;
  PresentTracker tracker;
  std::mutex callbackMutex;
  SampleCallback callback;
  std::thread writer;
  // The writer's copies of one second's histograms.
  LatencyHistogram::Counts g2gSecond{};
  LatencyHistogram::Counts barcodeSecond{};
};

namespace {

uint64_t Take(std::atomic<uint64_t>& slot) { return slot.exchange(0, std::memory_order_relaxed); }
uint64_t Read(const std::atomic<uint64_t>& slot) { return slot.load(std::memory_order_relaxed); }

// Swaps a time sum and its count to zero: the average in milliseconds, 0 without events.
double TakeAverageMs(std::atomic<uint64_t>& sumUs, std::atomic<uint64_t>& count) {
  const uint64_t sum = Take(sumUs);
  const uint64_t n = Take(count);
  return n == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(n) / 1000.0;
}

uint64_t TakeBytes(std::atomic<uint64_t> (&slots)[SessionStats::kMessageTypes], std::array<uint64_t, 32>& out) {
  uint64_t total = 0;
  for (int t = 0; t < SessionStats::kMessageTypes; ++t) total += out[t] = Take(slots[t]);
  return total;
}

bool IsVideoType(int t) { return t == 13 || t == 14 || t == 16; }

uint64_t WallMillis() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

SessionStats& SessionStats::Instance() {
  static SessionStats instance;
  return instance;
}

SessionStats::SessionStats() : impl_(std::make_unique<Impl>()) {}

SessionStats::~SessionStats() { Stop(); }

void SessionStats::Start(const std::string& role) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->running) return;
  impl_->running = true;
  impl_->stop = false;
  impl_->role = role;
  if (StatsSwitchOn(std::getenv("QUENNIX_STATS")) && impl_->file.Open(role))
    Log(kLogInfo, "SessionStats", "Writing 1 Hz stats to " + impl_->file.Path());
  impl_->writer = std::thread(&SessionStats::WriterLoop, this);
}

void SessionStats::Stop() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->stop) return;
    impl_->stop = true;
    writer = std::move(impl_->writer);
  }
  impl_->wake.notify_all();
  writer.join();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->running = false;
  impl_->stop = false;
  impl_->file.Close();
}

void SessionStats::SetSampleCallback(SampleCallback callback) {
  std::lock_guard<std::mutex> lock(impl_->callbackMutex);
  impl_->callback = std::move(callback);
}

void SessionStats::SetIcePair(std::string local, std::string remote) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ice.local = std::move(local);
  impl_->ice.remote = std::move(remote);
}

IcePair SessionStats::GetIcePair() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->ice;
}

StatsSummary SessionStats::GetSummary() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->summary;
}

void SessionStats::ResetTimeline(uint64_t originUs) {
  std::lock_guard<std::mutex> lock(impl_->timelineMutex);
  impl_->tracker = PresentTracker(originUs);
}

void SessionStats::UpdateChangeTiming(uint64_t changeHostUs, int64_t clockOffsetUs, bool offsetKnown,
                                      uint32_t lossyCells, uint32_t unpaintedCells, uint64_t nowUs) {
  std::lock_guard<std::mutex> lock(impl_->timelineMutex);
  impl_->tracker.OnChangeReport(changeHostUs, clockOffsetUs, offsetKnown, lossyCells, unpaintedCells, nowUs);
}

void SessionStats::OnFramePresented(uint64_t nowUs) {
  int64_t latencyUs;
  {
    std::lock_guard<std::mutex> lock(impl_->timelineMutex);
    latencyUs = impl_->tracker.OnPresent(nowUs);
  }
  if (latencyUs >= 0) impl_->g2g.Add(LatencyHistogram::BucketForMicros(latencyUs));
}

void SessionStats::AddBarcodeLatency(double ms) { impl_->barcode.Add(LatencyHistogram::BucketForMs(ms)); }

bool SessionStats::SetFirstTime(std::atomic<uint64_t>& slot, uint64_t value) {
  uint64_t expected = 0;
  return slot.compare_exchange_strong(expected, value);
}

void SessionStats::WriterLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point previous = Clock::now();
  std::unique_lock<std::mutex> lock(impl_->mutex);
  for (;;) {
    if (impl_->wake.wait_until(lock, Clock::now() + std::chrono::seconds(1), [this] { return impl_->stop; })) return;
    const std::string role = impl_->role;
    const IcePair ice = impl_->ice;
    lock.unlock();
    const Clock::time_point now = Clock::now();
    double interval = std::chrono::duration<double>(now - previous).count();
    previous = now;
    if (!(interval > 0)) interval = 1;
    PublishSecond(interval, role, ice);
    lock.lock();
  }
}

void SessionStats::PublishSecond(double interval, const std::string& role, const IcePair& ice) {
  Impl& d = *impl_;
  StatsFileRecord r;
  Sample sample;
  sample.intervalS = interval;

  sample.bytesSent = TakeBytes(bytesSent, r.txBytesByType);
  sample.bytesReceived = TakeBytes(bytesReceived, r.rxBytesByType);
  for (int t = 0; t < kMessageTypes; ++t) {
    if (!IsVideoType(t)) continue;
    sample.videoBytesSent += r.txBytesByType[t];
    sample.videoBytesReceived += r.rxBytesByType[t];
  }
  d.g2g.TakeInto(d.g2gSecond);
  d.barcode.TakeInto(d.barcodeSecond);
  {
    std::lock_guard<std::mutex> lock(d.timelineMutex);
    d.tracker.TakeInto(sample.timeline);
  }
  const LatencyHistogram::Counts& g2g = d.g2gSecond;
  r.g2gP50Ms = HistogramPercentile(g2g.data(), g2g.size(), 0.50);
  r.g2gP95Ms = HistogramPercentile(g2g.data(), g2g.size(), 0.95);
  r.g2gP99Ms = HistogramPercentile(g2g.data(), g2g.size(), 0.99);
  r.barcodeP50Ms = HistogramPercentile(d.barcodeSecond.data(), d.barcodeSecond.size(), 0.50);
  r.barcodeP95Ms = HistogramPercentile(d.barcodeSecond.data(), d.barcodeSecond.size(), 0.95);

  r.captureMs = sample.captureMs = TakeAverageMs(captureTimeSumUs, captures);
  r.encodeMs = sample.encodeMs = TakeAverageMs(encodeTimeSumUs, encodes);
  r.decodeMs = TakeAverageMs(decodeTimeSumUs, decodes);
  r.uploadMs = TakeAverageMs(uploadTimeSumUs, uploads);
  r.presentMs = TakeAverageMs(presentTimeSumUs, presents);
  r.hostFps = sample.hostFps = static_cast<double>(Take(hostFramesSent)) / interval;
  r.viewerFps = sample.viewerFps = static_cast<double>(Take(viewerFramesPresented)) / interval;
  r.cellsSent = Take(cellsSent);
  r.cellsDeferred = Take(cellsDeferred);
  r.cellsLost = Take(cellsLost);
  r.cellsReceived = Take(cellsReceived);
  r.lateMsgs = Take(lateMessages);
  r.lateUsed = Take(lateMessagesUsed);
  r.msgs = sample.messages = Take(feedbackMessages);
  r.msgsLost = sample.messagesLost = Take(feedbackLost);
  const uint64_t msgBytes = Take(feedbackBytes);
  r.msgBytesMean = r.msgs == 0 ? 0.0 : static_cast<double>(msgBytes) / static_cast<double>(r.msgs);

  r.bufferedBytes = Read(videoBufferedBytes);
  r.targetBitrateBps = Read(targetBitrateBps);
  r.delayBps = Read(delayBasedBps);
  r.lossBps = Read(lossBasedBps);
  r.ackedBps = Read(ackedBps);
  r.rttMs = sample.rttMs = static_cast<double>(Read(smoothedRttUs)) / 1000.0;
  r.rttMinMs = static_cast<double>(Read(minRttUs)) / 1000.0;
  sample.estimateKbps = static_cast<double>(r.targetBitrateBps) / 1000.0;
  sample.g2gCounts = g2g.data();
  sample.g2gBucketCount = g2g.size();

  {
    std::lock_guard<std::mutex> lock(d.mutex);
    StatsSummary& s = d.summary;
    s.receivedKbps = static_cast<double>(sample.bytesReceived) * 8 / 1000 / interval;
    s.sentKbps = static_cast<double>(sample.bytesSent) * 8 / 1000 / interval;
    s.fps = sample.viewerFps > 0 ? sample.viewerFps : sample.hostFps;
    s.g2gP50Ms = r.g2gP50Ms;
    s.g2gP95Ms = r.g2gP95Ms;
    s.g2gP99Ms = r.g2gP99Ms;
  }
  {
    std::lock_guard<std::mutex> lock(d.callbackMutex);
    if (d.callback) d.callback(sample);
  }
  if (d.file.IsOpen()) {
    r.wallMs = WallMillis();
    r.monoMs = NowMicros() / 1000;
    r.role = role;
    r.iceLocal = ice.local;
    r.iceRemote = ice.remote;
    d.file.WriteLine(FormatStatsFileLine(r, sample.timeline));
  }
}

}  // namespace quennix
