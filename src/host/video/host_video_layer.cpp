/*
 * Turns one captured texture into queued video messages. SendVideoFrame opens or reuses the
 * encoder, lets BuildRequest choose between key frame, long-term recovery, marking and a plain
 * frame, then checks what the encoder really produced before it touches the slots or the cell
 * state. The unit is fragmented, and QueueFrame and QueueParity assign seqs from the session's
 * shared nextSeq, so their order matters. The recovery state is shared with the loss handling: a
 * refused encode leaves recovery pending, and a sent IDR or long-term recovery frame clears it.
 */
#include "host/video/host_video_layer.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "core/clock.h"
#include "core/fec/fec_builders.h"
#include "core/wire/fragment_header.h"
#include "core/wire/hello.h"
#include "core/log.h"
#include "core/stats/session_stats.h"
#include "core/wire/video_frame_header.h"
#include "host/capture/captured_frame.h"
#include "host/sending/fec_policy.h"
#include "host/cells/host_cell_state.h"
#include "host/cells/quality_level.h"
#include "host/video/video_fragmenter.h"
#include "host/sending/video_send_state.h"

namespace quennix {
namespace {

constexpr const char* kTag = "HostSession";

// Starts at 85% of the target, kept within 150000 to 20000000: a target of 10000000 gives 8500000,
// while 100000 gives 85000 and is raised to 150000.
uint32_t EncoderStartRate(uint64_t target) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(target * 85 / 100, 150000, 20000000));
}

// Wraparound-tolerant order: Newer(2, 0xFFFFFFFF) is true because the difference is 3. Equal
// numbers are not newer.
bool Newer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

// encoder_ is built from *catalog_, so catalog_ must stay declared before it: members are
// initialised in declaration order and destroyed in reverse.
HostVideoLayer::HostVideoLayer(VideoLayerContext context, std::unique_ptr<H264EncoderCatalog> catalog)
    : ctx_(std::move(context)), catalog_(std::move(catalog)), encoder_(*catalog_) {}

HostVideoLayer::~HostVideoLayer() { encoder_.Release(); }

bool HostVideoLayer::StartVideoLayer(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t encodeWidth,
                                     uint32_t encodeHeight, uint64_t targetBps) {
  // Giving up is final for this object, so a failed open is not retried on every frame.
  if (givenUp_) return false;
  // Odd sides are encoded one pixel larger (4:2:0 pictures are even).
  const uint32_t w = (encodeWidth + 1) & ~1u, h = (encodeHeight + 1) & ~1u;
  // A new desktop size reopens it too, even where it scales to the same encode size: the encoder
  // refuses pictures of another source size.
  if (encoder_.IsOpen() && encoder_.encodeWidth() == w && encoder_.encodeHeight() == h &&
      encoder_.sourceWidth() == sourceWidth && encoder_.sourceHeight() == sourceHeight) {
    return true;
  }
  encoder_.Release();
  const bool softwareAllowed = ctx_.options.softwareVideo;
  const bool opened = encoder_.Initialize(sourceWidth, sourceHeight, kEncoderFps, EncoderStartRate(targetBps),
                                          encodeWidth, encodeHeight, !softwareAllowed);
  if (opened && (encoder_.hardware() || softwareAllowed)) {
    if (ctx_.onLayerOn) ctx_.onLayerOn(encoder_.name(), encoder_.hardware(), encoder_.zeroCopy());
    // A newly opened encoder holds none of the earlier pictures, so the old slots and reference
    // mean nothing to it and the first frame must be an IDR.
    VideoRecoveryState& r = ctx_.send.video.recovery;
    r.recoveryPending = true;
    r.forceIdr = true;
    r.ltr = {};
    r.referenceValid = false;
    lastMarkUs_ = 0;
    return true;
  }
  if (opened) {
    Log(kLogInfo, kTag,
        "No hardware H.264 encoder on the capture adapter: the video layer stays off (set QUENNIX_SOFTWARE_VIDEO=1 "
        "to use the software encoder).");
  } else {
    Log(kLogWarn, kTag,
        "Video encoder unavailable (" + std::to_string(encodeWidth) + "x" + std::to_string(encodeHeight) +
            "): the video layer is off for this session, tiles only.");
  }
  encoder_.Release();
  givenUp_ = true;
  return false;
}

