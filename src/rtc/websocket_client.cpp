/*
 * Runs one WebSocket connection through libsoup and reports its events to the handlers. The public
 * methods check their input and post the work to the event loop, where Impl moves from Idle
 * through Connecting and Open to Closed. StartOpening begins the connect and FinishOpening takes
 * its result; failures, cancelled openings and closed connections all end in Finish, which
 * releases the libsoup objects and raises the closed event. An instance is good for one opening
 * only.
 */
#include "rtc/websocket_client.h"

#include <libsoup/soup.h>

#include <atomic>
#include <stdexcept>

#include "rtc/event_loop.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc {

// Everything below "event thread only" is touched on the event thread alone; the facade reaches
// it by posting. The object keeps itself alive while a connection exists, so libsoup's signal
// handlers can hold a plain pointer to it.
struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
  enum class Phase { Idle, Connecting, Open, Closed };

  explicit Impl(WebSocketConfiguration c) : config(c) {}

  const WebSocketConfiguration config;
  std::function<void()> onOpen, onClosed;
  std::function<void(const std::string&)> onError;
  std::function<void(const Message&)> onMessage;

  // Lets IsOpen and Send answer from other threads without touching phase, which belongs to the
  // event thread.
  std::atomic<bool> open{false};
  std::atomic<bool> detached{false};  // the owner is gone: raise nothing more
  // Decides which call to Open wins, and is never reset.
  std::atomic<bool> started{false};

  // event thread only
  Phase phase = Phase::Idle;
  // Remembers a close that arrives before the connection is up; StartOpening and FinishOpening
  // both check it.
  bool closeRequested = false;
  bool errorRaised = false;
  std::string timeoutText;  // set when one of our own timers ended the opening
  GUri* uri = nullptr;
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  uint32_t connectTimer = 0, openTimer = 0;
  // Set in StartOpening and given up in Finish; this is the reference that lets the signal
  // handlers use a plain pointer.
  std::shared_ptr<Impl> keepAlive;

  ~Impl() {
    if (uri != nullptr) g_uri_unref(uri);
  }

  void StartOpening();
  void FinishOpening(GAsyncResult* result);
  void SendText(const std::string& text);
  void StartClosing();
  void Finish();
  void RaiseError(const std::string& text);
  void StopTimers();
  void ReleaseSoupObjects();

  static void OnConnectReady(GObject*, GAsyncResult* result, gpointer data);
  static void OnNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data);
  static void OnSoupMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data);
  static void OnSoupError(SoupWebsocketConnection*, GError* error, gpointer data);
  static void OnSoupClosed(SoupWebsocketConnection*, gpointer data);
};

namespace {

// The handshake is plain HTTP/1.1; libsoup takes the http form of the address.
GUri* ParseWebSocketUrl(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "bad URL";
    if (error != nullptr) g_error_free(error);
    throw std::invalid_argument("Invalid WebSocket URL: " + text);
  }
  const std::string scheme = g_uri_get_scheme(uri);  // GUri gives it in lower case
  const char* host = g_uri_get_host(uri);
  if ((scheme != "ws" && scheme != "wss") || host == nullptr || *host == '\0') {
    g_uri_unref(uri);
    throw std::invalid_argument("Invalid WebSocket URL: " + url);
  }
  GUri* http = g_uri_build(G_URI_FLAGS_ENCODED, scheme == "wss" ? "https" : "http", g_uri_get_userinfo(uri), host,
                           g_uri_get_port(uri), *g_uri_get_path(uri) != '\0' ? g_uri_get_path(uri) : "/",
                           g_uri_get_query(uri), nullptr);
  // Released only now because host and the other parts passed to g_uri_build point into it.
  g_uri_unref(uri);
  return http;
}

}  // namespace

void WebSocketClient::Impl::OnConnectReady(GObject*, GAsyncResult* result, gpointer data) {
  // StartOpening allocated this extra reference for the one pending connect, so Impl is still
  // there when the result arrives, whatever happened to the other owners.
  auto* holder = static_cast<std::shared_ptr<Impl>*>(data);
  (*holder)->FinishOpening(result);
  delete holder;
}

void WebSocketClient::Impl::OnNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The TCP connection is up, so the shorter limit no longer applies; openTimer keeps running over
  // TLS and the HTTP upgrade.
  if (event == G_SOCKET_CLIENT_CONNECTED && impl->connectTimer != 0) {
    EventLoop::Instance().CancelTimer(impl->connectTimer);
    impl->connectTimer = 0;
  }
}

