/*
 * Appends a finished frame to a VideoSendState and moves the caller's seq counter on, so that
 * frames added one after another have adjoining seq ranges.
 */
#pragma once
// Builds sent-frame records the way the video layer leaves them: one framed fragment message per
// fragment with its own seq, mapped in the sequence map.
#include <memory>

#include "core/wire/fragment_header.h"
#include "host/sending/video_send_state.h"

namespace quennix::test {

// With nextSeq at 10 and 3 fragments, the frame gets seqs 10 to 12 and nextSeq ends at 13. Every
// entry in cells must be below cellCount, as the index is not checked. The reference returned is
// to the record in the history.
inline VideoFrameRecord& AddSentFrame(VideoSendState& video, uint32_t& nextSeq, uint32_t frameNumber,
                                      uint16_t fragments, bool key, uint64_t sendTimeUs,
                                      std::initializer_list<uint32_t> cells, uint32_t cellCount = 60) {
  VideoFrameRecord record;
  record.frameNumber = frameNumber;
  record.keyFrame = key;
  record.sendTimeUs = sendTimeUs;
  record.cells.assign(cellCount, false);
  for (uint32_t c : cells) record.cells[c] = true;
  record.firstSeq = nextSeq;
  for (uint16_t f = 0; f < fragments; ++f) {
    const uint32_t seq = nextSeq++;
    FragmentHeader header{seq, frameNumber, f, fragments, static_cast<uint8_t>(key ? FragmentHeader::kIdr : 0)};
    auto bytes = std::make_shared<Bytes>(MakeFragmentMessage(MessageType::VideoFragment, 100, header));
    // Filled with the fragment's index, so that payloads can be told apart; index 256 starts again
    // at 0.
    bytes->resize(bytes->size() + 100, static_cast<uint8_t>(f));
    record.fragments.push_back(std::move(bytes));
    record.sendCounts.push_back(0);
    record.acked.push_back(false);
    record.seqs.push_back(seq);
    video.sequenceMap[seq] = {frameNumber, f};
  }
  record.lastSeq = nextSeq - 1;
  video.history.Append(std::move(record));
  return video.history[video.history.size() - 1];
}

}  // namespace quennix::test
