#include "host/cells/pavix_encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <numeric>
#include <set>

#include "core/caches/host_cell_cache.h"
#include "core/pavix/pavix_cell_decoder.h"
#include "core/pavix/pavix_cell_hash.h"
#include "core/pavix/pavix_format.h"
#include "host/capture/desktop_duplicator.h"
#include "platform/x11_capture_device.h"
#include "platform/x_test_painter.h"
#include "support/xvfb_display.h"
#include "host/synthetic_screens.h"

namespace quennix {
namespace {

std::vector<uint32_t> Ids(uint32_t first, uint32_t count) {
  std::vector<uint32_t> ids(count);
  std::iota(ids.begin(), ids.end(), first);
  return ids;
}

FrameImagePtr Picture(uint32_t w, uint32_t h, uint32_t (*pixel)(uint32_t, uint32_t)) {
  FrameImagePtr image = FrameImage::Create(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) test::StoreBgra(image->row(y) + x * 4, pixel(x, y));
  return image;
}

// Decodes every record and compares it with the cell in the picture.
void ExpectDecodesTo(const std::vector<EncodedCell>& cells, const FrameImage& image) {
  PavixCellDecoder decoder;
  const uint32_t cols = (image.width() + 63) / 64;
  std::vector<uint8_t> decoded(64 * 64 * 4);
  for (const EncodedCell& c : cells) {
    const uint32_t left = (c.cellId % cols) * 64, top = (c.cellId / cols) * 64;
    const int w = int(std::min(64u, image.width() - left)), h = int(std::min(64u, image.height() - top));
    ASSERT_NE(c.header.mode, uint8_t(CellMode::Lz4));  // the host never sends LZ4
    ASSERT_TRUE(decoder.DecodeCell(c.header.mode, c.payload.data(), c.payload.size(), w, h, decoded.data()))
        << "cell " << c.cellId;
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(0, std::memcmp(decoded.data() + y * w * 4, image.row(top + y) + left * 4, size_t(w) * 4))
          << "cell " << c.cellId << " row " << y;
  }
}

TEST(PavixEncoderTest, LevelChoice) {
  const double costs[3] = {15, 40, 150};
  struct Case {
    uint64_t target;
    uint32_t n;
    int level;
  } cases[] = {
      {3000000, 10, 12},  {3000000, 53, 12},   {3000000, 54, 6},    {3000000, 60, 6},
      {3000000, 300, 1},  {3000000, 0, 12},    {3999999, 10, 12},   {4000000, 10, 6},
      {4000000, 200, 6},  {4000000, 201, 1},   {19999999, 10, 6},   {20000000, 10, 1},
      {25000000, 1, 1},   {PavixEncoder::kTargetNotSet, 1, 1},      {3000000, 100000, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PavixEncoder::kLevels[PavixEncoder::ChooseLevelIndex(c.n, c.target, costs)], c.level)
        << c.target << " " << c.n;
  const double measured[3] = {15, 200, 1000};  // the measured cost moves the choice
  EXPECT_EQ(PavixEncoder::kLevels[PavixEncoder::ChooseLevelIndex(10, 3000000, measured)], 6);
}

TEST(PavixEncoderTest, WorkerRule) {
  struct Case {
    size_t cells, encoders;
    uint32_t workers;
  } cases[] = {{0, 6, 1},  {1, 6, 1},   {31, 6, 1},  {32, 6, 2}, {47, 6, 2},
               {48, 6, 3}, {320, 6, 6}, {320, 1, 1}, {510, 6, 6}, {320, 30, 20}};
  for (const auto& c : cases) EXPECT_EQ(PavixEncoder::WorkerCount(c.cells, c.encoders), c.workers) << c.cells;
  struct Threads {
    uint32_t hardware, encoders;
  } threads[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {7, 6}, {64, 6}};
  for (const auto& t : threads) EXPECT_EQ(PavixEncoder::EncoderCountFor(t.hardware), t.encoders) << t.hardware;
}

TEST(PavixEncoderTest, BatchOfMixedCellsDecodesAndIsStamped) {
  const FrameImagePtr text = Picture(1000, 700, test::TextLikePixel);  // clipped cells on two edges
  PavixEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(1000, 700, 8));
  EXPECT_EQ(encoder.encoderCount(), 6u);
  EXPECT_EQ(encoder.batchNumber(), 1u);
  std::vector<EncodedCell> out(1);  // a record already in the list stays first
  const std::vector<uint32_t> ids = Ids(0, 16 * 11);
  ASSERT_TRUE(encoder.EncodeCells(text.get(), nullptr, ids, out, nullptr));
  ASSERT_EQ(out.size(), 1 + ids.size());
  EXPECT_EQ(out[0].cellId, 0u);
  EXPECT_EQ(out[0].header.tileFrame, 0u);
  EXPECT_EQ(encoder.lastWorkerCount(), 6u);
  out.erase(out.begin());
  for (size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(out[k].cellId, ids[k]);
    EXPECT_EQ(out[k].header.cellId, ids[k]);
    EXPECT_EQ(out[k].header.tileFrame, 1u);
  }
  const uint32_t lastCol = 15 * 64, lastRow = 10 * 64;  // 40 x 60 pixels
  EXPECT_EQ(out.back().cellHash, HashCell(text->row(lastRow) + lastCol * 4, text->stride(), 40, 60));
  ExpectDecodesTo(out, *text);
  EXPECT_EQ(encoder.batchNumber(), 2u);

  // The plain-copy pixels take precedence over the frame image.
  const FrameImagePtr photo = Picture(1000, 700, test::PhotoLikePixel);
  out.clear();
  ASSERT_TRUE(encoder.EncodeCells(text.get(), photo->data(), {0, 175}, out, nullptr));
  EXPECT_EQ(encoder.lastWorkerCount(), 1u);
  ExpectDecodesTo(out, *photo);
  EXPECT_EQ(out[0].header.tileFrame, 2u);
  EXPECT_EQ(encoder.batchNumber(), 3u);
}

TEST(PavixEncoderTest, RefusedBatchesAppendNothing) {
  const FrameImagePtr image = Picture(640, 480, test::TextLikePixel);
  const FrameImagePtr small = Picture(320, 480, test::TextLikePixel);
  PavixEncoder uninitialised;
  std::vector<EncodedCell> out;
  EXPECT_FALSE(uninitialised.EncodeCells(image.get(), nullptr, {0}, out, nullptr));
  PavixEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(640, 480, 4));
  EXPECT_TRUE(encoder.EncodeCells(image.get(), nullptr, {}, out, nullptr));
  EXPECT_EQ(encoder.batchNumber(), 1u);  // an empty list does not advance it
  EXPECT_FALSE(encoder.EncodeCells(nullptr, nullptr, {0}, out, nullptr));
  EXPECT_FALSE(encoder.EncodeCells(image.get(), nullptr, {0, 80}, out, nullptr));  // 10 x 8 grid
  EXPECT_FALSE(encoder.EncodeCells(small.get(), nullptr, {0}, out, nullptr));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(encoder.batchNumber(), 1u);
}

TEST(PavixEncoderTest, CacheHitsBecomeReferencesAndCompressNothing) {
  const FrameImagePtr image = Picture(640, 480, test::PhotoLikePixel);
  PavixEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(640, 480, 4));
  encoder.SetTargetBandwidth(3000000);
  std::vector<EncodedCell> first;
  const std::vector<uint32_t> ids = Ids(0, 40);
  ASSERT_TRUE(encoder.EncodeCells(image.get(), nullptr, ids, first, nullptr));
  HostCellCache cache;
  std::map<uint32_t, uint16_t> slotOf;
  for (const EncodedCell& c : first) {
    uint16_t slot = 0;
    ASSERT_TRUE(cache.Insert(c.cellHash, 100 + c.cellId, 1, slot));
    cache.OnMessageAcked(100 + c.cellId);
    slotOf[c.cellId] = slot;
  }
  const std::vector<double> costsBefore(encoder.costPerCell(), encoder.costPerCell() + 3);
  std::vector<EncodedCell> second;
  ASSERT_TRUE(encoder.EncodeCells(image.get(), nullptr, ids, second, &cache));
  for (const EncodedCell& c : second) {
    EXPECT_EQ(c.header.mode, uint8_t(CellMode::CacheRef));
    const uint16_t slot = slotOf[c.cellId], tag = cache.Tag(slot);
    EXPECT_EQ(c.payload, (std::vector<uint8_t>{uint8_t(slot), uint8_t(slot >> 8), uint8_t(tag), uint8_t(tag >> 8)}));
  }
  EXPECT_EQ(std::vector<double>(encoder.costPerCell(), encoder.costPerCell() + 3), costsBefore);
  EXPECT_EQ(encoder.batchNumber(), 3u);
}

