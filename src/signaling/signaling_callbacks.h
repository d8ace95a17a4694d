#pragma once
// What a signaling connection reports to the application. Every slot may stay empty; slots are
// assigned once before the first Connect and then only read. All run on the network event thread.
#include <functional>
#include <string>

namespace quennix {

struct SignalingCallbacks {
  std::function<void()> onConnected;
  std::function<void()> onDisconnected;
  std::function<void(const std::string& message)> onError;
  std::function<void(const std::string& nolvetId, const std::string& pin)> onRegistered;
  std::function<void(const std::string& viewerSessionId)> onConnectionRequest;
  std::function<void()> onWaitingApproval;
  std::function<void()> onAccepted;
  std::function<void(const std::string& reason)> onRejected;
  std::function<void(const std::string& sdp)> onOffer;
  std::function<void(const std::string& sdp)> onAnswer;
  std::function<void(const std::string& candidate, const std::string& mid)> onCandidate;
  std::function<void(const std::string& reason)> onPeerDisconnected;
};

}  // namespace quennix
