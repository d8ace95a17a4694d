#include "signaling/signaling_client.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "rtc/event_loop.h"
#include "rtc/websocket_client.h"
#include "signaling/host_identity.h"
#include "signaling/ice_url.h"

namespace quennix {

using nlohmann::json;

namespace {

constexpr const char* kTag = "SignalingClient";
constexpr size_t kMaxTicketRef = 64, kMaxTicketToken = 256;

// An absent field takes the default; a present one must be a string (anything else throws and
// so fails the whole message).
std::string Field(const json& message, const char* key, const char* fallback = "") {
  const auto it = message.find(key);
  if (it == message.end()) return fallback;
  return it->get<std::string>();
}

// Skips an empty slot, since calling an empty std::function throws std::bad_function_call.
template <typename F, typename... Args>
void Raise(const F& slot, const Args&... args) {
  if (slot) slot(args...);
}

}  // namespace

SignalingClient::SignalingClient() = default;

SignalingClient::~SignalingClient() {
  // This raises the generation, so handlers that start later return at once and only one already
  // past its check is left to wait for.
  Close();
  // A handler of the old socket that is already running on the event thread finishes before the
  // client goes away.
  if (!rtc::EventLoop::Instance().IsCurrentThread()) rtc::EventLoop::Instance().Invoke([] {});
}

void SignalingClient::SetOnConnected(std::function<void()> callback) { callbacks.onConnected = std::move(callback); }

bool SignalingClient::Connect(const std::string& url) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  // After Connect, Close and Connect again the counter is 3, and only handlers holding g = 3 get
  // through.
  const int32_t g = ++generation_;
  try {
    socket_ = std::make_shared<rtc::WebSocketClient>();
    // The handlers are attached before Open, so that an early event already finds them.
    socket_->OnOpen([this, g] {
      if (generation_ != g) return;
      Log(kLogInfo, kTag, "Connected to signaling server.");
      Raise(callbacks.onConnected);
    });
    socket_->OnClosed([this, g] {
      if (generation_ != g) return;
      Log(kLogWarn, kTag, "Disconnected from signaling server.");
      Raise(callbacks.onDisconnected);
    });
    socket_->OnError([this, g](const std::string& text) {
      if (generation_ != g) return;
      Log(kLogError, kTag, "WebSocket error: " + text);
      Raise(callbacks.onError, text);
    });
    socket_->OnMessage([this, g](const rtc::WebSocketClient::Message& message) {
      if (generation_ != g) return;
      // Only the string alternative is handled; any other kind of message is ignored.
      if (const auto* text = std::get_if<std::string>(&message)) HandleMessage(*text);
    });
    Log(kLogInfo, kTag, "Opening connection to " + url + "...");
    socket_->Open(url);
    return true;
  } catch (const std::exception& e) {
    Log(kLogError, kTag, std::string("Exception opening WebSocket: ") + e.what());
    return false;
  }
}

void SignalingClient::Close() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  // Must come before the socket's Close, so that the OnClosed handler finds a newer number and
  // stays silent.
  ++generation_;
  if (socket_) {
    try {
      socket_->Close();
    } catch (...) {
      // The socket is released all the same.
    }
    socket_.reset();
  }
}

// A message for a socket that is not open is dropped with a warning, not queued. Invalid UTF-8 in
// a string becomes U+FFFD, where the default setting of dump would throw.
void SignalingClient::Send(const json& message) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ && socket_->IsOpen()) {
    // Compact, keys in ascending byte order (the object is a sorted map), UTF-8 unescaped.
    socket_->Send(message.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    Log(kLogWarn, kTag, "Cannot send message, WebSocket is not open.");
  }
}

void SignalingClient::SendRegister() {
  json message = {{"type", "register"}};
  // Read from the file on each call, so an identity saved by an earlier "registered" reply is used
  // on the next connection. The ID and the token go out as a pair or not at all.
  const HostIdentity identity = LoadHostIdentity();
  if (!identity.nolvetId.empty() && !identity.token.empty()) {
    message["id"] = identity.nolvetId;
    message["token"] = identity.token;
  }
  Send(message);
}

void SignalingClient::SendJoin(const std::string& nolvetId, const std::string& pin) {
  // nlohmann::json turns a braced list into an object when every item is a pair that begins with a
  // string, so these braces build an object and not an array.
  Send({{"type", "join"}, {"id", nolvetId}, {"pin", pin}});
}

void SignalingClient::SendAccept() { Send({{"type", "accept"}}); }

void SignalingClient::SendReject(const std::string& reason) { Send({{"type", "reject"}, {"reason", reason}}); }

void SignalingClient::SendOffer(const std::string& sdp) { Send({{"type", "offer"}, {"sdp", sdp}}); }

void SignalingClient::SendAnswer(const std::string& sdp) { Send({{"type", "answer"}, {"sdp", sdp}}); }

void SignalingClient::SendCandidate(const std::string& candidate, const std::string& mid) {
  Send({{"type", "candidate"}, {"candidate", candidate}, {"mid", mid}});
}

void SignalingClient::SendDisconnect() { Send({{"type", "disconnect"}}); }

bool SignalingClient::IsOpen() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_ && socket_->IsOpen();
}

// Returns a copy made under the lock, so a later message can replace the stored list while the
// caller still uses its own.
std::vector<IceServerEntry> SignalingClient::GetIceServers() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return iceServers_;
}

// Both parts are copied under one lock, so they come from the same message.
TelemetryTicket SignalingClient::GetTelemetryTicket() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return {sessionRef_, telemetryToken_};
}

