/*
 * Runs TileBatch passes with a real encoder over a synthetic picture and inspects what reaches the
 * test channel. A pass picks dirty cells and settled lossy cells, encodes them, and sends a
 * FrameHeader followed by bundles, or by single Tile messages when the viewer lacks the bundle
 * capability. BatchSetup owns the state that outlives a pass, such as dirty flags, pending moves,
 * cache, sequence numbers and the average tile size. A cell counts as sent once the channel has
 * taken it whole; otherwise it stays dirty, and seqs, cache slots and parity groups have to agree
 * with that.
 */
#include "host/sending/tile_batch.h"

#include <gtest/gtest.h>

#include <string>

#include "core/wire/frame_header.h"
#include "core/wire/tile_messages.h"
#include "host/capture/captured_frame.h"
#include "host/cells/pavix_encoder.h"
#include "host/send_fixture.h"
#include "support/log_capture.h"
#include "host/synthetic_screens.h"

namespace quennix {
namespace {

using test::SendFixture;

constexpr uint64_t kNow = 30'000'000;
// Cells are 64 x 64 pixels and numbered row by row, so cell 23 is row 2, column 3, and the ids run
// from 0 to 59.
constexpr uint32_t kWidth = 640, kHeight = 384;  // 10 x 6 cells

// A real encoder over a picture whose left half is solid and whose right half is noise (cells of
// column 5 and beyond encode to several kilobytes each, too large for one bundle).
struct BatchSetup {
  SendFixture f{kWidth, kHeight};
  PavixEncoder encoder;
  CapturedFrame frame;
  // TileBatch works on this variable: it estimates from it how many cells the budget covers, and
  // updates it after sending.
  double avgTileBytes = 4096.0;
  TileSendOptions options;
  TileBatchThreadState thread;
  TileBatchPass pass;

  explicit BatchSetup(TileSendOptions opts = {}) : options(opts) {
    encoder.Initialize(kWidth, kHeight, 2);
    frame.texture = FrameImage::Create(kWidth, kHeight);
    frame.width = kWidth;
    frame.height = kHeight;
    frame.captureTimeUs = kNow - 500;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t rgb = x < kWidth / 2 ? 0x336699 : test::Noise(x, y) & 0xFFFFFF;
        test::StoreBgra(frame.texture->row(y) + x * 4, rgb);
      }
    }
    f.pacing.SetRate(100'000'000, 1.0);  // a 625000-byte bucket
    f.pacing.Refill(kNow);
    f.nextSeq = 500;
    // The gates start wide open, so a test that lowers one of them sees the effect of that one.
    pass.inflightCap = 1'000'000;
    pass.available = 100000;
    pass.settleMs = 100;
    pass.frame = &frame;
    pass.nowUs = kNow;
    pass.passCounter = 1;
    pass.viewerCapabilities = TileBatch::kBundleCapability;
  }

  void Dirty(std::initializer_list<uint32_t> cells) {
    for (uint32_t c : cells) f.cells.dirty[c] = true;
  }
  // Solid cells (columns 0..4) delivered by the video layer two seconds ago.
  void Lossy(uint32_t count) {
    // Fills from the bottom row upwards, 50 to 54 and then 40 to 44, to stay clear of dirty cells
    // set from the top. A count above 30 would go past row 0 and wrap the unsigned index. Two
    // seconds is well beyond the settle time of 100 ms, so these cells are due for refinement.
    for (uint32_t i = 0; i < count; ++i) f.cells.lossy.MarkLossy(50 - (i / 5) * 10 + i % 5, kNow - 2'000'000);
  }
  uint32_t DirtyCount() const {
    uint32_t n = 0;
    for (bool d : f.cells.dirty) n += d;
    return n;
  }
};

uint8_t TypeOf(const Bytes& m) { return m[0]; }

