#include "core/dump/canvas_dump.h"
#include "core/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/env.h"
#include "core/log.h"

namespace quennix {
namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Like mkdir -p, but new folders are private: the dumps hold screen contents.
void CreateDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An older file of that name may have kept a wider mode.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAllToFd(fd, bytes.data(), bytes.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace

CanvasDump::CanvasDump(std::string name, CanvasDumpSchedule schedule, size_t maxQueuedBytes)
    : name_(std::move(name)), schedule_(std::move(schedule)), queue_(maxQueuedBytes) {
  if (auto dir = EnvText("QUENNIX_DUMP_CANVAS"); dir && !dir->empty()) directory_ = *dir;
}

CanvasDump::~CanvasDump() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool CanvasDump::IsDue(uint64_t tMs) { return Enabled() && schedule_.Advance(tMs); }

bool CanvasDump::DumpTexture(const DumpableTexture& texture, uint64_t tMs) {
  if (texture.Format() != DumpableTexture::kBgraFormat) {
    Log(kLogWarn, "CanvasDump", "Unexpected texture format " + std::to_string(texture.Format()) + "; not dumped.");
    return false;
  }
  std::vector<uint8_t> rows;
  const uint32_t width = texture.Width(), height = texture.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (!texture.ReadRowsBottomUp(rows) || rows.size() < rowBytes * height) return false;
  std::vector<uint8_t> upright(rows.size());
  for (uint32_t i = 0; i < height; ++i)
    std::memcpy(upright.data() + rowBytes * i, rows.data() + rowBytes * (height - 1 - i), rowBytes);
  QueueRawDump(upright.data(), rowBytes, width, height, tMs);
  return true;
}

void CanvasDump::DumpBuffer(const uint8_t* bgra, uint32_t width, uint32_t rows, uint64_t tMs) {
  QueueRawDump(bgra, static_cast<size_t>(width) * 4, width, rows, tMs);
}

std::vector<uint8_t> CanvasDump::BuildFile(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t rows) {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bytes(kHeaderBytes + rowBytes * rows);
  std::memcpy(bytes.data(), "QXDM", 4);
  PutU32(&bytes[4], width);
  PutU32(&bytes[8], rows);
  if (rowBytes == 0 || rows == 0) return bytes;
  uint8_t* out = bytes.data() + kHeaderBytes;
  if (pitch == rowBytes) {
    std::memcpy(out, pixels, rowBytes * rows);  // rows without padding are one block
  } else {
    for (uint32_t i = 0; i < rows; ++i) std::memcpy(out + rowBytes * i, pixels + pitch * i, rowBytes);
  }
  return bytes;
}

void CanvasDump::QueueRawDump(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t rows, uint64_t tMs) {
  // Off means nothing is written anywhere, even by a caller that forgot to ask.
  if (!Enabled()) return;
  if (pixels == nullptr && width != 0 && rows != 0) return;
  CanvasDumpItem item{CanvasDumpFileName(name_, tMs), BuildFile(pixels, pitch, width, rows)};
  std::vector<std::string> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_.joinable()) writer_ = std::thread(&CanvasDump::WriterLoop, this);
    dropped = queue_.Push(std::move(item));
  }
  wake_.notify_all();
  for (const std::string& file : dropped) Log(kLogWarn, "CanvasDump", "Dump queue full; dropped " + file);
}

void CanvasDump::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.Empty(); });
    if (queue_.Empty()) return;
    const CanvasDumpItem item = queue_.Pop();
    lock.unlock();
    Write(item);
    lock.lock();
  }
}

void CanvasDump::Write(const CanvasDumpItem& item) {
  const std::filesystem::path dir(directory_);
  CreateDirectories(dir);
  const std::string path = (dir / item.fileName).string();
  const std::string temporary = path + ".tmp";
  if (!WriteFile(temporary, item.bytes) || std::rename(temporary.c_str(), path.c_str()) != 0)
    Log(kLogWarn, "CanvasDump", "Could not write " + path);
}

}  // namespace quennix
