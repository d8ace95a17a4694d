/*
 * Stores each data or parity message in the entry of its frame, then runs Finish, which tries
 * recovery, emits what is ready and enforces the cap. lastEmitted_ ties the steps together:
 * messages for frames at or before it are refused, and each emission moves it and erases
 * everything up to it. An empty fragment means "missing" throughout, which is why empty data is
 * refused. A frame held behind a gap is released by time, so EmitCompleteFrames also has to be
 * called when nothing arrives.
 */
#include "viewer/video_frame_assembler.h"

#include "core/wire/fec_shard.h"
#include "core/fec/reed_solomon.h"
#include "core/fec/xor_parity.h"

namespace quennix {
namespace {

// Video frame numbers wrap; "newer" is the sign of the 32-bit difference.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

constexpr uint8_t kIdr = FragmentHeader::kIdr;
constexpr uint8_t kKeyOrRecovery = FragmentHeader::kIdr | FragmentHeader::kLtrRecovery;

}  // namespace

bool VideoFrameAssembler::IsNew(uint32_t frameNumber) const {
  // Wrap-around works: after 0xFFFFFFFF, frame 0 gives a difference of 1 and is new. Before the
  // first emission every number counts as new.
  return !emittedAny_ || Diff(frameNumber, lastEmitted_) > 0;
}

VideoFrameAssembler::Entry* VideoFrameAssembler::EntryFor(const FragmentHeader& header) {
  auto [it, created] = frames_.try_emplace(header.frameNumber);
  // Whichever message comes first, data or parity, fixes the fragment count for the frame.
  if (created) it->second.fragments.resize(header.count);
  if (it->second.fragments.size() != header.count) return nullptr;
  return &it->second;
}

bool VideoFrameAssembler::AddDataFragment(const FragmentHeader& header, std::span<const uint8_t> data, uint64_t nowUs,
                                          std::vector<AssembledVideoFrame>& out) {
  if (data.empty() || data.size() > kMaxFragmentData || !IsNew(header.frameNumber)) return false;
  Entry* e = EntryFor(header);
  if (e == nullptr) return false;
  // Taken from data fragments only; in parity messages the same header field holds the group size.
  e->flags = header.flagsOrGroupSize;
  if (!e->fragments[header.index].empty()) return false;
  Place(*e, header.index, Bytes(data.begin(), data.end()), nowUs, false);
  Finish(header.frameNumber, nowUs, out);
  return true;
}

bool VideoFrameAssembler::AddXorParity(const FragmentHeader& header, uint16_t lengthXor,
                                       std::span<const uint8_t> parity, uint64_t nowUs,
                                       std::vector<AssembledVideoFrame>& out) {
  if (!IsNew(header.frameNumber)) return false;
  Entry* e = EntryFor(header);
  if (e == nullptr) return false;
  // For parity, header.index is the first fragment of the protected group, so it serves as the map
  // key and later as the start of the range.
  e->xorGroups[header.index] = {header.flagsOrGroupSize, lengthXor, Bytes(parity.begin(), parity.end())};
  Finish(header.frameNumber, nowUs, out);
  return true;
}

bool VideoFrameAssembler::AddParityFragment(const FragmentHeader& header, uint8_t parityCount, uint8_t parityIndex,
                                            std::span<const uint8_t> shard, uint64_t nowUs,
                                            std::vector<AssembledVideoFrame>& out) {
  if (parityIndex >= parityCount || !IsNew(header.frameNumber)) return false;
  Entry* e = EntryFor(header);
  if (e == nullptr) return false;
  FecGroup& g = e->fecGroups[header.index];
  // Shards of one group must agree in size, count and length to be decoded together. A message
  // that disagrees starts the group afresh and discards the shards collected so far.
  if (g.shards.empty() || g.size != header.flagsOrGroupSize || g.shards.size() != parityCount ||
      g.shardLength != shard.size()) {
    g.size = header.flagsOrGroupSize;
    g.shardLength = shard.size();
    g.shards.assign(parityCount, Bytes());
  }
  g.shards[parityIndex].assign(shard.begin(), shard.end());
  Finish(header.frameNumber, nowUs, out);
  return true;
}

// The slot must still be empty: received counts filled slots, and filling one twice would make
// Complete() true too early. The completion time set here starts the wait that EmitCompleteFrames
// measures past a gap.
void VideoFrameAssembler::Place(Entry& e, size_t index, Bytes data, uint64_t nowUs, bool rebuilt) {
  e.fragments[index] = std::move(data);
  ++e.received;
  if (rebuilt) ++rebuiltCount_;
  if (e.Complete()) e.completedAtUs = nowUs;
}

void VideoFrameAssembler::Finish(uint32_t frameNumber, uint64_t nowUs, std::vector<AssembledVideoFrame>& out) {
  // Recovery runs before emission so that a frame completed by parity goes out in the same call.
  // The cap comes last and so counts only frames that could not be emitted.
  TryRecover(frames_.at(frameNumber), nowUs);
  EmitCompleteFrames(nowUs, out);
  while (frames_.size() > kMaxFrames) {
    frames_.erase(frames_.begin());
    ++capDrops_;
  }
}

void VideoFrameAssembler::TryRecover(Entry& e, uint64_t nowUs) {
  // XOR goes first, so a fragment it rebuilds already counts as present for the Reed-Solomon
  // groups.
  for (const auto& [start, g] : e.xorGroups) RecoverXor(e, start, g, nowUs);
  for (const auto& [start, g] : e.fecGroups) RecoverFec(e, start, g, nowUs);
}

void VideoFrameAssembler::RecoverXor(Entry& e, uint16_t start, const XorGroup& g, uint64_t nowUs) {
  const size_t end = size_t{start} + g.size;
  if (end > e.fragments.size()) return;
  // end doubles as "none missing", since real indexes stay below it: start 4 and size 3 give
  // indexes 4 to 6 and the marker 7.
  size_t missing = end;
  std::vector<std::span<const uint8_t>> present;
  for (size_t i = start; i < end; ++i) {
    if (!e.fragments[i].empty()) {
      present.emplace_back(e.fragments[i]);
    } else if (missing != end) {
      return;  // more than one missing: XOR cannot help
    } else {
      missing = i;
    }
  }
  if (missing == end) return;
  auto rebuilt = RebuildFromXorParity(g.lengthXor, g.parity, present);
  if (rebuilt && rebuilt->size() <= kMaxFragmentData) Place(e, missing, std::move(*rebuilt), nowUs, true);
}

void VideoFrameAssembler::RecoverFec(Entry& e, uint16_t start, const FecGroup& g, uint64_t nowUs) {
  const size_t end = size_t{start} + g.size;
  if (end > e.fragments.size()) return;
  size_t received = 0;
  for (const Bytes& s : g.shards) received += s.empty() ? 0 : 1;
  std::vector<ReedSolomon::Shard> data(g.size);
  std::vector<size_t> missing;
  for (size_t i = start; i < end; ++i) {
    if (e.fragments[i].empty()) {
      missing.push_back(i - start);
      continue;
    }
    data[i - start] = MakeLengthPrefixedShard(e.fragments[i], g.shardLength);
    if (data[i - start].empty()) return;  // a fragment that does not fit: not this group's parity
  }
  // Each missing fragment needs one received parity shard: with 2 of 10 fragments lost, 2 shards
  // are enough and 1 is not.
  if (missing.empty() || received < missing.size()) return;
  if (!ReedSolomon::Decode(data, g.shards, g.shardLength)) return;
  for (size_t m : missing) {
    // Shards in a group have equal length, so the length prefix tells how many bytes belong to the
    // fragment.
    const auto fragment = ReadLengthPrefixedShard(data[m], kMaxFragmentData);
    if (fragment) Place(e, start + m, Bytes(fragment->begin(), fragment->end()), nowUs, true);
  }
}

// Each pass emits at most one frame and then searches again, because BuildVideoUnit erases entries
// and moves lastEmitted_, which leaves pointers and iterators from the pass stale.
void VideoFrameAssembler::EmitCompleteFrames(uint64_t nowUs, std::vector<AssembledVideoFrame>& out) {
  for (;;) {
    // A key frame, or after the first emission a recovery frame, starts a clean chain at once.
    const Entry* best = nullptr;
    uint32_t bestNumber = 0;
    for (const auto& [number, e] : frames_) {
      if (!e.Complete()) continue;
      const bool eligible =
          emittedAny_ ? (e.flags & kKeyOrRecovery) && Diff(number, lastEmitted_) > 0 : (e.flags & kIdr) != 0;
      // The newest clean start wins and older frames are given up: after 10, with 11, 12 and
      // recovery frame 14 complete, 14 goes out and 11 and 12 are erased.
      if (eligible && (best == nullptr || Diff(number, bestNumber) > 0)) {
        best = &e;
        bestNumber = number;
      }
    }
    if (best != nullptr) {
      BuildVideoUnit(bestNumber, out);
      continue;
    }
    if (!emittedAny_) return;  // the first frame handed on is always an IDR frame
    const uint32_t next = lastEmitted_ + 1;
    const auto it = frames_.find(next);
    if (it != frames_.end() && it->second.Complete()) {
      BuildVideoUnit(next, out);
      continue;
    }
    // Past a gap: the lowest complete later frame, once it has waited long enough.
    const Entry* lowest = nullptr;
    uint32_t lowestNumber = 0;
    for (const auto& [number, e] : frames_) {
      if (!e.Complete() || Diff(number, next) <= 0) continue;
      if (lowest == nullptr || Diff(number, lowestNumber) < 0) {
        lowest = &e;
        lowestNumber = number;
      }
    }
    if (lowest == nullptr) return;
    // Avoids unsigned wrap when nowUs is earlier than the completion time. A frame completed at
    // 1,000,000 is released from 1,600,000 on, and direct successors that are complete then follow
    // in the same call.
    const uint64_t waited = nowUs > lowest->completedAtUs ? nowUs - lowest->completedAtUs : 0;
    if (waited < kOutOfOrderWaitUs) return;
    BuildVideoUnit(lowestNumber, out);
  }
}

void VideoFrameAssembler::BuildVideoUnit(uint32_t frameNumber, std::vector<AssembledVideoFrame>& out) {
  Entry& e = frames_.at(frameNumber);
  AssembledVideoFrame frame;
  frame.frameNumber = frameNumber;
  frame.flags = e.flags;
  uint64_t total = 0;  // at most 4096 fragments of 1080 bytes
  for (const Bytes& f : e.fragments) total += f.size();
  frame.unit.reserve(total);
  for (const Bytes& f : e.fragments) AppendBytes(frame.unit, f);
  // Must be worked out before lastEmitted_ changes. Key and recovery frames do not depend on the
  // frame before them, so a gap there is not reported.
  frame.previousMissing = (e.flags & kKeyOrRecovery) == 0 && frameNumber != lastEmitted_ + 1;
  lastEmitted_ = frameNumber;
  emittedAny_ = true;
  // This also destroys the entry e refers to, so nothing may read e afterwards.
  std::erase_if(frames_, [&](const auto& kv) { return Diff(kv.first, frameNumber) <= 0; });
  out.push_back(std::move(frame));
}

uint64_t VideoFrameAssembler::TakeCapDrops() {
  // Reading resets the count, so each drop is reported to one caller only.
  const uint64_t drops = capDrops_;
  capDrops_ = 0;
  return drops;
}

}  // namespace quennix