int32_t HostVideoLayer::RecoverySlot(const VideoRecoveryState& r, uint32_t frame) {
  int32_t best = -1;
  for (int32_t s = 0; s < 2; ++s) {
    const LtrSlot& slot = r.ltr[static_cast<size_t>(s)];
    // Anything newer than the limit may itself depend on the lost frame. With acknowledged slots
    // at frames 40 and 90 and a limit of 70, slot 0 is chosen.
    if (!slot.valid || !slot.acknowledged || Newer(slot.frameNumber, frame)) continue;
    if (best < 0 || Newer(slot.frameNumber, r.ltr[static_cast<size_t>(best)].frameNumber)) best = s;
  }
  return best;
}

// Fills an empty slot first, then replaces an unacknowledged one, and only then the older of two
// acknowledged ones, so the newest acknowledged reference stays available. Acknowledged frames 40
// and 90 give slot 0.
int32_t HostVideoLayer::MarkSlot(const VideoRecoveryState& r) {
  if (!r.ltr[0].valid) return 0;
  if (!r.ltr[1].valid) return 1;
  if (!r.ltr[0].acknowledged) return 0;
  if (!r.ltr[1].acknowledged) return 1;
  if (r.ltr[0].frameNumber == r.ltr[1].frameNumber) return -1;
  return Newer(r.ltr[1].frameNumber, r.ltr[0].frameNumber) ? 0 : 1;
}

// Cases are tried by urgency: a forced IDR at normal quality, recovery from a slot, a small key
// frame when no slot fits, and a periodic mark only when no recovery is due. slot is set to 0 or 1
// only together with recoveryAttempt.
EncodeRequest HostVideoLayer::BuildRequest(uint64_t now, bool ltrUsable, bool& recoveryAttempt, int32_t& slot) {
  EncodeRequest request;
  VideoRecoveryState& r = ctx_.send.video.recovery;
  recoveryAttempt = false;
  slot = -1;
  if (r.recoveryPending && r.forceIdr) {
    request.forceKeyframe = true;
  } else if (r.recoveryPending && ltrUsable) {
    // Without a valid reference the last frame number is the limit, so any acknowledged slot up to
    // that frame qualifies.
    slot = RecoverySlot(r, r.referenceValid ? r.referenceFrame : frameCounter_);
    if (slot >= 0) {
      request.useLtrBitmap = static_cast<uint16_t>(1u << slot);
      recoveryAttempt = true;
    } else {
      request.forceKeyframe = request.lowQualityKeyframe = true;
    }
  } else if (r.recoveryPending) {
    request.forceKeyframe = request.lowQualityKeyframe = true;
  } else if (ltrUsable && now - lastMarkUs_ >= kLtrMarkIntervalUs) {
    const int32_t mark = MarkSlot(r);
    if (mark >= 0) {
      request.markLtrSlot = mark;
      // Restarts the interval on the request itself, so an encoder that ignores the mark is not
      // asked again on the next frame.
      lastMarkUs_ = now;
    }
  }
  return request;
}

