// Video: fragment and parity handlers, admission of assembled frames to the decoder, and the
// marking of video cells once the decoder reports a picture.
#include <string>

#include "core/wire/byte_reader.h"
#include "core/wire/hello.h"
#include "core/wire/video_frame_header.h"
#include "core/wire/video_messages.h"
#include "viewer/viewer_core.h"

namespace quennix {

void ViewerCore::HandleVideoFragment(std::span<const uint8_t> payload, uint64_t nowUs) {
  ByteReader r(payload);
  FragmentHeader header;
  if (!r.ReadFragmentHeader(header) || grid_.CellCount() == 0) return;
  std::vector<AssembledVideoFrame> frames;
  assembler_.AddDataFragment(header, payload.subspan(FragmentHeader::kSize), nowUs, frames);
  AfterVideoMessage(header.seq, frames, nowUs);
}

void ViewerCore::HandleVideoXorParity(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto parity = ReadVideoXorParity(payload);
  if (!parity || grid_.CellCount() == 0) return;
  std::vector<AssembledVideoFrame> frames;
  assembler_.AddXorParity(parity->header, parity->lengthXor, parity->parity, nowUs, frames);
  AfterVideoMessage(parity->header.seq, frames, nowUs);
}

void ViewerCore::HandleVideoFecParity(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto parity = ReadVideoFecParity(payload);
  if (!parity || grid_.CellCount() == 0) return;
  std::vector<AssembledVideoFrame> frames;
  assembler_.AddParityFragment(parity->header, parity->parityCount, parity->parityIndex, parity->shard, nowUs, frames);
  AfterVideoMessage(parity->header.seq, frames, nowUs);
}

void ViewerCore::AfterVideoMessage(uint32_t seq, std::vector<AssembledVideoFrame>& frames, uint64_t nowUs) {
  CheckVideoRecovery(frames, nowUs);
  // Frames dropped for the assembler's cap were never decoded, and one of them may be the very
  // frame the in-order rule was waiting for: the chain is broken until a clean start.
  if (const uint64_t dropped = assembler_.TakeCapDrops(); dropped != 0) {
    if (!admission_.WaitingForIdr())
      Log("Dropped " + std::to_string(dropped) + " unfinished video frame(s); waiting for a key frame.");
    admission_.Wait();
    SendKeyframeRequest(nowUs);
  }
  // Video messages are acknowledged whether or not they were used: a late or repeated fragment
  // has no use any more, and the decoder's own recovery covers what is lost.
  OnFrameDataReceived(seq, nowUs);
}

void ViewerCore::CheckVideoRecovery(std::vector<AssembledVideoFrame>& frames, uint64_t nowUs) {
  for (const AssembledVideoFrame& frame : frames) AdmitVideoFrame(frame, nowUs);
}

void ViewerCore::AdmitVideoFrame(const AssembledVideoFrame& frame, uint64_t nowUs) {
  const auto unit = ReadVideoUnit(frame.unit, frame.flags);
  const bool sizeOk = unit && unit->header.width >= 1 && unit->header.width <= Hello::kMaxDesktopSide &&
                      unit->header.height >= 1 && unit->header.height <= Hello::kMaxDesktopSide;
  if (!sizeOk) {
    // Never decoded, so the frames after it would lack their reference: the failure path.
    OnVideoDecodeFailed(nowUs);
    return;
  }
  const VideoFrameHeader& h = unit->header;
  const auto decision = admission_.Decide(frame.flags, h.ltrReference, frame.previousMissing);
  const std::string number = std::to_string(frame.frameNumber);
  const std::string reference = std::to_string(h.ltrReference);
  if (!decision.admit) {
    if (decision.refUnknown)
      Log("Recovery frame #" + number + " references frame #" + reference +
          ", which was not decoded; asking for an IDR.");
    SendKeyframeRequest(nowUs);
    return;
  }
  if (decision.chainRestored) Log("Recovery frame #" + number + " from LTR frame #" + reference + ".");
  PendingVideoFrame pending{frame.frameNumber, h.tileFrameStamp, h.captureTime, {}};
  if (!DecodeCellBitmap(h.mask.data(), h.mask.size(), cols_ * rows_, pending.cells)) {
    // Admitted but not handed on: waiting again, so the frames predicted from it are not decoded.
    OnVideoDecodeFailed(nowUs);
    return;
  }
  admission_.Admit(frame.flags, std::move(pending));
  ++stats_.videoUnits;
  ViewerVideoUnit out;
  out.data = unit->accessUnit.data();
  out.size = unit->accessUnit.size();
  out.frameNumber = frame.frameNumber;
  out.flags = frame.flags;
  out.captureUs = h.captureTime;
  out.width = h.width;
  out.height = h.height;
  if (sink_.videoUnit) sink_.videoUnit(out);
}

void ViewerCore::OnVideoDecodeFailed(uint64_t nowUs) {
  admission_.Break();
  Log("Video decode failed; requesting a key frame.");
  SendKeyframeRequest(nowUs);
}

void ViewerCore::OnVideoFrameDecoded(uint32_t frameNumber) {
  const auto decoded = admission_.TakeDecoded(frameNumber);
  if (decoded.empty()) return;
  const uint64_t cellCount = grid_.CellCount();
  for (const PendingVideoFrame& p : decoded) {
    if (p.cells.size() != cellCount) continue;  // recorded for a desktop size that has changed
    for (uint64_t cell = 0; cell < cellCount; ++cell) {
      if (p.cells[cell]) grid_.MarkVideo(cell, p.tileStamp);
    }
  }
  ++stats_.videoFramesDecoded;
  lastGoodVideoFrame_ = frameNumber;
  EmitCellMapAndFrameApplied(decoded.back().captureUs);
}

}  // namespace quennix
