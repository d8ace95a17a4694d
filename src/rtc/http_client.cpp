/*
 * Lets a thread wait while an HTTP exchange runs as a chain of callbacks on the event thread. Run
 * posts StartRequest; OnSent takes the status, ReadNextChunk and OnChunk alternate over the body,
 * and Complete wakes the waiting thread. Timeouts and Cancel do not end the exchange themselves:
 * they trip its GCancellable, the pending libsoup or stream operation finishes early, and the
 * chain reaches Complete by its usual route.
 */
#include "rtc/http_client.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>

#include "rtc/event_loop.h"

namespace quennix::rtc {

namespace {

// One exchange. Created by the calling thread, run on the event thread, handed back through the
// condition variable. Soup objects are touched on the event thread only.
struct Request {
  std::string method, url, contentType, body;
  int phaseTimeoutMs = 0;
  size_t maxBodyBytes = 0;

  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex. The event thread fills response before setting this, and the caller reads
  // response only after seeing it true.
  bool done = false;
  HttpResponse response;

  // Exists from construction, so a Cancel that arrives before StartRequest still takes effect: the
  // send then starts with a cancelled object.
  GCancellable* cancellable = g_cancellable_new();  // cancelled on the event thread only
  // event thread only
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  uint32_t timer = 0;
  // Tells a timeout from a Cancel, since both trip the same cancellable.
  bool timedOut = false;
  std::shared_ptr<Request> self;  // alive while libsoup holds a pointer to it

  ~Request() { g_object_unref(cancellable); }
};

// Restarts the full timeout at each sign of progress, so it limits each phase and not the whole
// exchange: with 10000 ms, a body arriving in pieces 9 seconds apart can take far longer than 10
// seconds. The timer holds a weak reference, so self must be set before the first call.
void ArmPhaseTimer(Request* r) {
  EventLoop::Instance().CancelTimer(r->timer);
  std::weak_ptr<Request> weak = r->self;
  r->timer = EventLoop::Instance().AddTimer(r->phaseTimeoutMs, [weak] {
    if (auto req = weak.lock()) {
      // Returning false removes this source, so its id must not be kept for a later CancelTimer.
      req->timer = 0;
      req->timedOut = true;
      g_cancellable_cancel(req->cancellable);
    }
    return false;
  });
}

void Complete(Request* r, const std::string& error) {
  EventLoop::Instance().CancelTimer(r->timer);
  r->timer = 0;
  if (r->stream != nullptr) {
    g_object_unref(r->stream);
    r->stream = nullptr;
  }
  if (r->message != nullptr) {
    // libsoup may hold the message longer than this exchange, and its handlers carry a raw pointer
    // to the request.
    g_signal_handlers_disconnect_by_data(r->message, r);
    g_object_unref(r->message);
    r->message = nullptr;
  }
  // Takes over the self-reference, so the request survives to the end of this function. It is
  // declared before the lock and so destroyed after it: the mutex is released before the request
  // can be freed.
  auto keep = std::move(r->self);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->response.error = error;
  // An error after the headers would otherwise leave a status that looks like an answer.
  if (!error.empty()) r->response.status = 0;
  r->done = true;
  r->cv.notify_all();
}

// Takes ownership of error and frees it. The timeout test comes first because an expired timer
// also shows up as G_IO_ERROR_CANCELLED.
std::string FailureText(Request* r, GError* error) {
  std::string text = error != nullptr ? error->message : "HTTP request failed";
  if (r->timedOut) text = "Request timed out";
  else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) text = "Request cancelled";
  if (error != nullptr) g_error_free(error);
  return text;
}

void OnPhaseEvent(SoupMessage*, gpointer data) { ArmPhaseTimer(static_cast<Request*>(data)); }
void OnNetworkEvent(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
  ArmPhaseTimer(static_cast<Request*>(data));
}

void ReadNextChunk(Request* r);

void OnChunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (error != nullptr) g_error_free(error);
  // A body that cannot be read to its end still leaves the status as the answer.
  if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
    if (bytes != nullptr) g_bytes_unref(bytes);
    Complete(r, "");
    return;
  }
  gsize size = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The body never grows past the limit, so this cannot wrap. With a limit of 10000 and chunks of
  // 4096, the third chunk finds 8192 bytes stored and room for 1808; the rest is dropped and the
  // exchange completes.
  const size_t room = r->maxBodyBytes - r->response.body.size();
  r->response.body.append(p, size < room ? size : room);
  g_bytes_unref(bytes);
  if (r->response.body.size() >= r->maxBodyBytes) {
    Complete(r, "");
    return;
  }
  ReadNextChunk(r);
}

void ReadNextChunk(Request* r) {
  ArmPhaseTimer(r);
  // 4096 is the most one read returns; shorter chunks are normal. The next read starts only from
  // OnChunk, so one is pending at a time.
  g_input_stream_read_bytes_async(r->stream, 4096, G_PRIORITY_DEFAULT, r->cancellable, OnChunk, r);
}

