#include "core/feedback/send_history.h"

#include <algorithm>

namespace quennix {

void SendHistory::OnMessageSent(uint32_t seq, std::span<const int32_t> cellIds, uint32_t size,
                                uint64_t sendTime, uint32_t carrier) {
  if (cellIds.size() == 1) {
    OnSingleSent(seq, cellIds[0], size, sendTime, carrier);
    return;
  }
  Record record;
  record.carrier = carrier == 0 ? seq : carrier;
  record.size = size;
  record.sendTime = sendTime;
  if (cellIds.size() >= 2) record.cells.assign(cellIds.begin(), cellIds.end());
  Append(seq, std::move(record));
}

void SendHistory::OnSingleSent(uint32_t seq, int32_t id, uint32_t size, uint64_t sendTime,
                               uint32_t carrier) {
  Record record;
  record.id = id;
  record.carrier = carrier == 0 ? seq : carrier;
  record.size = size;
  record.sendTime = sendTime;
  Append(seq, std::move(record));
}

void SendHistory::Append(uint32_t seq, Record record) {
  if (records_.empty()) {
    firstSeq_ = seq;
    lossCursor_ = seq;
  } else {
    const uint32_t next = firstSeq_ + static_cast<uint32_t>(records_.size());
    const uint32_t ahead = seq - next;  // a seq below next wraps to a huge value
    if (ahead > kMaxGapFill) {
      Reset(seq);
    } else {
      for (uint32_t i = 0; i < ahead; ++i) {
        Record placeholder;
        placeholder.id = kUntracked;
        placeholder.carrier = next + i;
        placeholder.sendTime = record.sendTime;
        placeholder.state = SendState::Lost;
        records_.push_back(std::move(placeholder));
      }
    }
  }
  // Registered after any reset, which clears the cell map.
  if (record.id >= 0) cellCarrier_[record.id] = record.carrier;
  for (int32_t cell : record.cells) cellCarrier_[cell] = record.carrier;
  bytesInFlight_ += record.size;
  records_.push_back(std::move(record));
}

// A seq below the next expected one (a new numbering) or far beyond it restarts the history. The
// records still in flight would otherwise vanish without an outcome, leaving their cells unsent
// and their cache slots pending for good: report them lost first, and hand their cells to the
// next ExpireLost.
void SendHistory::Reset(uint32_t seq) {
  for (size_t i = 0; i < records_.size(); ++i) {
    Record& record = records_[i];
    if (record.state != SendState::InFlight) continue;
    ForEachCurrentCell(record, [&](int32_t cell) { resetLostCells_.push_back(cell); });
    Settle(firstSeq_ + static_cast<uint32_t>(i), record, false);
  }
  records_.clear();
  cellCarrier_.clear();
  bytesInFlight_ = 0;
  firstSeq_ = seq;
  lossCursor_ = seq;
}

SendHistory::Record* SendHistory::Find(uint32_t seq) {
  const uint32_t index = seq - firstSeq_;
  return index < records_.size() ? &records_[index] : nullptr;
}

std::optional<SendState> SendHistory::StateOf(uint32_t seq) const {
  const uint32_t index = seq - firstSeq_;
  if (index >= records_.size()) return std::nullopt;
  return records_[index].state;
}

void SendHistory::Settle(uint32_t seq, Record& record, bool acknowledged) {
  bytesInFlight_ -= std::min<uint64_t>(bytesInFlight_, record.size);
  record.state = acknowledged ? SendState::Acknowledged : SendState::Lost;
  if (record.id != kUntracked && listener_) listener_(seq, acknowledged);
}

// Calls f for each cell of the record whose latest carrier is still this record's carrier: a cell
// sent again later in another message is not reported with this one.
template <typename F>
void SendHistory::ForEachCurrentCell(const Record& record, F&& f) const {
  auto current = [&](int32_t cell) {
    auto it = cellCarrier_.find(cell);
    return it != cellCarrier_.end() && it->second == record.carrier;
  };
  if (record.id >= 0) {
    if (current(record.id)) f(record.id);
    return;
  }
  for (int32_t cell : record.cells) {
    if (current(cell)) f(cell);
  }
}

void SendHistory::EraseCellEntries(const Record& record) {
  auto erase = [&](int32_t cell) {
    auto it = cellCarrier_.find(cell);
    if (it != cellCarrier_.end() && it->second == record.carrier) cellCarrier_.erase(it);
  };
  if (record.id >= 0) erase(record.id);
  for (int32_t cell : record.cells) erase(cell);
}

void SendHistory::ApplyFeedback(const TransportFeedback& feedback, std::vector<int32_t>& lostCells,
                                std::vector<PacketResult>& results, std::vector<uint32_t>& lostSeqs) {
  // Clamped so that adding up to 4096 deltas of at most 8.2 s stays far inside 64 bits.
  int64_t arrival = static_cast<int64_t>(std::min(feedback.referenceTime, kFeedbackMaxReferenceTime));
  size_t delta = 0;
  for (size_t i = 0; i < feedback.arrived.size(); ++i) {
    const uint32_t seq = feedback.base + static_cast<uint32_t>(i);
    const bool arrived = feedback.arrived[i];
    if (arrived) {
      if (delta < feedback.deltas.size()) arrival += int64_t{feedback.deltas[delta]} * kFeedbackDeltaUnitMicros;
      ++delta;
    }
    Record* record = Find(seq);
    if (record == nullptr || record->state != SendState::InFlight) continue;
    PacketResult result;
    result.seq = seq;
    result.size = record->size;
    result.sendTime = record->sendTime;
    result.received = arrived;
    result.arrivalTime = arrived ? static_cast<uint64_t>(std::max<int64_t>(arrival, 1)) : 0;
    results.push_back(result);
    if (!arrived) {
      ForEachCurrentCell(*record, [&](int32_t cell) {
        lostCells.push_back(cell);
        lostSeqs.push_back(seq);
      });
    }
    Settle(seq, *record, arrived);
  }
}

void SendHistory::ExpireLost(uint64_t now, std::vector<int32_t>& lostCells) {
  lostCells.insert(lostCells.end(), resetLostCells_.begin(), resetLostCells_.end());
  resetLostCells_.clear();
  auto age = [now](const Record& r) { return now > r.sendTime ? now - r.sendTime : 0; };
  for (Record* record = Find(lossCursor_); record != nullptr; record = Find(lossCursor_)) {
    if (age(*record) <= kLossTimeoutMicros) break;
    if (record->state == SendState::InFlight) {
      ForEachCurrentCell(*record, [&](int32_t cell) { lostCells.push_back(cell); });
      Settle(lossCursor_, *record, false);
    }
    ++lossCursor_;
  }
  while (!records_.empty() && age(records_.front()) > kHistoryAgeMicros) {
    Record& oldest = records_.front();
    if (oldest.state == SendState::InFlight) {
      bytesInFlight_ -= std::min<uint64_t>(bytesInFlight_, oldest.size);
    }
    EraseCellEntries(oldest);
    records_.pop_front();
    ++firstSeq_;
    if (lossCursor_ - firstSeq_ > records_.size()) lossCursor_ = firstSeq_;
  }
}

}  // namespace quennix
