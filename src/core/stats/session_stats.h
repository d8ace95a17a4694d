#pragma once
// The process-wide statistics collector. Producers on any thread update the public atomic slots
// directly (one atomic operation, no lock); a writer thread wakes once per second, takes that second's
// counters by exchanging them with zero, and publishes a summary, a Sample to one callback and, when
// enabled, a line of the statistics file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stats/timeline_snapshot.h"

namespace quennix {

struct StatsSummary {
  double receivedKbps = 0;
  double sentKbps = 0;
  double fps = 0;  // the viewer's when above 0, else the host's
  double g2gP50Ms = 0;
  double g2gP95Ms = 0;
  double g2gP99Ms = 0;
};

// Candidate type names of the selected ICE pair.
struct IcePair {
  std::string local = "none";
  std::string remote = "none";
};

class SessionStats {
 public:
  class PresentTracker;

  // One second of statistics; passed to the callback by reference and valid only during the call.
  struct Sample {
    double intervalS = 1;
    double captureMs = 0, encodeMs = 0;
    double hostFps = 0, viewerFps = 0;
    uint64_t bytesSent = 0, bytesReceived = 0;            // all message types
    uint64_t videoBytesSent = 0, videoBytesReceived = 0;  // types 13, 14 and 16
    uint64_t messages = 0, messagesLost = 0;              // reported by transport feedback
    double rttMs = 0;
    double estimateKbps = 0;
    const uint32_t* g2gCounts = nullptr;  // the second's glass-to-glass counts per millisecond
    size_t g2gBucketCount = 0;
    TimelineSnapshot timeline;
  };
  using SampleCallback = std::function<void(const Sample&)>;

  static constexpr int kMessageTypes = 32;

  // The one instance of the process, created on first use.
  static SessionStats& Instance();

  // The process uses Instance(); separate instances exist for tests.
  SessionStats();
  ~SessionStats();
  SessionStats(const SessionStats&) = delete;
  SessionStats& operator=(const SessionStats&) = delete;

  // Starts the writer thread (and opens the statistics file when asked for); does nothing while running.
  void Start(const std::string& role);
  // Stops and joins the writer and closes the file; does nothing when not running.
  void Stop();

  // Replaces the callback; an empty one removes it. Waits for a running call to finish.
  void SetSampleCallback(SampleCallback callback);

  void SetIcePair(std::string local, std::string remote);
  IcePair GetIcePair() const;
  StatsSummary GetSummary() const;

  // Viewer timeline.
  void ResetTimeline(uint64_t originUs);
  void UpdateChangeTiming(uint64_t changeHostUs, int64_t clockOffsetUs, bool offsetKnown, uint32_t lossyCells,
                          uint32_t unpaintedCells, uint64_t nowUs);
  void OnFramePresented(uint64_t nowUs);
  void AddBarcodeLatency(double ms);

  // Stores value in a first-time slot only while it is still 0; true when this call set it.
  static bool SetFirstTime(std::atomic<uint64_t>& slot, uint64_t value);

  // The slots, in their fixed order. Counters are swapped to zero by the writer each second,
  // gauges are only read, report counters and first-times are never reset by the writer.
  // Host (0..47).
  std::atomic<uint64_t> captureTimeSumUs{0};         // 0
  std::atomic<uint64_t> captures{0};                 // 1
  std::atomic<uint64_t> encodeTimeSumUs{0};          // 2
  std::atomic<uint64_t> encodes{0};                  // 3
  std::atomic<uint64_t> hostFramesSent{0};           // 4
  std::atomic<uint64_t> cellsSent{0};                // 5
  std::atomic<uint64_t> cellsDeferred{0};            // 6
  std::atomic<uint64_t> cellsLost{0};                // 7
  std::atomic<uint64_t> bytesSent[kMessageTypes]{};  // 8 + type
  std::atomic<uint64_t> videoBufferedBytes{0};       // 40, gauge
  std::atomic<uint64_t> targetBitrateBps{0};         // 41, gauge
  std::atomic<uint64_t> delayBasedBps{0};            // 42, gauge
  std::atomic<uint64_t> lossBasedBps{0};             // 43, gauge
  std::atomic<uint64_t> ackedBps{0};                 // 44, gauge
  std::atomic<uint64_t> feedbackMessages{0};         // 45
  std::atomic<uint64_t> feedbackLost{0};             // 46
  std::atomic<uint64_t> feedbackBytes{0};            // 47
  // Viewer (48..91).
  std::atomic<uint64_t> bytesReceived[kMessageTypes]{};  // 48 + (type byte & 31)
  std::atomic<uint64_t> cellsReceived{0};                // 80
  std::atomic<uint64_t> lateMessages{0};                 // 81
  std::atomic<uint64_t> lateMessagesUsed{0};             // 82
  std::atomic<uint64_t> decodeTimeSumUs{0};              // 83
  std::atomic<uint64_t> decodes{0};                      // 84
  std::atomic<uint64_t> uploadTimeSumUs{0};              // 85
  std::atomic<uint64_t> uploads{0};                      // 86
  std::atomic<uint64_t> presentTimeSumUs{0};             // 87
  std::atomic<uint64_t> presents{0};                     // 88
  std::atomic<uint64_t> viewerFramesPresented{0};        // 89
  std::atomic<uint64_t> smoothedRttUs{0};                // 90, gauge
  std::atomic<uint64_t> minRttUs{0};                     // 91, gauge
  // Report counters (92..100).
  std::atomic<uint64_t> keyFrameRequestsReceived{0};  // 92
  std::atomic<uint64_t> resyncRequestsReceived{0};    // 93
  std::atomic<uint64_t> ltrRecoveries{0};             // 94
  std::atomic<uint64_t> qualityLevelChanges{0};       // 95
  std::atomic<uint64_t> videoScaleChanges{0};         // 96
  std::atomic<uint64_t> duplicationAccessLost{0};     // 97
  std::atomic<uint64_t> keyFrameRequestsSent{0};      // 98
  std::atomic<uint64_t> videoFragmentsRebuilt{0};     // 99
  std::atomic<uint64_t> videoDecodeErrors{0};         // 100
  // First-times, NowMicros (101..103).
  std::atomic<uint64_t> firstViewerHelloUs{0};  // 101
  std::atomic<uint64_t> firstPictureSentUs{0};  // 102
  std::atomic<uint64_t> firstHostHelloUs{0};    // 103

 private:
  struct Impl;
  struct Second;

  void WriterLoop();
  void PublishSecond(double intervalS, const std::string& role, const IcePair& ice);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quennix