void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  // The finish call passes ownership of the stream to the request; Complete releases it.
  r->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (r->stream == nullptr) {
    Complete(r, FailureText(r, error));
    return;
  }
  if (error != nullptr) g_error_free(error);
  r->response.status = static_cast<int>(soup_message_get_status(r->message));
  ReadNextChunk(r);
}

void StartRequest(SoupSession* session, const std::shared_ptr<Request>& r) {
  // The callbacks below get a raw pointer, so the request holds itself alive until Complete breaks
  // the cycle.
  r->self = r;
  r->message = soup_message_new(r->method.c_str(), r->url.c_str());
  // soup_message_new returns null for a URL it cannot parse. Complete copes with this early exit
  // because the timer is 0 and both object pointers are null.
  if (r->message == nullptr) {
    Complete(r.get(), "Invalid URL");
    return;
  }
  // A 3xx status therefore comes back to the caller as the answer.
  soup_message_add_flags(r->message, SOUP_MESSAGE_NO_REDIRECT);
  if (r->method == "POST") {
    GBytes* body = g_bytes_new(r->body.data(), r->body.size());
    soup_message_set_request_body_from_bytes(r->message, r->contentType.c_str(), body);
    g_bytes_unref(body);
  }
  g_signal_connect(r->message, "network-event", G_CALLBACK(OnNetworkEvent), r.get());
  g_signal_connect(r->message, "wrote-body", G_CALLBACK(OnPhaseEvent), r.get());
  g_signal_connect(r->message, "got-headers", G_CALLBACK(OnPhaseEvent), r.get());
  // Covers the time before the first network event, when no signal has armed the timer yet.
  ArmPhaseTimer(r.get());
  soup_session_send_async(session, r->message, G_PRIORITY_DEFAULT, r->cancellable, OnSent, r.get());
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(HttpClientOptions o) : options(std::move(o)) {}
  ~Impl() {
    if (session != nullptr) g_object_unref(session);
  }
  const HttpClientOptions options;
  // Held for a whole exchange, which is why one current slot is enough. Cancel takes only the
  // other mutex, so it need not wait for the exchange to end.
  std::mutex requestMutex;  // one exchange at a time
  std::mutex mutex;         // guards cancelled and current
  bool cancelled = false;
  std::shared_ptr<Request> current;
  SoupSession* session = nullptr;  // event thread only

  HttpResponse Run(std::string method, const std::string& url, const std::string& contentType,
                   const std::string& body, const std::shared_ptr<Impl>& self);
};

HttpResponse HttpClient::Impl::Run(std::string method, const std::string& url, const std::string& contentType,
                                   const std::string& body, const std::shared_ptr<Impl>& self) {
  HttpResponse failed;
  // The posted work could not start while this thread waits for it.
  if (EventLoop::Instance().IsCurrentThread()) {
    failed.error = "HTTP requests cannot wait on the event thread";
    return failed;
  }
  std::lock_guard<std::mutex> one(requestMutex);
  auto request = std::make_shared<Request>();
  request->method = std::move(method);
  request->url = url;
  request->contentType = contentType;
  request->body = body;
  // A zero or negative setting becomes 1 ms, so it does not switch the timeout off.
  request->phaseTimeoutMs = options.phaseTimeoutMs > 0 ? options.phaseTimeoutMs : 1;
  request->maxBodyBytes = options.maxBodyBytes;
  {
    // Checking cancelled and publishing current under one lock leaves no gap: either Cancel finds
    // this request, or this request sees the flag.
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) {
      failed.error = "Request cancelled";
      return failed;
    }
    current = request;
  }
  EventLoop::Instance().Post([self, request] {
    // Created on first use on the event thread, so the session belongs to that thread's context.
    // Capturing self keeps the Impl alive until this task has run.
    if (self->session == nullptr) {
      self->session = soup_session_new_with_options("user-agent", self->options.userAgent.c_str(), nullptr);
    }
    StartRequest(self->session, request);
  });
  std::unique_lock<std::mutex> wait(request->mutex);
  request->cv.wait(wait, [&] { return request->done; });
  HttpResponse response = std::move(request->response);
  // Released before the client's mutex is taken, so the two are not held together here.
  wait.unlock();
  std::lock_guard<std::mutex> lock(mutex);
  current.reset();
  return response;
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

HttpClient::~HttpClient() {
  // The session belongs to the event thread; it is released there.
  EventLoop::Instance().Post([impl = std::move(impl_)] {});
}

HttpResponse HttpClient::Get(const std::string& url) { return impl_->Run("GET", url, "", "", impl_); }

HttpResponse HttpClient::Post(const std::string& url, const std::string& contentType, const std::string& body) {
  return impl_->Run("POST", url, contentType, body, impl_);
}

void HttpClient::Cancel() {
  std::shared_ptr<Request> current;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Stays set for good, so later requests fail in Run before anything is posted.
    impl_->cancelled = true;
    // The copied reference keeps the request alive until the posted cancel has run, even if the
    // exchange finishes first.
    current = impl_->current;
  }
  // Cancelled on the event thread: libsoup's own cancel handlers then run where its objects live.
  if (current) EventLoop::Instance().Post([current] { g_cancellable_cancel(current->cancellable); });
}

}  // namespace quennix::rtc