// Cells carried by the data messages the channel took after the FrameHeader.
std::vector<uint32_t> CarriedCells(const std::vector<Bytes>& sent) {
  std::vector<uint32_t> ids;
  // Index 0 is the FrameHeader. Parity messages match neither kind below and add no cell.
  for (size_t i = 1; i < sent.size(); ++i) {
    auto bundle = ReadTileBundle(std::span(sent[i]).subspan(5));
    if (!bundle) continue;
    if (bundle->header.kind == TileBundleKind::Cells) {
      const auto entries = ParseTileBundleBody(bundle->body);
      if (entries) {
        for (const TileBundleEntry& e : *entries) ids.push_back(e.cellId);
      }
    } else if (bundle->header.kind == TileBundleKind::Piece) {
      auto piece = ParseTileBundlePiece(bundle->body, 60);
      // A cell cut into pieces is counted once, by its first piece, whether or not the later
      // pieces went out.
      if (piece && piece->index == 0) ids.push_back(piece->cellId);
    }
  }
  return ids;
}

TEST(TileBatchTest, BatchBudget) {
  struct Case {
    const char* what;
    uint32_t dirty;         // solid cells 0..n-1 (n <= 20, ids 0..4, 10..14, ...)
    uint32_t lossy;         // settled lossy solid cells elsewhere
    int64_t available;
    bool refineBucketEmpty;  // PacingBudget::Available(6) is 0
    bool probe;
    uint32_t sent;
    uint32_t lossyAfter;
  };
  // 40000 / 4096 is 9.77, so 9 cells may be picked. Dirty cells come first: with 3 of them, 6
  // places are left for the 10 lossy cells, and 4 stay lossy. At 1000 bytes the minimum is 8 for
  // dirty cells, but a single cell when there is only refinement to do.
  const Case cases[] = {
      {"budget 40000 at 4096 a cell: 9 picked, 3 dirty + 6 refined", 3, 10, 40000, false, false, 9, 4},
      {"20 dirty cells: the pick limit is 9", 20, 0, 40000, false, false, 9, 0},
      {"a small budget still picks 8", 20, 0, 1000, false, false, 8, 0},
      {"refinement with dirty cells needs the refine class", 3, 10, 40000, true, false, 3, 10},
      {"refinement alone uses the gate's bytes", 0, 10, 40000, true, false, 9, 1},
      {"during a probe refinement uses the gate's bytes", 3, 10, 40000, true, true, 9, 4},
      {"nothing dirty or lossy", 0, 0, 40000, false, false, 0, 0},
      // Video cells on a slow link can cost more than the budget ever holds: one still goes.
      {"a refine budget below one cell's cost still refines one", 0, 10, 1000, false, false, 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchSetup s;
    for (uint32_t i = 0; i < c.dirty; ++i) s.f.cells.dirty[(i / 5) * 10 + i % 5] = true;
    s.Lossy(c.lossy);
    // Half of the 625000-byte bucket is used up. That leaves nothing for class 6, while the gate's
    // own bytes in pass.available stay as the case sets them.
    if (c.refineBucketEmpty) s.f.pacing.Consume(312500);
    s.pass.available = c.available;
    s.pass.probeActive = c.probe;
    TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
    const TileBatchResult r = batch.Run(s.pass, s.thread);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(CarriedCells(s.f.channel.sent).size(), c.sent);
    EXPECT_EQ(s.f.cells.lossy.lossyCount, c.lossyAfter);
  }
}

// The cells around the pointer change on every pass and the budget never covers them all: a
// changed cell far from the pointer still goes out once it has waited DirtyWait::kMaxWaitUs, and
// not before (the pointer's cells keep going first until then).
TEST(TileBatchTest, FarCellIsNotStarvedByABusyAreaNearThePointer) {
  BatchSetup s;
  // The pointer is at (480, 160), the middle of column 7, row 2. Seven columns around it would be
  // 4 to 10, and the grid cuts that to 4 to 9.
  s.pass.pointerX = 7 * 64 + 32;
  s.pass.pointerY = 2 * 64 + 32;  // the 7 x 7 block covers columns 4..9 of every row
  TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
  const uint64_t start = kNow;
  s.Dirty({0});  // solid, far away
  uint64_t farSentAfter = 0;
  for (int passNo = 0; passNo < 40 && farSentAfter == 0; ++passNo) {
    // Marked again on each pass, because sending a cell clears its flag. The block has 36 cells,
    // 30 of them noise of several kilobytes, far more than 20000 bytes can carry.
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t c = 4; c < 10; ++c) s.f.cells.dirty[r * 10 + c] = true;
    s.pass.nowUs = start + uint64_t(passNo) * 16000;
    s.pass.available = 20000;
    s.pass.inflightBytes = 0;
    // Cleared so that CarriedCells sees this pass alone and index 0 is again its FrameHeader.
    s.f.channel.sent.clear();
    batch.Run(s.pass, s.thread);
    const std::vector<uint32_t> carried = CarriedCells(s.f.channel.sent);
    ASSERT_FALSE(carried.empty());
    for (uint32_t id : carried) {
      if (id == 0) {
        farSentAfter = s.pass.nowUs - start;
      } else {
        EXPECT_GE(id % 10, 4u) << "only the far cell may leave the pointer's block";
      }
    }
    // farSentAfter also stays 0 if the cell goes out on the very first pass. This check catches
    // that case, since the cell would then no longer be dirty.
    EXPECT_TRUE(s.f.cells.dirty[0] == (farSentAfter == 0));
  }
  EXPECT_GE(farSentAfter, DirtyWait::kMaxWaitUs);
  // The wait can run out between two passes, so up to one interval of 16000 us comes on top of it.
  EXPECT_LE(farSentAfter, DirtyWait::kMaxWaitUs + 16000);
}

