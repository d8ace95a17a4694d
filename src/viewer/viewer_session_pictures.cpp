// ViewerSession: handing cells, moves, the lossless mask and decoded pictures on, and measuring
// glass-to-glass latency. Everything here runs with the core mutex held.
#include <algorithm>

#include "core/wire/byte_reader.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/stats/session_stats.h"
#include "viewer/viewer_core.h"
#include "viewer/viewer_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "ViewerSession";
constexpr size_t kVideoFrameMinSize = 34;
constexpr size_t kVideoFrameDataOffset = 5 + 29;
constexpr uint32_t kMinVideoSide = 16;

// The largest picture side a host encodes for a desktop side: the desktop's, scaled down at most,
// odd sides one larger, never below 16.
uint32_t LargestVideoSide(uint32_t desktopSide) { return std::max(kMinVideoSide, (desktopSide + 1) & ~1u); }

}  // namespace

// Desktop size goes along with each cell, while the present request follows separately from
// OnFrameApplied. The sink's running time counts as upload time, and the cell is added to the
// total that OnFrameApplied reports and clears.
void ViewerSession::OnTile(const uint8_t* pixels, const CellRect& rect) {
  if (!rectSink) return;
  const uint64_t start = NowMicros();
  rectSink(pixels, rect.x, rect.y, rect.w, rect.h, desktopWidth_, desktopHeight_, false);
  SessionStats::Instance().uploadTimeSumUs.fetch_add(NowMicros() - start);
  ++tilesSinceFrame_;
}

// The mask is copied because OnFrameApplied hands it on later, perhaps only after the first video
// picture. A newer map replaces one still waiting, so the sink sees just the latest.
void ViewerSession::OnCellMap(const uint8_t* mask, uint32_t cols, uint32_t rows) {
  maskCopy_.assign(mask, mask + static_cast<size_t>(cols) * rows);
  maskCols_ = cols;
  maskRows_ = rows;
  maskDirty_ = true;
}

void ViewerSession::OnFrameApplied(uint64_t captureUs) {
  const uint64_t t0 = NowMicros();
  RecordLatencySample(captureUs);
  // Before any video has been shown there is nothing to compose the mask with; it waits.
  if (videoShown_ && maskDirty_ && maskSink_) {
    maskSink_(maskCopy_.data(), maskCols_, maskRows_, desktopWidth_, desktopHeight_);
    maskDirty_ = false;
  }
  // The flag is set while ShowVideoPictureLocked is inside the core's OnVideoFrameDecoded. A call
  // arriving from there requests no present and leaves the cell count standing for the next
  // ordinary frame.
  if (!videoDelivering_) {
    if (rectSink) rectSink(nullptr, 0, 0, 0, 0, desktopWidth_, desktopHeight_, true);
    SessionStats& stats = SessionStats::Instance();
    stats.uploadTimeSumUs.fetch_add(NowMicros() - t0);
    // A frame without cells still counts as one upload: 0 cells add 1, 12 cells add 12.
    stats.uploads.fetch_add(tilesSinceFrame_ == 0 ? 1 : tilesSinceFrame_);
    tilesSinceFrame_ = 0;
  }
  // Zero means no capture time is known, and measuring from it would put a meaningless figure into
  // the statistics.
  if (captureUs != 0) ReportFrameLatency(captureUs);
}

void ViewerSession::OnVideoUnit(const ViewerVideoUnit& unit) {
  if (!decoder_) return;
  SessionStats& stats = SessionStats::Instance();
  // A unit announcing a larger picture than the desktop is no picture of it; the decoder would
  // size itself for whatever the unit claims.
  if (unit.width > LargestVideoSide(desktopWidth_) || unit.height > LargestVideoSide(desktopHeight_)) {
    stats.videoDecodeErrors.fetch_add(1);
    core_->OnVideoDecodeFailed(NowMicros());
    return;
  }
  std::vector<DecodedFrame> frames;
  const uint64_t start = NowMicros();
  const bool ok = decoder_->DecodePacket(unit.data, unit.size, unit.frameNumber, unit.captureUs, unit.width,
                                         unit.height, frames);
  stats.decodeTimeSumUs.fetch_add(NowMicros() - start);
  stats.decodes.fetch_add(1);
  // A unit that gave no picture was not decoded either: what is predicted from it must wait for a
  // key frame, like after a rejected one.
  if (!ok || frames.empty()) {
    stats.videoDecodeErrors.fetch_add(1);
    core_->OnVideoDecodeFailed(NowMicros());
  } else {
    ShowVideoPictureLocked(frames.back());  // older pictures of the call are already superseded
  }
  decoder_->ReleaseFrames(frames);
}