bool HostVideoLayer::SendVideoFrame(const CapturedFrame& frame, const QualityLevel& row, uint64_t target, uint64_t now,
                                    bool sharpen) {
  if (!frame.texture) return false;
  SessionStats& stats = ctx_.send.stats;
  const uint32_t srcW = frame.texture->width(), srcH = frame.texture->height();
  // A sharpen pass skips Want and so keeps the current scale. Changes made before the encoder is
  // open are not counted.
  if (!sharpen && scale_.Want(row.videoScale, now) && encoder_.IsOpen()) {
    stats.videoScaleChanges.fetch_add(1, std::memory_order_relaxed);
  }
  const float s = scale_.current();
  if (!StartVideoLayer(srcW, srcH, VideoScale::EncodeSide(srcW, s), VideoScale::EncodeSide(srcH, s), target)) {
    return false;
  }
  encoder_.SetBitrate(rate_.Frame(now, row.maxFps, target, ctx_.options.videoRatePct));

  const uint32_t caps = ctx_.viewer.capabilities.load();
  // Long-term recovery needs the option left on, an encoder with slots and a viewer that announced
  // the capability; otherwise repairs use key frames.
  const bool ltrUsable = !ctx_.options.noLtr && encoder_.ltrSlots() > 0 && (caps & Capability::LtrRecovery) != 0;
  VideoRecoveryState& r = ctx_.send.video.recovery;
  // Read after StartVideoLayer, which sets the flag when it reopens the encoder.
  const bool pendingAtStart = r.recoveryPending;
  bool recoveryAttempt = false;
  int32_t slot = -1;
  const EncodeRequest request = BuildRequest(now, ltrUsable, recoveryAttempt, slot);
  // Copied now because the slot may be overwritten below, when the encoder marks this same
  // picture.
  const uint32_t reference = slot >= 0 ? r.ltr[static_cast<size_t>(slot)].frameNumber : 0;

  units_.clear();
  const auto t0 = std::chrono::steady_clock::now();
  const bool encoded = encoder_.EncodeFrame(frame.texture, frame.captureTimeUs, units_, request);
  stats.encodeTimeSumUs.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now() - t0)
                                                            .count()),
                                  std::memory_order_relaxed);
  stats.encodes.fetch_add(1, std::memory_order_relaxed);
  if (!encoded || units_.empty()) return Fail();

  Outcome outcome;
  // One encode may return several units, so their results are merged. An ltrIndex of 2 or more,
  // such as the default 0xFFFF, counts as no mark.
  for (const EncodedVideoUnit& u : units_) {
    outcome.idr = outcome.idr || u.keyframe;
    if (u.ltrInfoValid && u.ltrIndex < 2) outcome.marked = u.ltrIndex;
    outcome.referenced |= u.ltrBitmap;
  }
  // An IDR references no earlier picture, so it repairs the loss by itself and must not be flagged
  // as a long-term recovery.
  if (recoveryAttempt && outcome.idr) recoveryAttempt = false;
  // For slot 1 the tested bit is 2. If it is missing, the picture was predicted from something
  // else, which the viewer may lack, so the picture is dropped and an IDR forced.
  if (recoveryAttempt && !(outcome.referenced & (1u << slot))) {
    Log(kLogWarn, kTag,
        "Encoder did not use LTR slot " + std::to_string(slot) + " for the recovery frame: sending an IDR.");
    r.forceIdr = true;
    return Fail();
  }

  HostCellState& cells = ctx_.send.cells;
  // Moves must be marked dirty before coverage is taken, or this frame would not name their cells.
  // On a sharpen pass the marks stay in dirty for a later frame.
  for (const MoveRect& move : cells.pendingMoves) cells.grid.MarkRect(move, cells.dirty);
  cells.pendingMoves.clear();
  coverage_ = sharpen ? cells.lossy.lossy : cells.dirty;

  const uint8_t flags = static_cast<uint8_t>((outcome.idr ? FragmentHeader::kIdr : 0) |
                                             (recoveryAttempt ? FragmentHeader::kLtrRecovery : 0) |
                                             (outcome.marked >= 0 ? FragmentHeader::kLongTermReference : 0));
  VideoFrameHeader header;
  header.captureTime = static_cast<uint64_t>(frame.captureTimeUs);
  header.tileFrameStamp = ctx_.send.lastTileFrame;
  header.width = static_cast<uint16_t>(encoder_.encodeWidth());
  header.height = static_cast<uint16_t>(encoder_.encodeHeight());
  header.mask = EncodeCellBitmap(coverage_);
  header.ltrReference = reference;
  unit_.clear();
  if (!header.Serialize(unit_, flags)) return Fail();
  for (const EncodedVideoUnit& u : units_) unit_.insert(unit_.end(), u.bytes.begin(), u.bytes.end());
  lastUnitBytes_ = static_cast<uint32_t>(unit_.size());

  // The number is taken only after the encode and header succeed, so the earlier returns use none
  // up. The first frame is 1.
  const uint32_t k = ++frameCounter_;
  // An IDR invalidates all older references, so the slots are emptied before the mark of this same
  // picture is stored.
  if (outcome.idr) r.ltr = {};
  if (outcome.marked >= 0) {
    r.ltr[static_cast<size_t>(outcome.marked)] = LtrSlot{k, true, false};
    lastMarkUs_ = now;
  }
  // Only the slot used for the recovery is kept.
  if (recoveryAttempt) {
    for (int32_t i = 0; i < 2; ++i) {
      if (i != slot) r.ltr[static_cast<size_t>(i)] = LtrSlot{};
    }
  }

  // The fragments are built for seqs starting at nextSeq, and QueueFrame then assigns those
  // numbers, so nothing may take a seq in between.
  FragmentVideoFrame(unit_, k, flags, ctx_.send.nextSeq, fragments_, ctx_.send.video.pool);
  if (fragments_.empty()) {
    r.recoveryPending = true;
    return false;
  }
  QueueFrame(k, outcome.idr, sharpen, now);

  if (outcome.idr || recoveryAttempt) {
    r.recoveryPending = false;
    r.forceIdr = false;
    r.referenceValid = false;
  } else {
    // A plain frame repairs nothing: if recovery was due and the encoder ignored the key-frame
    // request, it stays due.
    r.recoveryPending = pendingAtStart;
  }
  // A sharpen frame leaves dirty, lossy and the schedule alone. Any other frame covers all dirty
  // cells, so they are cleared, marked lossy and the sharpen count restarts.
  if (!sharpen) {
    std::fill(cells.dirty.begin(), cells.dirty.end(), false);
    for (uint32_t c = 0; c < coverage_.size(); ++c) {
      if (coverage_[c]) cells.lossy.MarkLossy(c, now);
    }
    ctx_.sharpen.count = 0;
    ctx_.sharpen.lastBigChangeUs = now;
  }
  stats.hostFramesSent.fetch_add(1, std::memory_order_relaxed);
  SessionStats::SetFirstTime(stats.firstPictureSentUs, now);
  if (recoveryAttempt) stats.ltrRecoveries.fetch_add(1, std::memory_order_relaxed);
  LogFrame(k, outcome, recoveryAttempt, slot, reference, pendingAtStart && request.lowQualityKeyframe && outcome.idr,
           target);
  return true;
}