TEST(TileBatchTest, ZeroBudgetSendsNothingAndKeepsTheCellsDirty) {
  struct Case {
    const char* what;
    bool bundles;
  };
  for (const Case& c : {Case{"bundles", true}, Case{"single tiles", false}}) {
    SCOPED_TRACE(c.what);
    BatchSetup s;
    s.pass.viewerCapabilities = c.bundles ? TileBatch::kBundleCapability : 0;
    s.Dirty({0, 1, 2});
    s.pass.available = 0;
    TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
    const TileBatchResult r = batch.Run(s.pass, s.thread);
    // The cells are encoded although no byte may leave, so the pass still reports encoding. Even
    // the FrameHeader is held back, which is why nextSeq stays at 500 and the batch counter at 0.
    EXPECT_TRUE(r.encoded);
    EXPECT_TRUE(s.f.channel.sent.empty());
    EXPECT_TRUE(s.thread.pacedForLog);
    EXPECT_EQ(s.DirtyCount(), 3u);
    EXPECT_EQ(s.f.nextSeq, 500u);
    EXPECT_EQ(batch.batchCounter(), 0u);
  }
}

TEST(TileBatchTest, BundlesGoOutAfterTheirFrameHeader) {
  BatchSetup s;
  s.Dirty({0, 1, 5, 6});  // two solid cells, two large noisy ones
  s.f.cells.pendingMoves.push_back(MoveRect{0, 0, 64, 0, 64, 64});
  // The last tile frame goes into the next header as previousTileFrame, and the new frame's number
  // then takes its place here.
  s.f.lastTileFrame = 3;
  s.pass.fecLoss = 0.10;  // parity 3 per 8
  s.pass.rttUs = 20000;
  s.thread.afterFullRefresh = true;
  TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
  test::LogCapture log;
  const TileBatchResult r = batch.Run(s.pass, s.thread);
  ASSERT_EQ(r.sent, 4u);
  EXPECT_EQ(r.deferred, 0u);
  const auto& sent = s.f.channel.sent;
  ASSERT_GE(sent.size(), 3u);
  ASSERT_EQ(TypeOf(sent[0]), static_cast<uint8_t>(MessageType::FrameHeader));
  auto header = FrameHeader::Read(std::span(sent[0]).subspan(5));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->seq, 500u);
  EXPECT_EQ(header->tileCount, 4);
  EXPECT_EQ(header->previousTileFrame, 3u);
  EXPECT_EQ(header->captureTime, kNow - 500);
  EXPECT_EQ(header->moves.size(), 1u);
  EXPECT_EQ(s.f.lastTileFrame, header->tileFrame);
  EXPECT_TRUE(s.f.cells.pendingMoves.empty());
  // The moves are filed under seq 500, the FrameHeader's own, because that is the message that
  // carries them.
  EXPECT_EQ(s.f.cells.moveHistory.maxSeq(), 500u);

  // Every message is numbered in order and registered; parity follows the data of its group.
  bool parity = false;
  for (size_t i = 1; i < sent.size(); ++i) {
    auto bundle = ReadTileBundle(std::span(sent[i]).subspan(5));
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->header.seq, 500 + i);
    if (bundle->header.kind == TileBundleKind::Parity) {
      parity = true;
      const auto p = ParseTileBundleParity(bundle->body);
      ASSERT_TRUE(p.has_value());
      // With firstSeq 501, a group of 8 and parity index 1, the parity message cannot have a seq
      // below 501 + 8 + 1 = 510.
      EXPECT_LE(p->firstSeq + p->groupSize + p->parityIndex, bundle->header.seq) << "parity before its data";
    }
    EXPECT_EQ(s.f.history.StateOf(bundle->header.seq), SendState::InFlight);
  }
  EXPECT_TRUE(parity);
  EXPECT_EQ(s.f.nextSeq, 500 + sent.size());
  EXPECT_EQ(s.DirtyCount(), 0u);
  EXPECT_FALSE(s.f.fecGroups.empty());
  // The group keeps one result flag per message, data and parity together: 8 data and 3 parity
  // messages would need 11.
  EXPECT_EQ(s.f.fecGroups.groups().back().resultKnown.size(),
            size_t{s.f.fecGroups.groups().back().dataCount} + s.f.fecGroups.groups().back().parityCount);
  // A moving average in which this batch weighs 0.2. If the 4 cells took 8192 bytes, or 2048 each,
  // the result would be 3276.8 + 409.6 = 3686.4. The doubles are compared exactly, so reordering
  // the arithmetic in TileBatch can break this line.
  EXPECT_EQ(s.avgTileBytes, 0.8 * 4096.0 + 0.2 * (static_cast<double>(r.bytes) / 4));
  EXPECT_EQ(s.f.stats.cellsSent.load(), 4u);
  EXPECT_EQ(s.f.stats.bytesSent[12].load(), sent[0].size());
  EXPECT_FALSE(s.thread.afterFullRefresh);
  EXPECT_TRUE(log.Contains("[HostSession] Pavix batch #1 (4 sent, 0 cache hits, 0 deferred, 1 moves, key=1, zstd="));
}

