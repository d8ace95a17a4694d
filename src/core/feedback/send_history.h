#pragma once
// The host's record of every sequenced message it sent, turned by transport feedback and a loss
// timeout into acknowledged or lost results, lost cells and per-message results for the estimator.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/feedback/packet_result.h"
#include "core/feedback/transport_feedback.h"

namespace quennix {

enum class SendState : uint8_t { InFlight = 0, Acknowledged = 1, Lost = 2 };

class SendHistory {
 public:
  static constexpr uint64_t kHistoryAgeMicros = 2'000'000;
  static constexpr uint64_t kLossTimeoutMicros = 1'000'000;
  static constexpr uint32_t kMaxGapFill = 4096;
  // Record ids besides a cell id.
  static constexpr int32_t kSeveralOrNoCell = -1;  // frame header, video fragment, several cells
  static constexpr int32_t kUntracked = -2;        // parity, padding, placeholders: no listener call

  // Told the outcome of every record whose id is not kUntracked.
  using ResultListener = std::function<void(uint32_t seq, bool acknowledged)>;
  void SetResultListener(ResultListener listener) { listener_ = std::move(listener); }

  // Register a message right after the channel took it; carrier 0 means the seq itself. A seq
  // below the next expected one, or more than 4096 above it, restarts the history: the records
  // still in flight are first told lost to the listener (from inside this call) and their cells
  // are returned by the next ExpireLost.
  void OnMessageSent(uint32_t seq, std::span<const int32_t> cellIds, uint32_t size,
                     uint64_t sendTime, uint32_t carrier);
  void OnSingleSent(uint32_t seq, int32_t id, uint32_t size, uint64_t sendTime, uint32_t carrier);

  // lostSeqs runs parallel to lostCells: the seq of the message that carried each lost cell.
  void ApplyFeedback(const TransportFeedback& feedback, std::vector<int32_t>& lostCells,
                     std::vector<PacketResult>& results, std::vector<uint32_t>& lostSeqs);

  // Once per capture pass: records older than the loss timeout and still in flight are lost;
  // records older than the history age leave. Also hands over the cells of in-flight records
  // dropped by a history reset.
  void ExpireLost(uint64_t now, std::vector<int32_t>& lostCells);

  uint64_t BytesInFlight() const { return bytesInFlight_; }
  uint32_t FirstSeq() const { return firstSeq_; }
  size_t Size() const { return records_.size(); }
  std::optional<SendState> StateOf(uint32_t seq) const;

 private:
  struct Record {
    int32_t id = kSeveralOrNoCell;
    std::vector<int32_t> cells;  // only when the message carries more than one cell
    uint32_t carrier = 0;
    uint32_t size = 0;
    uint64_t sendTime = 0;
    SendState state = SendState::InFlight;
  };

  void Append(uint32_t seq, Record record);
  void Reset(uint32_t seq);
  Record* Find(uint32_t seq);
  // Resolves a record in flight: bytes in flight, listener, state.
  void Settle(uint32_t seq, Record& record, bool acknowledged);
  template <typename F>
  void ForEachCurrentCell(const Record& record, F&& f) const;
  void EraseCellEntries(const Record& record);

  std::deque<Record> records_;
  uint32_t firstSeq_ = 0;
  uint32_t lossCursor_ = 0;
  uint64_t bytesInFlight_ = 0;
  std::unordered_map<int32_t, uint32_t> cellCarrier_;
  std::vector<int32_t> resetLostCells_;
  ResultListener listener_;
};

}  // namespace quennix
