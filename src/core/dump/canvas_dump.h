#pragma once
// Debug snapshots of a picture as "QXDM" raw BGRA files, written by a background thread into the
// directory named by QUENNIX_DUMP_CANVAS at the moments of a CanvasDumpSchedule. Without the
// variable the dumper is off and its users skip it. The producer (one capture or render thread)
// only copies pixels and queues them; read-backs from the GPU hand their mapped rows to
// QueueRawDump.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dump/canvas_dump_queue.h"
#include "core/dump/canvas_dump_schedule.h"
#include "core/dump/dumpable_texture.h"

namespace quennix {

class CanvasDump {
 public:
  static constexpr size_t kHeaderBytes = 12;

  CanvasDump(std::string name, CanvasDumpSchedule schedule, size_t maxQueuedBytes = CanvasDumpQueue::kDefaultMaxBytes);
  // Writes every queued file, then joins the writer.
  ~CanvasDump();
  CanvasDump(const CanvasDump&) = delete;
  CanvasDump& operator=(const CanvasDump&) = delete;

  bool Enabled() const { return !directory_.empty(); }
  const std::string& Directory() const { return directory_; }

  // True when a scheduled moment has passed since the last dump; t in monotonic milliseconds.
  bool IsDue(uint64_t tMs);
  // Where the schedule stands, for a producer that sleeps until its next moment.
  const CanvasDumpSchedule& Schedule() const { return schedule_; }
  // Reads a device picture back and queues it upright. Any format but DumpableTexture::kBgraFormat
  // is refused with a warning; a failed read returns false quietly.
  bool DumpTexture(const DumpableTexture& texture, uint64_t tMs);
  // Pixels with a row pitch of width x 4.
  void DumpBuffer(const uint8_t* bgra, uint32_t width, uint32_t rows, uint64_t tMs);
  // Packs the rows (dropping any pitch padding) behind the header and queues the file.
  void QueueRawDump(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t rows, uint64_t tMs);

  // The file bytes: "QXDM", width and rows (u32 little-endian), then the packed rows.
  static std::vector<uint8_t> BuildFile(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t rows);

 private:
  void WriterLoop();
  void Write(const CanvasDumpItem& item);

  std::string name_;
  CanvasDumpSchedule schedule_;
  std::string directory_;
  std::mutex mutex_;
  std::condition_variable wake_;
  CanvasDumpQueue queue_;
  std::thread writer_;
  bool stop_ = false;
};

}  // namespace quennix