TEST(TileBatchTest, FailedBundleDropsTheRestOfThePass) {
  BatchSetup s;
  s.Dirty({5, 6, 7});  // large cells: several pieces each, each stored in the cache
  s.f.channel.acceptLimit = 2;  // the FrameHeader and the first piece
  TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
  const TileBatchResult r = batch.Run(s.pass, s.thread);
  // Just one piece of the first cell got through, which does not make it a sent cell. It stays
  // dirty along with the other two, and no parity group is recorded.
  EXPECT_EQ(r.sent, 0u);
  EXPECT_EQ(r.deferred, 3u);
  EXPECT_EQ(s.DirtyCount(), 3u);
  EXPECT_TRUE(s.thread.pacedForLog);
  EXPECT_TRUE(s.f.fecGroups.empty());
  // The slot of the partly sent cell is released with its unsent pieces.
  auto piece = ParseTileBundlePiece(ReadTileBundle(std::span(s.f.channel.sent[1]).subspan(5))->body, 60);
  ASSERT_TRUE(piece.has_value());
  ASSERT_EQ(piece->flags, TileHeader::kStoreInCache);
  // One piece is not enough to rebuild the cell, so the viewer will not hold it, and the slot must
  // not stay reserved for it.
  EXPECT_EQ(s.f.cache.State(piece->slot), CacheSlotState::Free);
}