void WebSocketClient::Impl::OnSoupMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->detached || !impl->onMessage) return;
  gsize size = 0;
  const auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  if (type == SOUP_WEBSOCKET_DATA_TEXT) {
    impl->onMessage(Message(std::string(reinterpret_cast<const char*>(p), size)));
  } else {
    impl->onMessage(Message(std::vector<uint8_t>(p, p + size)));
  }
}

void WebSocketClient::Impl::OnSoupError(SoupWebsocketConnection*, GError* error, gpointer data) {
  // Only reports the error. Cleaning up is left to the closed signal, which keeps the error ahead
  // of the closed event.
  static_cast<Impl*>(data)->RaiseError(error != nullptr ? error->message : "WebSocket error");
}

void WebSocketClient::Impl::OnSoupClosed(SoupWebsocketConnection*, gpointer data) { static_cast<Impl*>(data)->Finish(); }

void WebSocketClient::Impl::StartOpening() {
  keepAlive = shared_from_this();
  phase = Phase::Connecting;
  // Close was called before the opening began, so the socket goes straight to its closed event
  // without any network traffic.
  if (closeRequested) {
    Finish();
    return;
  }
  // No proxy: the signaling server is reached directly.
  GProxyResolver* direct = g_simple_proxy_resolver_new(nullptr, nullptr);
  session = soup_session_new_with_options("proxy-resolver", direct, "user-agent", "Quennix", nullptr);
  g_object_unref(direct);
  // Compression would let a small frame inflate far beyond the message limit.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
  message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
  g_signal_connect(message, "network-event", G_CALLBACK(OnNetworkEvent), this);
  cancellable = g_cancellable_new();

  // The timers hold a weak reference so that a pending one does not prolong the life of Impl.
  std::weak_ptr<Impl> weak = shared_from_this();
  // Builds the callback for either timer. It clears its own id because that timer has now run, and
  // stores the text before cancelling so that FinishOpening can report the timeout instead of a
  // plain cancellation.
  auto expire = [weak](const char* text, bool connectPhase) {
    return [weak, text, connectPhase] {
      auto self = weak.lock();
      if (!self || self->phase != Phase::Connecting) return false;
      (connectPhase ? self->connectTimer : self->openTimer) = 0;
      self->timeoutText = text;
      g_cancellable_cancel(self->cancellable);
      return false;
    };
  };
  // Both limits count from here. With the defaults, a TCP connect after 4800 ms beats the 5000 ms
  // limit, and TLS and the upgrade then have until 30000 ms.
  connectTimer = EventLoop::Instance().AddTimer(config.connectTimeoutMs, expire("Connection timed out", true));
  openTimer = EventLoop::Instance().AddTimer(config.openTimeoutMs, expire("WebSocket opening timed out", false));

  soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable,
                                       OnConnectReady, new std::shared_ptr<Impl>(shared_from_this()));
}

// Receives every outcome of the connect: success, network failure, timeout, or cancellation by
// StartClosing.
void WebSocketClient::Impl::FinishOpening(GAsyncResult* result) {
  GError* error = nullptr;
  SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(session, result, &error);
  StopTimers();
  if (conn == nullptr) {
    std::string text = error != nullptr ? error->message : "WebSocket opening failed";
    if (error != nullptr) g_error_free(error);
    if (!timeoutText.empty()) text = timeoutText;
    // A cancellation the owner asked for is not an error, so only the closed event follows.
    if (!closeRequested) RaiseError(text);
    Finish();
    return;
  }
  if (error != nullptr) g_error_free(error);
  // The finish call handed over a reference, which ReleaseSoupObjects gives back.
  connection = conn;
  soup_websocket_connection_set_max_incoming_payload_size(connection, config.maxMessageSize);
  soup_websocket_connection_set_keepalive_interval(connection, config.keepAliveSeconds);
  g_signal_connect(connection, "message", G_CALLBACK(OnSoupMessage), this);
  g_signal_connect(connection, "error", G_CALLBACK(OnSoupError), this);
  g_signal_connect(connection, "closed", G_CALLBACK(OnSoupClosed), this);
  // The connect can succeed although a close was requested. The phase must be Open first, since
  // StartClosing would otherwise just cancel an operation that is already over. onOpen is not
  // raised, and the closed signal leads to Finish.
  if (closeRequested) {
    phase = Phase::Open;
    StartClosing();
    return;
  }
  phase = Phase::Open;
  // Set before the handler runs so that onOpen can already call Send.
  open = true;
  if (!detached && onOpen) onOpen();
}

void WebSocketClient::Impl::SendText(const std::string& text) {
  // The state is checked again because the socket may have closed since Send queued the text. Such
  // a frame is dropped silently, so true from Send means queued, not delivered.
  if (phase != Phase::Open || closeRequested || connection == nullptr) return;
  if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN) return;
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  soup_websocket_connection_send_message(connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
  g_bytes_unref(bytes);
}

