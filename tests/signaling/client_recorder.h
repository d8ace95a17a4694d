/*
 * Lets a test check a whole run of callbacks as one list of strings. RecordCallbacks is called
 * before the client gets any messages; the test then compares the recorder's events with the texts
 * it expects. Arguments follow the name after a colon, so id 1 and pin 2 give "registered:1:2",
 * and nothing is escaped.
 */
#pragma once
// Installs all twelve callbacks of a SignalingClient and records each call as a short text.
#include "signaling/signaling_client.h"
#include "support/event_recorder.h"

namespace quennix::test {

// The lambdas refer to the recorder, so it has to exist for as long as callbacks can run.
inline void RecordCallbacks(SignalingClient& client, EventRecorder& events) {
  auto& c = client.callbacks;
  client.SetOnConnected([&events] { events.Add("connected"); });
  c.onDisconnected = [&events] { events.Add("disconnected"); };
  c.onError = [&events](const std::string& m) { events.Add("error:" + m); };
  c.onRegistered = [&events](const std::string& id, const std::string& pin) { events.Add("registered:" + id + ":" + pin); };
  c.onConnectionRequest = [&events](const std::string& id) { events.Add("request:" + id); };
  c.onWaitingApproval = [&events] { events.Add("waiting"); };
  c.onAccepted = [&events] { events.Add("accepted"); };
  c.onRejected = [&events](const std::string& r) { events.Add("rejected:" + r); };
  c.onOffer = [&events](const std::string& sdp) { events.Add("offer:" + sdp); };
  c.onAnswer = [&events](const std::string& sdp) { events.Add("answer:" + sdp); };
  c.onCandidate = [&events](const std::string& cand, const std::string& mid) { events.Add("candidate:" + cand + "|" + mid); };
  c.onPeerDisconnected = [&events](const std::string& r) { events.Add("peer_disconnected:" + r); };
}

}  // namespace quennix::test