TEST(TileBatchTest, HeaderThatCannotBeSentEndsTheBatch) {
  BatchSetup s;
  s.Dirty({0, 5});
  s.f.cells.pendingMoves.push_back(MoveRect{0, 0, 64, 0, 64, 64});
  // The header is the first message out, so its failure ends the pass before anything is
  // committed: the seq is unused, the history gets no entry, and the move stays pending for a
  // later header.
  s.f.channel.open = false;
  TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
  batch.Run(s.pass, s.thread);
  EXPECT_TRUE(s.f.channel.sent.empty());
  EXPECT_EQ(s.f.nextSeq, 500u);
  EXPECT_EQ(s.f.cells.pendingMoves.size(), 1u);
  EXPECT_EQ(s.DirtyCount(), 2u);
  EXPECT_EQ(s.f.history.Size(), 0u);
  EXPECT_TRUE(s.thread.pacedForLog);
}

TEST(TileBatchTest, SingleTilesWithoutBundles) {
  struct Case {
    const char* what;
    size_t acceptLimit;
    uint32_t sent;
  };
  // With a limit of 2, the FrameHeader and the tile of cell 0 get through, and cells 5 and 6 are
  // refused.
  const Case cases[] = {{"all sent", 100, 3}, {"the second tile fails, the third too", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchSetup s;
    s.pass.viewerCapabilities = 0;
    s.Dirty({0, 5, 6});
    s.f.channel.acceptLimit = c.acceptLimit;
    TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
    const TileBatchResult r = batch.Run(s.pass, s.thread);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(r.deferred, 3 - c.sent);
    // The header takes seq 500 and each sent tile one more, so three tiles leave nextSeq at 504
    // and one tile leaves it at 502.
    EXPECT_EQ(s.f.nextSeq, 501 + c.sent);  // unsent tiles use no seq
    for (size_t i = 1; i < s.f.channel.sent.size(); ++i) {
      const Bytes& m = s.f.channel.sent[i];
      ASSERT_EQ(TypeOf(m), static_cast<uint8_t>(MessageType::Tile));
      auto tile = ReadTile(std::span(m).subspan(5), 60);
      ASSERT_TRUE(tile.has_value());
      EXPECT_EQ(tile->header.seq, 500 + i);
    }
    EXPECT_EQ(s.DirtyCount(), 3 - c.sent);
    // Large cells stored in the cache but not sent give their slots back.
    uint32_t pending = 0;
    for (uint32_t slot = 0; slot < s.f.cache.SlotCount(); ++slot) {
      pending += s.f.cache.State(static_cast<uint16_t>(slot)) == CacheSlotState::Pending;
    }
    // When everything went out, the large cells 5 and 6 hold one pending slot each; the solid cell
    // 0 takes none.
    EXPECT_EQ(pending, c.sent == 3 ? 2u : 0u);
  }
}

TEST(TileBatchTest, BatchAndRefinementLogsAreThinned) {
  BatchSetup s;
  TileBatch batch(s.f.Context(), s.encoder, s.options, s.avgTileBytes);
  test::LogCapture log;
  for (uint32_t i = 0; i < 61; ++i) {
    // Each pass gets one changed cell in row 0 and one settled lossy cell in row 2, so it makes a
    // batch and refines one cell.
    s.f.cells.dirty[i % 5] = true;
    s.f.cells.lossy.MarkLossy(20 + i % 5, kNow - 2'000'000);
    batch.Run(s.pass, s.thread);
  }
  log.Stop();
  for (uint32_t n : {1u, 2u, 5u, 60u}) EXPECT_TRUE(log.Contains("Pavix batch #" + std::to_string(n) + " (")) << n;
  // The " (" after the number matters: without it the search for batch 6 would find the line of
  // batch 60.
  for (uint32_t n : {6u, 59u, 61u}) EXPECT_FALSE(log.Contains("Pavix batch #" + std::to_string(n) + " (")) << n;
  // The refinement line has its own limit. It appears five times in 61 passes and, unlike the
  // batch line, does not come back at 60.
  EXPECT_EQ(log.Count("[HostSession] Refining 1 video cells to lossless ("), 5u);
}

}  // namespace
}  // namespace quennix