TEST(PavixEncoderTest, CostTableMovesFromEightCompressedCells) {
  const FrameImagePtr image = Picture(640, 480, test::PhotoLikePixel);
  struct Case {
    uint32_t cells;
    bool changes;
  } cases[] = {{7, false}, {8, true}};
  for (const auto& c : cases) {
    PavixEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(640, 480, 4));
    encoder.SetTargetBandwidth(3000000);
    std::vector<EncodedCell> out;
    // A few batches, so that one measuring exactly the starting cost cannot hide the update.
    // (A slow machine may move later batches to another level; the first is always level 12.)
    for (int batch = 0; batch < 3; ++batch) {
      ASSERT_TRUE(encoder.EncodeCells(image.get(), nullptr, Ids(0, c.cells), out, nullptr));
      if (batch == 0) {
        EXPECT_EQ(encoder.zstdLevel(), 12);
      }
    }
    const std::vector<double> costs(encoder.costPerCell(), encoder.costPerCell() + 3);
    if (c.changes) {
      EXPECT_NE(costs[2], 150.0);
    } else {
      EXPECT_EQ(costs, (std::vector<double>{15, 40, 150}));
    }
  }
}

TEST(PavixEncoderTest, FixedLevelSwitch) {
  setenv("QUENNIX_NO_ADAPTIVE_ZSTD", "0", 1);  // presence counts, whatever the value
  PavixEncoder encoder;
  unsetenv("QUENNIX_NO_ADAPTIVE_ZSTD");
  const FrameImagePtr image = Picture(640, 480, test::PhotoLikePixel);
  ASSERT_TRUE(encoder.Initialize(640, 480, 4));
  encoder.SetTargetBandwidth(1000000);
  std::vector<EncodedCell> out;
  ASSERT_TRUE(encoder.EncodeCells(image.get(), nullptr, Ids(0, 10), out, nullptr));
  EXPECT_EQ(encoder.zstdLevel(), 1);
  ExpectDecodesTo(out, *image);
}

