/*
 * Encodes a batch in three stages: workers hash the cells, the calling thread looks the hashes up
 * in the cache, and workers compress the cells the cache did not answer. Initialize must come
 * before EncodeCells, because it sets the size and creates the encoders and the pool. The measured
 * time of a batch corrects the cost per cell from which later batches choose their level.
 */
#include "host/cells/pavix_encoder.h"

#include <algorithm>
#include <string>

#include "core/clock.h"
#include "core/env.h"
#include "core/caches/host_cell_cache.h"
#include "core/log.h"
#include "core/pavix/pavix_cell_hash.h"
#include "core/pavix/pavix_format.h"

namespace quennix {
namespace {
constexpr const char* kTag = "PavixEncoder";
}

PavixEncoder::PavixEncoder() : fixedLevel_(EnvSwitch("QUENNIX_NO_ADAPTIVE_ZSTD")) {}

// A count of 0, which the standard library reports when it does not know, gives one encoder; 4
// threads give 3, and 8 give 6.
uint32_t PavixEncoder::EncoderCountFor(uint32_t hardwareThreads) {
  return std::clamp<uint32_t>(hardwareThreads > 1 ? hardwareThreads - 1 : 1, 1, kMaxEncoders);
}

bool PavixEncoder::Initialize(uint32_t width, uint32_t height, uint32_t hardwareThreads) {
  width_ = width;
  height_ = height;
  columns_ = (width + 63) / 64;
  rows_ = (height + 63) / 64;
  if (batchNumber_ == 0) batchNumber_ = 1;
  encoders_.clear();
  const uint32_t count = EncoderCountFor(hardwareThreads);
  for (uint32_t i = 0; i < count; ++i) {
    encoders_.push_back(std::make_unique<PavixCellEncoder>());
    encoders_.back()->SetLevel(1);
  }
  // One helper fewer than encoders, because the calling thread works as worker 0. A pool of the
  // right size is kept, so a resize does not restart its threads.
  if (!pool_ || pool_->helpers() != count - 1) pool_ = std::make_unique<WorkerPool>(count - 1);
  Log(kLogInfo, kTag, "Pavix Delta Encoder initialized (" + std::to_string(width) + "x" + std::to_string(height) + ").");
  return true;
}

uint32_t PavixEncoder::WorkerCount(size_t cells, size_t encoders) {
  // With six encoders, 31 cells use one worker, 40 use two and 100 use six.
  const size_t workers = cells >= 32 ? cells / 16 : 1;
  return uint32_t(std::max<size_t>(1, std::min(workers, encoders)));
}

int PavixEncoder::ChooseLevelIndex(uint32_t n, uint64_t target, const double costPerCell[3]) {
  // For example, 100 cells at 3000000 bits per second start at index 2. At the initial costs that
  // is 15000 us, over the budget, so the index drops to 1, where 4000 us fits.
  int index = target >= 20000000 ? 0 : target < 4000000 ? 2 : 1;
  while (index > 0 && n * costPerCell[index] > kBatchBudgetUs) --index;
  return index;
}

PavixEncoder::CellView PavixEncoder::View(const uint8_t* base, size_t pitch, uint32_t cellId) const {
  const uint32_t left = (cellId % columns_) * 64, top = (cellId / columns_) * 64;
  return {base + size_t(top) * pitch + size_t(left) * 4, int(std::min(64u, width_ - left)),
          int(std::min(64u, height_ - top))};
}

bool PavixEncoder::EncodeCells(const FrameImage* source, const uint8_t* cpuPixels,
                               const std::vector<uint32_t>& cellIds, std::vector<EncodedCell>& out,
                               HostCellCache* cache) {
  if (width_ == 0 || height_ == 0) return false;
  if (cellIds.empty()) return true;
  const uint8_t* base = cpuPixels;
  size_t pitch = size_t(width_) * 4;
  if (base == nullptr && source != nullptr) {
    if (source->width() < width_ || source->height() < height_) {
      Log(kLogError, kTag, "Frame image smaller than the desktop.");
      return false;
    }
    base = source->data();
    pitch = source->stride();
  }
  if (base == nullptr) return false;
  // Ids come from the grid; one from elsewhere must not make a worker read outside the picture.
  const uint32_t cells = columns_ * rows_;
  if (std::any_of(cellIds.begin(), cellIds.end(), [cells](uint32_t id) { return id >= cells; })) {
    Log(kLogError, kTag, "Cell id outside the grid.");
    return false;
  }

  const size_t first = out.size(), n = cellIds.size();
  // All checks come before this, so a false return leaves out as it was. It is the only resize in
  // the batch, which keeps records valid for the workers.
  out.resize(first + n);
  EncodedCell* records = out.data() + first;
  const uint32_t workers = WorkerCount(n, encoders_.size());
  lastWorkers_ = workers;

  pool_->For(workers, n, [&](uint32_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      EncodedCell& r = records[k];
      const uint32_t id = cellIds[k];
      r.cellId = id;
      r.header.cellId = uint16_t(id);
      r.header.tileFrame = batchNumber_;
      const CellView v = View(base, pitch, id);
      r.cellHash = HashCell(v.pixels, pitch, v.width, v.height);
    }
  });

  served_.assign(n, 0);
  uint32_t toCompress = uint32_t(n);
  // Lookups run between the two parallel stages, on the calling thread alone.
  if (cache != nullptr) {
    for (size_t k = 0; k < n; ++k) {
      uint16_t slot = 0, tag = 0;
      if (!cache->Lookup(records[k].cellHash, slot, tag)) continue;
      records[k].header.mode = uint8_t(CellMode::CacheRef);
      // Slot and tag are written low byte first: slot 258 becomes the bytes 2 and 1.
      records[k].payload = {uint8_t(slot), uint8_t(slot >> 8), uint8_t(tag), uint8_t(tag >> 8)};
      served_[k] = 1;
      --toCompress;
    }
  }

  // Cells answered by the cache are left out of the count, so a batch with many hits can afford a
  // higher level.
  const int index = fixedLevel_ ? 0 : ChooseLevelIndex(toCompress, targetBandwidth_, costPerCell_);
  zstdLevel_ = kLevels[index];
  for (auto& e : encoders_) e->SetLevel(zstdLevel_);

  const uint64_t start = NowMicros();
  pool_->For(workers, n, [&](uint32_t worker, size_t begin, size_t end) {
    // WorkerCount never exceeds the number of encoders, so each worker index has an encoder of its
    // own and no lock is needed.
    PavixCellEncoder& encoder = *encoders_[worker];
    for (size_t k = begin; k < end; ++k) {
      if (served_[k]) continue;
      const CellView v = View(base, pitch, cellIds[k]);
      records[k].header.mode = uint8_t(encoder.EncodeCell(v.pixels, pitch, v.width, v.height, records[k].payload, false));
    }
  });
  const double elapsed = double(NowMicros() - start);
  // Moves the estimate 30 % of the way to the measurement: 40 with a measured 60 becomes 46. The
  // time is that of the whole parallel stage, so the gain from several workers is included. The
  // minimum of 8 also rules out a division by zero.
  if (toCompress >= 8) costPerCell_[index] += 0.3 * (elapsed / toCompress - costPerCell_[index]);

  ++batchNumber_;
  return true;
}

}  // namespace quennix