// An encode that failed or was refused: no usable reference is left, the next frame repairs.
bool HostVideoLayer::Fail() {
  // dirty is untouched, so the next frame still covers the same cells. With the slots emptied,
  // that frame is a key frame, and a small one unless forceIdr is set.
  VideoRecoveryState& r = ctx_.send.video.recovery;
  r.ltr = {};
  r.recoveryPending = true;
  lastMarkUs_ = 0;
  return false;
}

void HostVideoLayer::QueueFrame(uint32_t k, bool idr, bool sharpen, uint64_t now) {
  VideoSendState& video = ctx_.send.video;
  uint32_t& nextSeq = ctx_.send.nextSeq;
  const uint32_t count = static_cast<uint32_t>(fragments_.size());
  VideoFrameRecord record;
  record.frameNumber = k;
  record.firstSeq = nextSeq;
  // Inclusive: with nextSeq 100 and 3 fragments the range is 100 to 102. Parity seqs go into seqs
  // but lie outside this range.
  record.lastSeq = nextSeq + count - 1;
  record.sendTimeUs = now;
  record.keyFrame = idr;
  // A sharpen frame is recorded as covering no cells, since it left the dirty marks in place.
  record.cells = sharpen ? CellBitmap(coverage_.size(), false) : coverage_;
  // Copies the pointers only; the history and the queue share the same buffers.
  record.fragments = fragments_;
  record.sendCounts.assign(count, 0);
  record.acked.assign(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t seq = nextSeq + i;
    record.seqs.push_back(seq);
    video.sequenceMap[seq] = {k, static_cast<uint16_t>(i)};
    video.queue.Push({fragments_[i], seq, false});
  }
  // Must advance before QueueParity, whose packets take the seqs right after the fragments. The
  // record is moved into the history last, once parity has added its seqs.
  nextSeq += count;
  QueueParity(record);
  lastFragmentCount_ = count;
  video.history.Append(std::move(record));
}

