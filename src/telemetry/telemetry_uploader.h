#pragma once
// Sends finished session reports to the signaling server's "/api/telemetry" from one worker
// thread. Each report is written to the spool folder first and deleted once the server answered
// (any HTTP status counts); what is left is sent at the next Start. The spool keeps at most five
// files, none older than seven days.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quennix {

namespace rtc {
class HttpClient;
}

struct UploadItem {
  std::string path;  // its spool file; empty when it was not spooled
  std::string body;
};

struct TelemetryUploaderOptions {
  int timeoutMs = 5000;  // each of resolve, connect, send and receive
};

class TelemetryUploader {
 public:
  explicit TelemetryUploader(TelemetryUploaderOptions options = {});
  ~TelemetryUploader();
  TelemetryUploader(const TelemetryUploader&) = delete;
  TelemetryUploader& operator=(const TelemetryUploader&) = delete;

  // Loads the spool (pruning it) and starts the worker; nothing when it runs or the endpoint is
  // empty. An empty spool folder means reports are sent without being kept on disk.
  void Start(const std::string& endpoint, const std::string& spoolDir);
  // Spools and queues one report; drops it when empty or when the worker is not running.
  void Spool(const std::string& report);
  // Ends the worker at once, aborting a post in progress; queued reports stay in the spool.
  void Stop();
  // Forgets the queued reports (their files are not touched).
  void ClearQueue();

  bool IsRunning() const;
  size_t QueuedCount() const;

 private:
  void LoadSpoolLocked();
  void PruneSpoolLocked(bool keepTemporary);
  UploadItem WriteSpoolFileLocked(const std::string& report);
  void WorkerLoop();
  bool Post(const std::string& body);

  const TelemetryUploaderOptions options_;
  std::mutex stopMutex_;  // one Stop at a time; taken before mutex_
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string endpoint_, spoolDir_;
  std::deque<UploadItem> queue_;
  bool stop_ = false;
  bool running_ = false;
  // Made by Start and dropped by Stop: a client cancelled by Stop never posts again.
  std::shared_ptr<rtc::HttpClient> client_;
  std::thread worker_;
};

}  // namespace quennix