// Starts the end but never calls Finish itself. In Idle the flag alone is enough, in Connecting
// the cancelled connect comes back through FinishOpening, and in Open the closed signal completes
// the work.
void WebSocketClient::Impl::StartClosing() {
  closeRequested = true;
  open = false;
  switch (phase) {
    case Phase::Idle:
    case Phase::Closed:
      return;
    case Phase::Connecting:
      if (cancellable != nullptr) g_cancellable_cancel(cancellable);
      return;
    case Phase::Open:
      // A closing handshake that is already under way must not be started again.
      if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      }
      return;
  }
}

// Raises at most one error per socket, and none after the closed event. open is cleared first, so
// Send inside the handler returns false.
void WebSocketClient::Impl::RaiseError(const std::string& text) {
  if (errorRaised || phase == Phase::Closed) return;
  errorRaised = true;
  open = false;
  if (!detached && onError) onError(text);
}

// The phase check makes repeated calls harmless, which gives exactly one closed event.
void WebSocketClient::Impl::Finish() {
  if (phase == Phase::Closed) return;
  auto self = std::move(keepAlive);  // keeps this object alive to the end of the call
  phase = Phase::Closed;
  open = false;
  StopTimers();
  ReleaseSoupObjects();
  // Comes last, once everything is released. The handler may destroy the WebSocketClient, because
  // self still holds Impl and the running function.
  if (!detached && onClosed) onClosed();
}

void WebSocketClient::Impl::StopTimers() {
  EventLoop::Instance().CancelTimer(connectTimer);
  EventLoop::Instance().CancelTimer(openTimer);
  connectTimer = openTimer = 0;
}

// The handlers are disconnected before each reference is dropped, since libsoup may hold the
// object longer and would then call back with a stale pointer.
void WebSocketClient::Impl::ReleaseSoupObjects() {
  if (connection != nullptr) {
    g_signal_handlers_disconnect_by_data(connection, this);
    g_object_unref(connection);
    connection = nullptr;
  }
  if (message != nullptr) {
    g_signal_handlers_disconnect_by_data(message, this);
    g_object_unref(message);
    message = nullptr;
  }
  if (cancellable != nullptr) {
    g_object_unref(cancellable);
    cancellable = nullptr;
  }
  if (session != nullptr) {
    soup_session_abort(session);
    g_object_unref(session);
    session = nullptr;
  }
}

WebSocketClient::WebSocketClient(WebSocketConfiguration config) : impl_(std::make_shared<Impl>(config)) {}

WebSocketClient::~WebSocketClient() {
  // Must precede Close, so that events raised while the connection winds down reach no handler.
  // Impl itself lives on in the posted task.
  impl_->detached = true;
  Close();
}

// The handlers are plain members that the event thread reads without a lock, which is why they
// have to be in place before Open.
void WebSocketClient::OnOpen(std::function<void()> handler) { impl_->onOpen = std::move(handler); }
void WebSocketClient::OnClosed(std::function<void()> handler) { impl_->onClosed = std::move(handler); }
void WebSocketClient::OnError(std::function<void(const std::string&)> handler) { impl_->onError = std::move(handler); }
void WebSocketClient::OnMessage(std::function<void(const Message&)> handler) { impl_->onMessage = std::move(handler); }

void WebSocketClient::Open(const std::string& url) {
  // Parsed before started is set, so a bad URL throws and still leaves the client free for another
  // Open.
  GUri* uri = ParseWebSocketUrl(url);
  if (impl_->started.exchange(true)) {
    g_uri_unref(uri);
    throw std::logic_error("WebSocket already opened");
  }
  // Stored before the post because StartOpening reads it on the event thread.
  impl_->uri = uri;
  EventLoop::Instance().Post([impl = impl_] { impl->StartOpening(); });
}

bool WebSocketClient::IsOpen() const { return impl_->open; }

bool WebSocketClient::Send(const std::string& text) {
  if (!impl_->open) return false;
  // WebSocket text frames must be valid UTF-8, so bad text is refused here, where the caller still
  // gets a result.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    RtcLog(LogSeverity::Warning, "WebSocket: refusing to send a text frame that is not UTF-8");
    return false;
  }
  EventLoop::Instance().Post([impl = impl_, text] { impl->SendText(text); });
  return true;
}

void WebSocketClient::Close() {
  // Cleared at once so that Send refuses new text even before the posted task has run.
  impl_->open = false;
  // Posted even from the event thread: sends posted earlier are handed over first, and libsoup is
  // never re-entered from inside one of its own signals.
  EventLoop::Instance().Post([impl = impl_] { impl->StartClosing(); });
}

}  // namespace quennix::rtc
