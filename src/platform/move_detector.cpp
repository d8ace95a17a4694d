#include "platform/move_detector.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/clock.h"

namespace quennix {
namespace {

constexpr int32_t kMinRun = 16;         // pixels: shorter matches are not worth a move
constexpr int32_t kMinMovePixels = 512;
constexpr size_t kMaxOffsets = 3;       // candidate offsets verified per frame
constexpr uint32_t kMinVotes = 2;       // rows that must agree on an offset
constexpr size_t kMaxDistinctOffsets = 64;
constexpr int32_t kSideRowStep = 2;  // new rows searched for sideways moves: every second one

// Where a row's content sits, independent of how far it moved sideways: the smallest hash of the
// kAnchor-pixel windows in the row that are not plain, and where that window starts. Windows that
// straddle an edge of moved content differ between the pictures, so a few rows vote wrongly; the
// offsets are taken by majority.
constexpr int32_t kAnchor = 16;

struct RowSignature {
  uint64_t hash = 0;
  int32_t start = 0;
  bool usable = false;
};

uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
uint64_t Mix(uint32_t p) { return (uint64_t(p) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(p) << 29); }

// A cyclic-polynomial rolling hash: one rotate and two xors per pixel on the dependency chain.
RowSignature Signature(const uint32_t* row, int32_t width) {
  RowSignature s;
  if (width < kAnchor) return s;
  uint64_t h = 0;
  int32_t plainRun = 0;  // pixels equal to their left neighbour, ending at x
  uint64_t best = ~0ull;
  for (int32_t x = 0; x < width; ++x) {
    h = Rotl(h, 1) ^ Mix(row[x]);
    if (x >= kAnchor) h ^= Rotl(Mix(row[x - kAnchor]), kAnchor);
    plainRun = x > 0 && row[x] == row[x - 1] ? plainRun + 1 : 0;
    if (x < kAnchor - 1 || plainRun >= kAnchor - 1) continue;
    const uint64_t mixed = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ull;
    if (mixed < best) {
      best = mixed;
      s.start = x - kAnchor + 1;
    }
  }
  s.hash = best;
  s.usable = best != ~0ull;
  return s;
}

// The row, for content that moved straight up or down: 8 pixels out of every 32, in four lanes.
// Rows that differ only elsewhere may collide; every offset is verified pixel by pixel anyway.
uint64_t RowHash(const uint32_t* row, int32_t width) {
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t v;
      std::memcpy(&v, row + x + 2 * k, 8);
      lane[k] = (lane[k] ^ v) * 0x100000001b3ull;
    }
  }
  uint64_t h = lane[0] ^ Rotl(lane[1], 17) ^ Rotl(lane[2], 31) ^ Rotl(lane[3], 47);
  for (; x < width; ++x) h = (h ^ row[x]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

// A row of one colour moves anywhere; it says nothing about where content went.
bool Plain(const uint32_t* row, int32_t width) {
  for (int32_t x = 1; x < width; ++x)
    if (row[x] != row[0]) return false;
  return true;
}

bool Overlap(const ScreenRect& a, const ScreenRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

const uint32_t* MoveDetector::Old(int32_t x, int32_t y) const {
  return reinterpret_cast<const uint32_t*>(old_->row(uint32_t(area_.top + y)) + size_t(area_.left + x) * 4);
}

const uint32_t* MoveDetector::New(int32_t x, int32_t y) const {
  return reinterpret_cast<const uint32_t*>(fresh_ + size_t(y) * freshStride_ + size_t(x) * 4);
}

bool MoveDetector::Detect(const FrameImage& old, const uint8_t* fresh, size_t freshStride, const ScreenRect& area,
                          std::vector<CaptureMove>& moves, std::vector<ScreenRect>& dirty) {
  moves.clear();
  dirty.clear();
  const uint64_t start = NowMicros();
  const int32_t w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0 || area.left < 0 || area.top < 0 || uint32_t(area.right) > old.width() ||
      uint32_t(area.bottom) > old.height() || uint64_t(w) * uint64_t(h) > kMaxArea || freshStride < size_t(w) * 4)
    return false;
  area_ = area;
  width_ = w;
  height_ = h;
  old_ = &old;
  fresh_ = fresh;
  freshStride_ = freshStride;
  changedRow_.assign(size_t(height_), 0);
  int32_t changed = 0;
  for (int32_t y = 0; y < height_; ++y) {
    changedRow_[y] = std::memcmp(New(0, y), Old(0, y), size_t(width_) * 4) != 0;
    changed += changedRow_[y];
  }
  if (changed > 0) {
    // Content keeps moving the same way while a region scrolls or a window is dragged: the last
    // frame's offset is tried first, and the search runs only when it explains too little.
    bool settled = false;
    if (last_) {
      MovesFor(*last_, moves);
      MarkUncovered(moves);
      settled = !moves.empty() && LeftOver() * 4 <= ChangedBlocks();
      if (settled) hashesValid_ = false;  // the rows were not hashed
    }
    if (!settled) {
      moves.clear();
      std::vector<Offset> offsets;
      FindOffsets(offsets);
      for (const Offset& o : offsets) MovesFor(o, moves);
      MarkUncovered(moves);
    }
    last_.reset();
    if (!moves.empty()) {
      const CaptureMove& m = moves.front();
      last_ = Offset{m.dest.left - m.srcX, m.dest.top - m.srcY, 0};
    }
    BlocksToRects(dirty);
  }
  lastCostUs_ = NowMicros() - start;
  totalCostUs_ += lastCostUs_;
  ++detections_;
  return true;
}

// Votes of changed rows whose content sat elsewhere in the previous picture; the strongest few.
// Straight vertical moves are found from whole-row hashes; only when they explain too few rows
// are the rows searched for content that also moved sideways.
void MoveDetector::FindOffsets(std::vector<Offset>& out) {
  std::vector<Offset> votes;
  uint32_t voters = 0;
  auto vote = [&](int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    auto v = std::find_if(votes.begin(), votes.end(), [&](const Offset& o) { return o.dx == dx && o.dy == dy; });
    if (v != votes.end()) {
      ++v->votes;
    } else if (votes.size() < kMaxDistinctOffsets) {
      votes.push_back({dx, dy, 1});
    }
  };
  auto take = [&] {
    std::stable_sort(votes.begin(), votes.end(), [](const Offset& a, const Offset& b) { return a.votes > b.votes; });
    for (const Offset& o : votes) {
      if (out.size() == kMaxOffsets || o.votes < kMinVotes) break;
      out.push_back(o);
    }
  };

  HashRows();
  std::unordered_map<uint64_t, int32_t> oldRows;  // hash -> row, -1 when several rows share it
  oldRows.reserve(size_t(height_));
  for (int32_t y = 0; y < height_; ++y) {
    if (oldPlain_[y]) continue;
    auto [it, fresh] = oldRows.emplace(oldHash_[y], y);
    if (!fresh) it->second = -1;
  }
  for (int32_t y = 0; y < height_; ++y) {
    if (!changedRow_[y] || newPlain_[y]) continue;
    ++voters;
    const auto it = oldRows.find(newHash_[y]);
    if (it != oldRows.end() && it->second >= 0) vote(0, y - it->second);
  }
  const uint32_t explained = votes.empty() ? 0 : std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) {
                                                  return a.votes < b.votes;
                                                })->votes;
  if (explained * 2 >= voters) return take();