// The whole road on a real X server: draw, capture, encode every cell, decode, compare.
TEST(PavixEncoderTest, FullHdScreenOfMixedContentDecodesToTheCapturedPixels) {
  test::XvfbDisplay xvfb(1920, 1080);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.Fill(0, 0, 1920, 1080, 0x3A6EA5);                                               // desktop
  painter.PutPattern(100, 80, 900, 700, [](int x, int y) { return test::TextLikePixel(x, y); });  // a document
  painter.PutPattern(1050, 120, 800, 600, [](int x, int y) { return test::PhotoLikePixel(x, y); });
  painter.Fill(0, 1040, 1920, 40, 0x202830);  // a task bar with buttons
  for (int i = 0; i < 12; ++i) painter.Fill(8 + i * 70, 1046, 60, 28, 0x405060 + uint32_t(i) * 0x050505);

  DesktopDuplicator dup(X11CaptureDeviceFactory(xvfb.name()));
  ASSERT_TRUE(dup.Initialize());
  CapturedFrame frame;
  ASSERT_TRUE(dup.CaptureFrame(16, frame, true));
  ASSERT_TRUE(frame.texture);
  ASSERT_TRUE(std::equal(frame.texture->data(), frame.texture->data() + 1920 * 1080 * 4,
                         painter.ExpectedBgra(1920, 1080).begin()));

  PavixEncoder encoder;
  ASSERT_TRUE(encoder.Initialize(dup.width(), dup.height()));
  std::vector<EncodedCell> cells;
  ASSERT_TRUE(encoder.EncodeCells(frame.texture.get(), frame.cpuPixels, Ids(0, 510), cells, nullptr));
  ASSERT_EQ(cells.size(), 510u);
  std::set<uint8_t> modes;
  for (const EncodedCell& c : cells) modes.insert(c.header.mode);
  EXPECT_EQ(modes, (std::set<uint8_t>{0, 1, 2}));  // solid, palette and residual cells all occur
  ExpectDecodesTo(cells, *frame.texture);
}

}  // namespace
}  // namespace quennix
