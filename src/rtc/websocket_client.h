#pragma once
// A WebSocket client on the network layer's event thread (libsoup underneath).
//
// Every handler runs on the event thread, one at a time, in the order of the events. A socket
// whose Open was called reports exactly one closed event: after an error (the error comes first),
// after a clean close by either side, or after a failed or cancelled opening. Handlers are set
// before Open and not changed afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quennix::rtc {

struct WebSocketConfiguration {
  int connectTimeoutMs = 5000;    // name resolution and TCP connect
  int openTimeoutMs = 30000;      // the whole opening, TLS and HTTP upgrade included
  unsigned keepAliveSeconds = 10; // ping interval while open; 0 sends none
  size_t maxMessageSize = 256 * 1024;
};

class WebSocketClient {
 public:
  // A binary frame arrives as bytes, a text frame as a string.
  using Message = std::variant<std::vector<uint8_t>, std::string>;

  explicit WebSocketClient(WebSocketConfiguration config = {});
  // Closes the connection; no handler runs once the destructor has started.
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  void OnOpen(std::function<void()> handler);
  void OnClosed(std::function<void()> handler);
  void OnError(std::function<void(const std::string&)> handler);
  void OnMessage(std::function<void(const Message&)> handler);

  // Starts opening "ws://" or "wss://" and returns at once. Throws std::invalid_argument for a URL
  // that cannot be opened, and std::logic_error when called a second time. A "wss://" server must
  // present a certificate that the system trusts for the host name; there is no way around that.
  void Open(const std::string& url);
  bool IsOpen() const;
  // Queues one text frame (valid UTF-8). False when the socket is not open or the text is not UTF-8.
  bool Send(const std::string& text);
  // Starts closing and returns at once; safe from any thread, handlers included. Frames queued by
  // Send before it are handed to the connection first.
  void Close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quennix::rtc