  oldRows.clear();
  std::vector<int32_t> oldStart(size_t(height_), 0);
  for (int32_t y = 0; y < height_; ++y) {
    const RowSignature s = Signature(Old(0, y), width_);
    if (!s.usable) continue;
    oldStart[y] = s.start;
    auto [it, fresh] = oldRows.emplace(s.hash, y);
    if (!fresh) it->second = -1;
  }
  for (int32_t y = 0; y < height_; y += kSideRowStep) {
    if (!changedRow_[y]) continue;
    const RowSignature s = Signature(New(0, y), width_);
    if (!s.usable) continue;
    const auto it = oldRows.find(s.hash);
    if (it == oldRows.end() || it->second < 0) continue;
    vote(s.start - oldStart[it->second], y - it->second);
  }
  take();
}

// Row hashes of both pictures. The new picture of one frame is the previous one of the next, so
// when the same area changes again its previous hashes are those computed last time.
void MoveDetector::HashRows() {
  const bool reuse = hashesValid_ && hashedArea_ == area_ && hashedImage_ == old_->id();
  if (reuse) {
    oldHash_.swap(newHash_);
    oldPlain_.swap(newPlain_);
  } else {
    oldHash_.resize(size_t(height_));
    oldPlain_.resize(size_t(height_));
    for (int32_t y = 0; y < height_; ++y) {
      oldPlain_[y] = Plain(Old(0, y), width_);
      oldHash_[y] = oldPlain_[y] ? 0 : RowHash(Old(0, y), width_);
    }
  }
  newHash_.resize(size_t(height_));
  newPlain_.resize(size_t(height_));
  for (int32_t y = 0; y < height_; ++y) {
    if (!changedRow_[y]) {
      newHash_[y] = oldHash_[y];
      newPlain_[y] = oldPlain_[y];
      continue;
    }
    newPlain_[y] = Plain(New(0, y), width_);
    newHash_[y] = newPlain_[y] ? 0 : RowHash(New(0, y), width_);
  }
  hashedArea_ = area_;
  hashedImage_ = old_->id();
  hashesValid_ = true;
}

