#pragma once
// One role's connection to a signaling server: JSON text messages over a WebSocket. The class
// knows no role; each incoming message becomes one of the twelve callbacks, and the send
// operations build the outgoing ones. It never reconnects by itself.
//
// Locks: socketMutex_ serialises Connect, Close and every send; stateMutex_ guards the ICE list
// and the report ticket. The two are never held together and never while a callback runs, so a
// callback may call any operation of the same client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/connection/ice_server_entry.h"
#include "signaling/signaling_callbacks.h"
#include "signaling/telemetry_ticket.h"

namespace quennix {

namespace rtc {
class WebSocketClient;
}

class SignalingClient {
 public:
  SignalingClient();
  ~SignalingClient();
  SignalingClient(const SignalingClient&) = delete;
  SignalingClient& operator=(const SignalingClient&) = delete;

  void SetOnConnected(std::function<void()> callback);

  // Starts opening "wss://" or "ws://". False only when the opening could not even start (for
  // example a malformed URL); otherwise the outcome arrives as onConnected, or onError and/or
  // onDisconnected.
  bool Connect(const std::string& url);
  // Silences the current socket and closes it; raises nothing, not even onDisconnected.
  void Close();

  void SendRegister();
  void SendJoin(const std::string& nolvetId, const std::string& pin);
  void SendAccept();
  void SendReject(const std::string& reason);
  void SendOffer(const std::string& sdp);
  void SendAnswer(const std::string& sdp);
  void SendCandidate(const std::string& candidate, const std::string& mid);
  void SendDisconnect();
  // True while the WebSocket is open, so that a message sent now goes out.
  bool IsOpen();

  std::vector<IceServerEntry> GetIceServers() const;
  TelemetryTicket GetTelemetryTicket() const;

  // One received text message, on the thread that delivered it, with no lock held. Public so that
  // a message can be handed in without a socket.
  void HandleMessage(const std::string& text);

  SignalingCallbacks callbacks;

 private:
  void Send(const nlohmann::json& message);
  void ParseIceServers(const nlohmann::json& message);
  void ParseTelemetryTicket(const nlohmann::json& message);

  std::shared_ptr<rtc::WebSocketClient> socket_;
  std::mutex socketMutex_;
  std::atomic<int32_t> generation_{0};
  mutable std::mutex stateMutex_;
  std::vector<IceServerEntry> iceServers_;
  std::string sessionRef_;
  std::string telemetryToken_;
};

}  // namespace quennix
