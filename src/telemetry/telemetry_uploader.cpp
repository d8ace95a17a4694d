#include "telemetry/telemetry_uploader.h"

#include <unistd.h>

#include <algorithm>

#include "platform/data_folder.h"
#include "platform/private_file.h"
#include "platform/user_protection.h"
#include "rtc/http_client.h"
#include "telemetry/spool_files.h"
#include "telemetry/telemetry_settings.h"

namespace quennix {

namespace {

constexpr size_t kMaxSpoolFileBytes = 1 << 20;

// The protected form when this user has a key, else the plain text (the file is the user's alone).
std::string ProtectedContent(const std::string& plain) { return ProtectForUser(plain).value_or(plain); }

std::string PlainContent(const std::string& stored) { return UnprotectForUser(stored).value_or(stored); }

bool EndsWithTmp(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0; }

}  // namespace

TelemetryUploader::TelemetryUploader(TelemetryUploaderOptions options) : options_(options) {}

TelemetryUploader::~TelemetryUploader() { Stop(); }

bool TelemetryUploader::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stop_;
}

size_t TelemetryUploader::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void TelemetryUploader::Start(const std::string& endpoint, const std::string& spoolDir) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || endpoint.empty()) return;
  endpoint_ = endpoint;
  spoolDir_ = spoolDir;
  stop_ = false;
  if (!spoolDir_.empty()) LoadSpoolLocked();
  rtc::HttpClientOptions http;
  http.phaseTimeoutMs = options_.timeoutMs;
  http.maxBodyBytes = 4096;  // the answer's status is all that counts
  client_ = std::make_shared<rtc::HttpClient>(http);
  running_ = true;
  worker_ = std::thread([this] { WorkerLoop(); });
}

void TelemetryUploader::PruneSpoolLocked(bool keepTemporary) {
  const auto names = ListSpoolFolder(spoolDir_);
  if (!names) return;
  for (const std::string& name : SelectSpoolFilesToDelete(*names, WallClockMs())) {
    if (keepTemporary && EndsWithTmp(name)) continue;  // a write in progress may own it
    ::unlink((spoolDir_ + "/" + name).c_str());
  }
}

void TelemetryUploader::LoadSpoolLocked() {
  PruneSpoolLocked(false);
  const auto names = ListSpoolFolder(spoolDir_);
  if (!names) return;
  std::vector<std::pair<int64_t, std::string>> files;
  for (const std::string& name : *names) files.emplace_back(ParseSpoolFileTime(name), name);
  std::sort(files.begin(), files.end());
  for (const auto& [time, name] : files) {
    const std::string path = spoolDir_ + "/" + name;
    const auto stored = ReadPrivateFile(path, kMaxSpoolFileBytes);
    if (!stored) continue;
    const auto parsed = ParseSpoolFile(PlainContent(*stored));
    // Files for another server, and files that do not parse, stay for their own pruning.
    if (parsed && parsed->endpoint == endpoint_) queue_.push_back({path, parsed->body});
  }
}

UploadItem TelemetryUploader::WriteSpoolFileLocked(const std::string& report) {
  UploadItem item{"", report};
  EnsureDataFolder(spoolDir_);
  const std::string path = spoolDir_ + "/" + MakeSpoolFileName(WallClockMs(), RandomHex(4));
  if (!WritePrivateFileVia(path, path + ".tmp", ProtectedContent(FormatSpoolFile(endpoint_, report)))) {
    return item;  // sent in this run only
  }
  item.path = path;
  PruneSpoolLocked(true);
  return item;
}

void TelemetryUploader::Spool(const std::string& report) {
  if (report.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || stop_) return;
  queue_.push_back(spoolDir_.empty() ? UploadItem{"", report} : WriteSpoolFileLocked(report));
  wake_.notify_all();
}

void TelemetryUploader::WorkerLoop() {
  for (;;) {
    UploadItem item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;  // what is still queued stays spooled for the next start
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // Not delivered: the file stays for the next start; there is no retry within the run.
    if (Post(item.body) && !item.path.empty()) ::unlink(item.path.c_str());
  }
}

bool TelemetryUploader::Post(const std::string& body) {
  std::shared_ptr<rtc::HttpClient> client;
  std::string endpoint;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return false;
    client = client_;
    endpoint = endpoint_;
  }
  // Stop cancels this client from its own thread; the post then ends at once.
  const rtc::HttpResponse response = client->Post(endpoint, "application/json", body);
  return response.error.empty() && response.status >= 100;
}

void TelemetryUploader::Stop() {
  std::lock_guard<std::mutex> one(stopMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stop_ = true;
    if (client_) client_->Cancel();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  client_.reset();
  queue_.clear();
  running_ = false;
}

void TelemetryUploader::ClearQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

}  // namespace quennix
