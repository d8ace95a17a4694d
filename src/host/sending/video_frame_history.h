#pragma once
// What the host remembers of each video frame it sent, oldest first, so that lost fragments can be
// retransmitted or the frame given up (its cells re-sent), and acknowledgements can confirm
// long-term references. The video layer appends a record per frame and maps every fragment seq it
// sends (VideoSequenceMap); the loss handling reads, prunes and recycles. Capture thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/cell_bitmap.h"

namespace quennix {

struct VideoFrameRecord {
  uint32_t frameNumber = 0;
  uint32_t firstSeq = 0, lastSeq = 0;  // of its fragments
  uint64_t sendTimeUs = 0;
  bool keyFrame = false;  // IDR
  CellBitmap cells;       // the cells the frame covered
  std::vector<std::shared_ptr<Bytes>> fragments;  // one framed message per fragment
  std::vector<uint8_t> sendCounts;                // per fragment: 0 after the first send
  std::vector<bool> acked;                        // per fragment
  uint32_t ackedCount = 0;
  std::vector<uint32_t> seqs;  // every seq used for the frame: fragments, parity, retransmissions
};

// Which fragment a sequenced video message carried; parity messages are not mapped.
struct VideoFragmentRef {
  uint32_t frameNumber = 0;
  uint16_t fragment = 0;
};
using VideoSequenceMap = std::unordered_map<uint32_t, VideoFragmentRef>;

class VideoFrameHistory {
 public:
  static constexpr size_t kMaxRecords = 256;
  static constexpr uint64_t kMaxAgeUs = 8000000;
  static constexpr ptrdiff_t kNotFound = -1;

  void Append(VideoFrameRecord record) { records_.push_back(std::move(record)); }
  // Index of the record of that frame, searching from the newest; kNotFound when gone.
  ptrdiff_t FindNewest(uint32_t frameNumber) const;
  // Whether a record after index is a key frame.
  bool NewerKeyFrame(size_t index) const;

  VideoFrameRecord& operator[](size_t i) { return records_[i]; }
  const VideoFrameRecord& operator[](size_t i) const { return records_[i]; }
  VideoFrameRecord& Oldest() { return records_.front(); }
  void PopOldest() { records_.pop_front(); }
  // Drops the records from index to the newest.
  void TruncateFrom(size_t index) { records_.erase(records_.begin() + static_cast<ptrdiff_t>(index), records_.end()); }
  void Clear() { records_.clear(); }

  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }

 private:
  std::deque<VideoFrameRecord> records_;
};

}  // namespace quennix
