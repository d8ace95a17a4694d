#pragma once
// Turns the changed cells of one captured picture into encoded cells: reads each cell straight
// from the frame image (or the plain-copy pixels), hashes it, replaces cells the viewer already
// holds by cache references, and compresses the others on up to six workers, each with its own
// codec context (on a pool of helper threads started once), at a zstd level chosen from the bandwidth and the measured cost per cell.
// Used by the session's capture thread only.
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/pavix/pavix_cell_encoder.h"
#include "host/cells/encoded_cell.h"
#include "host/cells/worker_pool.h"
#include "platform/frame_image.h"

namespace quennix {

class HostCellCache;

class PavixEncoder {
 public:
  static constexpr uint32_t kMaxEncoders = 6;
  static constexpr int kLevels[3] = {1, 6, 12};
  static constexpr double kBatchBudgetUs = 8000;
  static constexpr uint64_t kTargetNotSet = ~uint64_t(0);

  // Reads QUENNIX_NO_ADAPTIVE_ZSTD (present: always level 1).
  PavixEncoder();

  // Sets the desktop size and grid and creates one cell encoder per worker: hardware threads
  // minus one, between 1 and 6. The batch number keeps counting across calls. Always true.
  bool Initialize(uint32_t width, uint32_t height, uint32_t hardwareThreads = std::thread::hardware_concurrency());

  // Appends one encoded cell per id to out. The picture is the frame image, or cpuPixels (rows of
  // width x 4 bytes) when given. False, with nothing appended, without a size, without a picture,
  // with a picture smaller than the desktop, or with a cell id outside the grid.
  bool EncodeCells(const FrameImage* source, const uint8_t* cpuPixels, const std::vector<uint32_t>& cellIds,
                   std::vector<EncodedCell>& out, HostCellCache* cache);

  // The host's current target rate, written by the capture loop every pass.
  void SetTargetBandwidth(uint64_t bitsPerSecond) { targetBandwidth_ = bitsPerSecond; }

  // Index into kLevels for n cells to compress: by bandwidth first, then down while the estimated
  // time of the batch exceeds 8 ms.
  static int ChooseLevelIndex(uint32_t n, uint64_t targetBandwidth, const double costPerCell[3]);
  // Workers of a batch: cells / 16 from 32 cells on, else 1; at most the encoder count.
  static uint32_t WorkerCount(size_t cells, size_t encoders);
  static uint32_t EncoderCountFor(uint32_t hardwareThreads);

  uint32_t batchNumber() const { return batchNumber_; }
  int zstdLevel() const { return zstdLevel_; }
  const double* costPerCell() const { return costPerCell_; }
  size_t encoderCount() const { return encoders_.size(); }
  uint32_t lastWorkerCount() const { return lastWorkers_; }

 private:
  struct CellView {
    const uint8_t* pixels;
    int width, height;
  };
  CellView View(const uint8_t* base, size_t pitch, uint32_t cellId) const;

  uint32_t width_ = 0, height_ = 0, columns_ = 0, rows_ = 0;
  uint32_t batchNumber_ = 0;
  std::vector<std::unique_ptr<PavixCellEncoder>> encoders_;
  std::unique_ptr<WorkerPool> pool_;  // encoders - 1 helpers, kept across batches and resizes
  double costPerCell_[3] = {15, 40, 150};
  uint64_t targetBandwidth_ = kTargetNotSet;
  int zstdLevel_ = 1;
  bool fixedLevel_;
  uint32_t lastWorkers_ = 0;
  std::vector<uint8_t> served_;  // per record of the batch: answered by the cache
};

}  // namespace quennix