// Standard exceptions from parsing, from Field or from a callback end in the catch below: the
// message is logged as failed and does not unwind into the thread that delivered it. An unknown
// type matches no branch and is ignored without a log line.
void SignalingClient::HandleMessage(const std::string& text) {
  try {
    const json message = json::parse(text);
    if (!message.is_object() || !message.contains("type")) return;
    const std::string type = message.at("type").get<std::string>();
    if (type == "registered") {
      // All three fields are read before anything is saved, so one of the wrong type rejects the
      // message without side effects.
      const std::string id = Field(message, "id"), pin = Field(message, "pin"), token = Field(message, "token");
      std::string whyNot;
      // A failed save costs only a warning; the registration is still reported, and the identity
      // is then missing or stale on the next run.
      if (!id.empty() && !token.empty() && !SaveHostIdentity(id, token, &whyNot)) {
        Log(kLogWarn, kTag, "Host identity not saved: " + whyNot + ".");
      }
      Raise(callbacks.onRegistered, id, pin);
    } else if (type == "request_connection") {
      // Read before the two parsers run, so that a wrongly typed ID throws while the stored state
      // is still untouched.
      const std::string viewerSessionId = Field(message, "viewerSessionId");
      ParseIceServers(message);
      ParseTelemetryTicket(message);
      Raise(callbacks.onConnectionRequest, viewerSessionId);
    } else if (type == "waiting_approval") {
      ParseTelemetryTicket(message);
      Raise(callbacks.onWaitingApproval);
    } else if (type == "accepted") {
      Raise(callbacks.onAccepted);
    } else if (type == "rejected") {
      Raise(callbacks.onRejected, Field(message, "reason", "Connection rejected."));
    } else if (type == "offer") {
      const std::string sdp = Field(message, "sdp");
      // The "waiting_approval" branch reads no ICE list, so a client on that path gets its servers
      // here, in time for onOffer.
      ParseIceServers(message);
      Raise(callbacks.onOffer, sdp);
    } else if (type == "answer") {
      Raise(callbacks.onAnswer, Field(message, "sdp"));
    } else if (type == "candidate") {
      const std::string candidate = Field(message, "candidate"), mid = Field(message, "mid");
      Raise(callbacks.onCandidate, candidate, mid);
    } else if (type == "peer_disconnected") {
      Raise(callbacks.onPeerDisconnected, Field(message, "reason", "Remote peer disconnected."));
    } else if (type == "error") {
      const std::string error = Field(message, "message", "Unknown error from signaling server.");
      Log(kLogError, kTag, "Server error message: " + error);
      Raise(callbacks.onError, error);
    }
  } catch (const std::exception& e) {
    Log(kLogError, kTag, std::string("Failed to parse signaling message: ") + e.what());
  }
}

// A message without an iceServers array keeps the previous list, while an empty array clears it.
void SignalingClient::ParseIceServers(const json& message) {
  const auto servers = message.find("iceServers");
  if (servers == message.end() || !servers->is_array()) return;
  std::vector<IceServerEntry> list;
  for (const json& element : *servers) {
    if (!element.is_object() || !element.contains("urls")) continue;
    std::vector<std::string> urls;
    const json& field = element.at("urls");
    if (field.is_string()) {
      urls.push_back(field.get<std::string>());
    } else if (field.is_array()) {
      for (const json& item : field) {
        if (item.is_string()) urls.push_back(item.get<std::string>());
      }
    }
    // Each URL becomes an entry of its own and shares the element's credentials. An element with
    // one stun: and one turn: URL but no credential adds just the STUN entry.
    for (const std::string& url : urls) {
      IceServerEntry entry;
      std::string reason;
      if (!ParseIceUrl(url, entry, &reason)) {
        Log(kLogWarn, kTag, "Skipping ICE server (" + reason + ")");
        continue;
      }
      if (entry.isTurn) {
        // A value that is not a string throws and drops the whole message; the old list survives
        // because iceServers_ is assigned last.
        entry.username = Field(element, "username");
        entry.credential = Field(element, "credential");
        if (entry.username.empty() || entry.credential.empty()) continue;
      }
      list.push_back(std::move(entry));
    }
  }
  // The list is built without the lock, which is needed only for the swap.
  std::lock_guard<std::mutex> lock(stateMutex_);
  iceServers_ = std::move(list);
}

// Unlike the ICE list, the ticket is replaced on every call: an absent or malformed one clears the
// stored pair, so a ticket of an earlier session is not handed out for this one.
void SignalingClient::ParseTelemetryTicket(const json& message) {
  std::string ref, token;
  const auto ticket = message.find("telemetry");
  if (ticket != message.end() && ticket->is_object()) {
    const auto r = ticket->find("ref"), t = ticket->find("token");
    // The types are tested here instead of through Field, because a throw would also lose the
    // connection request that carries the ticket.
    if (r != ticket->end() && t != ticket->end() && r->is_string() && t->is_string()) {
      ref = r->get<std::string>();
      token = t->get<std::string>();
    }
  }
  // A ticket that is too long is dropped whole, not cut: a ref of 64 bytes passes, one of 65
  // clears both parts.
  if (ref.size() > kMaxTicketRef || token.size() > kMaxTicketToken) ref.clear(), token.clear();
  std::lock_guard<std::mutex> lock(stateMutex_);
  sessionRef_ = std::move(ref);
  telemetryToken_ = std::move(token);
}

}  // namespace quennix