// Rectangles of rows that match the previous picture at the offset: a row joins the rectangle
// while its matching span and the rectangle's width agree to within a quarter; applied in an order in which no move reads
// what an earlier one of the same offset wrote.
void MoveDetector::MovesFor(const Offset& offset, std::vector<CaptureMove>& moves) {
  const int32_t dx = offset.dx, dy = offset.dy;
  const int32_t xa = std::max(0, dx), xb = std::min(width_, width_ + dx);
  if (xb - xa < kMinRun) return;
  auto run = [&](int32_t y, int32_t& a, int32_t& b) {
    const int32_t sy = y - dy;
    if (sy < 0 || sy >= height_) return false;
    const uint32_t* n = New(xa, y);
    const uint32_t* o = Old(xa - dx, sy);
    const int32_t len = xb - xa;
    if (std::memcmp(n, o, size_t(len) * 4) == 0) {
      a = xa;
      b = xb;
      return true;
    }
    int32_t best = 0, bestAt = 0;
    for (int32_t i = 0; i < len;) {
      if (n[i] != o[i]) {
        ++i;
        continue;
      }
      const int32_t s = i;
      while (i < len && n[i] == o[i]) ++i;
      if (i - s > best) best = i - s, bestAt = s;
    }
    if (best < kMinRun) return false;
    a = xa + bestAt;
    b = a + best;
    return true;
  };

  std::vector<Local> found;
  Local group{0, 0, 0, 0};
  bool open = false;
  auto close = [&](int32_t bottom) {
    if (!open) return;
    open = false;
    group.bottom = bottom;
    while (group.top < group.bottom && !changedRow_[group.top]) ++group.top;
    while (group.bottom > group.top && !changedRow_[group.bottom - 1]) --group.bottom;
    if ((group.right - group.left) * (group.bottom - group.top) >= kMinMovePixels) found.push_back(group);
  };
  for (int32_t y = 0; y < height_; ++y) {
    int32_t a = 0, b = 0;
    if (!run(y, a, b)) {
      close(y);
      continue;
    }
    if (open) {
      const int32_t l = std::max(group.left, a), r = std::min(group.right, b);
      if (r - l >= kMinRun && (r - l) * 4 >= (group.right - group.left) * 3 && (r - l) * 4 >= (b - a) * 3) {
        group.left = l;
        group.right = r;
        continue;
      }
      close(y);
    }
    group = {a, y, b, 0};
    open = true;
  }
  close(height_);

  // Moving down, the lower rows go first (their sources lie above them), and the reverse.
  if (dy > 0) std::reverse(found.begin(), found.end());
  for (const Local& d : found) {
    if (moves.size() == kMaxMoves) return;
    if (!Accept(d, dx, dy, moves)) continue;
    CaptureMove m;
    m.srcX = area_.left + d.left - dx;
    m.srcY = area_.top + d.top - dy;
    m.dest = {area_.left + d.left, area_.top + d.top, area_.left + d.right, area_.top + d.bottom};
    moves.push_back(m);
  }
}

// Blocks still to send after the moves, and blocks in the rows that changed at all.
size_t MoveDetector::LeftOver() const { return size_t(std::count(blocks_.begin(), blocks_.end(), uint8_t{1})); }

size_t MoveDetector::ChangedBlocks() const {
  size_t rows = 0;
  for (int32_t r = 0; r < blockRows_; ++r) {
    const int32_t end = std::min(height_, (r + 1) * int32_t(kBlock));
    for (int32_t y = r * int32_t(kBlock); y < end; ++y) {
      if (changedRow_[y]) {
        ++rows;
        break;
      }
    }
  }
  return rows * size_t(blockCols_);
}

