#pragma once
// A small blocking HTTP client for threads other than the event thread: the exchange itself runs
// on the network layer's event thread (libsoup), the caller waits for its outcome. Certificates of
// "https://" servers are always checked against the system's trusted roots.
#include <cstddef>
#include <memory>
#include <string>

namespace quennix::rtc {

struct HttpResponse {
  int status = 0;     // the HTTP status; 0 when no answer arrived
  std::string body;   // at most the client's body limit
  std::string error;  // why no answer arrived; empty when one did
};

struct HttpClientOptions {
  std::string userAgent = "Quennix";
  // Each phase (resolve, connect, TLS, send, waiting for the headers, each body read) may last this long.
  int phaseTimeoutMs = 10000;
  // Reading stops after this many body bytes; the answer still counts.
  size_t maxBodyBytes = 1 << 20;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request at a time per client; later requests reuse the connection when the server keeps
  // it. Redirects are not followed. Never call these on the event thread.
  HttpResponse Get(const std::string& url);
  HttpResponse Post(const std::string& url, const std::string& contentType, const std::string& body);

  // Safe from any thread: the request in progress ends at once, and every later one fails.
  void Cancel();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quennix::rtc