void HostVideoLayer::QueueParity(VideoFrameRecord& record) {
  // Reset first, so that the early returns below log zero parity.
  lastParityCount_ = 0;
  const uint32_t caps = ctx_.viewer.capabilities.load();
  if (!(caps & Capability::VideoFec)) return;
  const uint16_t ratio = ChooseFecRatio(ctx_.viewer.fecLoss.load(), ctx_.viewer.rttUs.load(),
                                        (caps & Capability::StrongVideoFec) != 0);
  if (!FecRatioUsable(ratio)) return;
  // The spans borrow the fragment buffers, which the record keeps alive while the parity is built.
  std::vector<std::span<const uint8_t>> spans;
  spans.reserve(record.fragments.size());
  for (const auto& f : record.fragments) spans.emplace_back(*f);
  uint32_t& nextSeq = ctx_.send.nextSeq;
  parity_.clear();
  // One parity packet per group is plain XOR; two or more need Reed-Solomon.
  if (FecParityCount(ratio) < 2) {
    BuildXorFecPackets(spans, FecGroupSize(ratio), nextSeq, parity_);
  } else {
    BuildReedSolomonFecPackets(spans, FecGroupSize(ratio), FecParityCount(ratio), nextSeq, parity_);
  }
  for (Bytes& p : parity_) {
    // Packets were built from the same starting seq, so they must be numbered in the order of the
    // list.
    const uint32_t seq = nextSeq++;
    record.seqs.push_back(seq);
    ctx_.send.video.queue.Push({std::make_shared<Bytes>(std::move(p)), seq, true});
  }
  lastParityCount_ = parity_.size();
}

void HostVideoLayer::LogFrame(uint32_t k, const Outcome& outcome, bool recoveryAttempt, int32_t slot,
                              uint32_t reference, bool lowQualityIdr, uint64_t target) {
  const std::string bytes = std::to_string(lastUnitBytes_);
  if (recoveryAttempt) {
    Log(kLogInfo, kTag,
        "Video frame #" + std::to_string(k) + ": LTR recovery from frame #" + std::to_string(reference) + " (slot " +
            std::to_string(slot) + "), " + bytes + " B instead of an IDR.");
  } else if (lowQualityIdr) {
    Log(kLogInfo, kTag, "Video frame #" + std::to_string(k) + ": recovery IDR, " + bytes + " B (no usable LTR).");
  }
  // The detailed line appears for frames 1 to 5 and then for multiples of 60; the recovery lines
  // above are logged regardless.
  if (k >= 6 && k % 60 != 0) return;
  uint32_t covered = 0;
  for (bool c : coverage_) covered += c ? 1 : 0;
  std::string line = "Video frame #" + std::to_string(k);
  if (outcome.idr) line += " (IDR)";
  if (outcome.marked >= 0) line += " (LTR)";
  line += ": " + bytes + " B in " + std::to_string(lastFragmentCount_) + " fragments + " +
          std::to_string(lastParityCount_) + " parity, " + std::to_string(encoder_.encodeWidth()) + "x" +
          std::to_string(encoder_.encodeHeight()) + ", cells=" + std::to_string(covered) + ", " +
          (encoder_.hardware() ? "hardware" : "software") + (encoder_.zeroCopy() ? " zero-copy" : "") +
          " encoder, target=" + std::to_string(target / 1000) +
          " kbps, interval=" + std::to_string(static_cast<uint64_t>(rate_.averageUs() / 1000)) + " ms";
  Log(kLogInfo, kTag, line);
}

}  // namespace quennix