void ViewerSession::ShowVideoPictureLocked(const DecodedFrame& picture) {
  // The picture is credited to the unit it came from: its stamp, mask and capture time.
  RecordLatencySample(picture.hostTimestampUs);
  if (picture.texture) {
    if (!textureSink) return;  // a picture on the device with nowhere to go is dropped
    textureSink(picture.texture, picture.subresource, picture.width, picture.height);
  } else if (nv12Sink_) {
    nv12Sink_(picture.bytes.data(), picture.width, picture.height);
  }
  // Set before the core is told, so that an OnFrameApplied call made during OnVideoFrameDecoded
  // can already deliver a waiting mask with the first picture.
  videoShown_ = true;
  videoDelivering_ = true;
  core_->OnVideoFrameDecoded(picture.frameNumber);
  videoDelivering_ = false;
}

// Handles a whole framed message without going through the core's video bookkeeping: no failure is
// reported to the core and no mask is touched. Messages that are too short are dropped silently.
void ViewerSession::HandleVideoFrameLocked(const uint8_t* message, size_t size) {
  if (size < kVideoFrameMinSize || !decoder_) return;
  // Reading starts at byte 6. The four fields take 4 + 4 + 4 + 8 = 20 bytes, up to byte 25; bytes
  // 26 to 33 are skipped and the payload starts at 34.
  ByteReader r(std::span<const uint8_t>(message + 5 + 1, size - 5 - 1));
  uint32_t frameNumber = 0, width = 0, height = 0;
  uint64_t hostUs = 0;
  if (!r.ReadU32(frameNumber) || !r.ReadU32(width) || !r.ReadU32(height) || !r.ReadU64(hostUs)) return;
  SessionStats& stats = SessionStats::Instance();
  std::vector<DecodedFrame> frames;
  const uint64_t start = NowMicros();
  const bool ok = decoder_->DecodePacket(message + kVideoFrameDataOffset, size - kVideoFrameDataOffset,
                                         frameNumber, hostUs, width, height, frames);
  stats.decodeTimeSumUs.fetch_add(NowMicros() - start);
  stats.decodes.fetch_add(1);
  if (!ok) {
    Log(kLogWarn, kTag, "DecodePacket returned false for frame #" + std::to_string(frameNumber));
    decoder_->ReleaseFrames(frames);
    return;
  }
  // This path may run without a core, in which case the host's stamps are used with no clock
  // correction.
  const int64_t offset = core_ ? core_->GetStats().clockOffsetUs : 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const DecodedFrame& frame = frames[i];
    ++latencyFrames_;
    latency_.AddSample(MeasureLatencyMs(frame.hostTimestampUs, offset));
    // Logs pictures 1 to 5, then 15, 30, 45 and so on, to keep the log short.
    if (latencyFrames_ <= 5 || latencyFrames_ % 15 == 0) {
      Log(kLogInfo, kTag, FormatLatencyLine("Frame", latencyFrames_, latency_));
    }
    // Every returned picture yields a latency sample, but only the last is shown.
    if (i + 1 == frames.size() && onFrame_) {
      if (frame.texture) {
        if (textureSink) textureSink(frame.texture, frame.subresource, frame.width, frame.height);
      } else if (!frame.bytes.empty()) {
        onFrame_(frame.bytes.data(), frame.width, frame.height);
      }
    }
    if (onLatency_) onLatency_(latency_);
  }
  decoder_->ReleaseFrames(frames);
}

// Requires core_ to exist. The clock offset is passed with a flag that is false while the offset
// is 0, next to the grid's current lossy and unpainted cell counts.
void ViewerSession::RecordLatencySample(uint64_t captureUs) {
  const ViewerCoreStats stats = core_->GetStats();
  const ViewerCellGrid& grid = core_->CellGrid();
  SessionStats::Instance().UpdateChangeTiming(captureUs, stats.clockOffsetUs, stats.clockOffsetUs != 0,
                                              static_cast<uint32_t>(grid.LossyCount()),
                                              static_cast<uint32_t>(grid.UnpaintedCount()), NowMicros());
}

double ViewerSession::MeasureLatencyMs(uint64_t captureUs, int64_t clockOffsetUs) const {
  // LatencyMicros gives microseconds; dividing as double keeps the fraction, so 12500 becomes 12.5
  // ms.
  return static_cast<double>(LatencyMicros(captureUs, clockOffsetUs, NowMicros())) / 1000.0;
}

void ViewerSession::ReportFrameLatency(uint64_t captureUs) {
  ++latencyFrames_;
  latency_.AddSample(MeasureLatencyMs(captureUs, core_->GetStats().clockOffsetUs));
  if (latencyFrames_ < 6 || latencyFrames_ % 30 == 0) {
    Log(kLogInfo, kTag, FormatLatencyLine("Pavix Frame", latencyFrames_, latency_));
  }
  if (onLatency_) onLatency_(latency_);
}

}  // namespace quennix