// The viewer applies the moves one after the other: a move may neither read nor overwrite what an
// earlier one wrote.
bool MoveDetector::Accept(const Local& d, int32_t dx, int32_t dy, const std::vector<CaptureMove>& moves) const {
  const ScreenRect dest{area_.left + d.left, area_.top + d.top, area_.left + d.right, area_.top + d.bottom};
  const ScreenRect src{dest.left - dx, dest.top - dy, dest.right - dx, dest.bottom - dy};
  for (const CaptureMove& m : moves)
    if (Overlap(dest, m.dest) || Overlap(src, m.dest)) return false;
  return true;
}

// Blocks holding a changed pixel that no move's destination covers.
void MoveDetector::MarkUncovered(const std::vector<CaptureMove>& moves) {
  blockCols_ = int32_t((uint32_t(width_) + kBlock - 1) / kBlock);
  blockRows_ = int32_t((uint32_t(height_) + kBlock - 1) / kBlock);
  blocks_.assign(size_t(blockCols_) * blockRows_, 0);
  std::vector<std::pair<int32_t, int32_t>> covered;
  for (int32_t y = 0; y < height_; ++y) {
    if (!changedRow_[y]) continue;
    covered.clear();
    for (const CaptureMove& m : moves)
      if (m.dest.top - area_.top <= y && y < m.dest.bottom - area_.top)
        covered.push_back({m.dest.left - area_.left, m.dest.right - area_.left});
    std::sort(covered.begin(), covered.end());
    uint8_t* blockRow = blocks_.data() + size_t(y / int32_t(kBlock)) * blockCols_;
    const uint32_t* n = New(0, y);
    const uint32_t* o = Old(0, y);
    auto check = [&](int32_t s, int32_t e) {
      for (int32_t bc = s / int32_t(kBlock); s < e; ++bc) {
        const int32_t pieceEnd = std::min(e, (bc + 1) * int32_t(kBlock));
        if (!blockRow[bc] && std::memcmp(n + s, o + s, size_t(pieceEnd - s) * 4) != 0) blockRow[bc] = 1;
        s = pieceEnd;
      }
    };
    int32_t x = 0;
    for (const auto& [l, r] : covered) {
      if (l > x) check(x, l);
      x = std::max(x, r);
    }
    if (x < width_) check(x, width_);
  }
}

// Runs of blocks, row by row, joined downwards while their columns agree; one span per block row
// when that gives too many.
void MoveDetector::BlocksToRects(std::vector<ScreenRect>& dirty) const {
  const int32_t b = int32_t(kBlock);
  auto rectOf = [&](int32_t c0, int32_t c1, int32_t r) {
    return ScreenRect{area_.left + c0 * b, area_.top + r * b, area_.left + std::min(width_, c1 * b),
                      area_.top + std::min(height_, (r + 1) * b)};
  };
  for (int32_t r = 0; r < blockRows_; ++r) {
    const uint8_t* row = blocks_.data() + size_t(r) * blockCols_;
    for (int32_t c = 0; c < blockCols_;) {
      if (!row[c]) {
        ++c;
        continue;
      }
      const int32_t c0 = c;
      while (c < blockCols_ && row[c]) ++c;
      const ScreenRect next = rectOf(c0, c, r);
      auto above = std::find_if(dirty.begin(), dirty.end(), [&](const ScreenRect& d) {
        return d.left == next.left && d.right == next.right && d.bottom == next.top;
      });
      if (above != dirty.end()) {
        above->bottom = next.bottom;
      } else {
        dirty.push_back(next);
      }
    }
    if (dirty.size() > kMaxDirtyRects) break;
  }
  if (dirty.size() <= kMaxDirtyRects) return;
  dirty.clear();
  for (int32_t r = 0; r < blockRows_; ++r) {
    const uint8_t* row = blocks_.data() + size_t(r) * blockCols_;
    int32_t c0 = -1, c1 = -1;
    for (int32_t c = 0; c < blockCols_; ++c)
      if (row[c]) {
        if (c0 < 0) c0 = c;
        c1 = c + 1;
      }
    if (c0 >= 0) dirty.push_back(rectOf(c0, c1, r));
  }
}

}  // namespace quennix
