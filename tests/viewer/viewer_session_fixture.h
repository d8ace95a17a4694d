#pragma once
// A ViewerSession connected over loopback to a real peer connection that plays the host: it opens
// "video", "input" and "pointer" as the host does, records what the viewer sends on each, and lets
// the test send host messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/connection/ice_server_entry.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "viewer/viewer_session.h"

namespace quennix::test {

// Waits for what other threads record.
class Inbox {
 public:
  void Add(const std::string& channel, Bytes message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_[channel].push_back(std::move(message));
    cv_.notify_all();
  }
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }
  std::vector<Bytes> Messages(const std::string& channel, uint8_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> out;
    auto it = messages_.find(channel);
    if (it == messages_.end()) return out;
    for (const Bytes& m : it->second)
      if (!m.empty() && m[0] == type) out.push_back(m);
    return out;
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t EventCount(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      lock.unlock();
      const bool done = ready();
      lock.lock();
      return done;
    });
  }
  bool WaitForMessage(const std::string& channel, uint8_t type, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor([&] { return Messages(channel, type).size() >= count; }, timeout);
  }
  bool WaitForEvent(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor([&] { return EventCount(event) > 0; }, timeout);
  }
  // Wakes waiters after a change made outside Add/Note.
  void Poke() { cv_.notify_all(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<Bytes>> messages_;
  std::vector<std::string> events_;
};

inline std::vector<IceServerEntry> LoopbackIceServers() {
  IceServerEntry stun;
  stun.host = "127.0.0.1";
  stun.port = 3478;
  return {stun};
}

inline rtc::Configuration LoopbackConfiguration() {
  rtc::Configuration config;
  config.bindAddresses = {"127.0.0.1"};
  return config;
}

// The host side: a plain peer connection with the host's three channels.
class HostPeer {
 public:
  explicit HostPeer(Inbox& inbox) : inbox_(inbox), pc_(std::make_shared<rtc::PeerConnection>(LoopbackConfiguration())) {
    rtc::DataChannelInit video;
    video.ordered = false;
    video.maxPacketLifeTime = std::chrono::milliseconds(150);
    rtc::DataChannelInit input;
    rtc::DataChannelInit pointer;
    pointer.ordered = false;
    pointer.maxRetransmits = 0;
    channels_["video"] = pc_->CreateDataChannel("video", video);
    channels_["input"] = pc_->CreateDataChannel("input", input);
    channels_["pointer"] = pc_->CreateDataChannel("pointer", pointer);
    for (auto& [label, channel] : channels_) {
      const std::string name = label;
      channel->OnOpen([this, name] { inbox_.Note("host " + name + " open"); });
      channel->OnMessage([this, name](const uint8_t* d, size_t n) { inbox_.Add(name, Bytes(d, d + n)); });
    }
  }
  ~HostPeer() { Close(); }

  void Close() {
    pc_->Close();
    // Handlers only touch the inbox, which outlives us; taking its lock once lets a running one end.
    inbox_.Events();
  }

  // Wires the host and the viewer to each other as signaling would, and starts with the offer.
  void Connect(ViewerSession& viewer, bool withCandidates = true) {
    pc_->OnLocalDescription([&viewer](const rtc::Description& d) { viewer.SetRemoteDescription(d.type, d.sdp); });
    if (withCandidates) {
      pc_->OnLocalCandidate([&viewer](const rtc::Candidate& c) { viewer.AddRemoteCandidate(c.candidate, c.mid); });
    }
    pc_->SetLocalDescription();
  }

  // The viewer's answer and candidates come back here.
  void TakeAnswer(const std::string& type, const std::string& sdp) { pc_->SetRemoteDescription({type, sdp}); }
  void TakeCandidate(const std::string& candidate, const std::string& mid) {
    try {
      pc_->AddRemoteCandidate({candidate, mid});
    } catch (const std::exception&) {
    }
  }

  bool Send(const std::string& channel, const Bytes& message) { return channels_.at(channel)->Send(message); }
  rtc::DataChannel& Channel(const std::string& label) { return *channels_.at(label); }

 private:
  Inbox& inbox_;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels_;
};

// Records every callback of a viewer session.
struct ViewerRecord {
  struct Rect {
    uint32_t x, y, w, h, desktopWidth, desktopHeight;
    bool present;
  };
  std::mutex mutex;
  std::vector<Rect> rects;
  std::vector<LatencyStats> latencies;
  std::vector<CursorUpdatePacket> cursors;
  std::vector<std::vector<uint8_t>> shapes;
  std::vector<std::string> statuses;
  int localDescriptions = 0;

  template <class F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }
};

// One viewer session, wired to a recorder and to a HostPeer.
class ViewerHarness {
 public:
  ViewerHarness() {
    rtc::SetDefaultBindAddresses({"127.0.0.1"});  // the session builds its own configuration
    session = std::make_unique<ViewerSession>();
    session->iceServers = LoopbackIceServers();
  }
  ~ViewerHarness() {
    session->Close();
    host.Close();
  }

  // Sinks go in before Initialize; extra wiring (decoder, frame callbacks) may be set by the test first.
  bool Start(bool withRectSink = true) {
    if (withRectSink) {
      session->rectSink = [this](const uint8_t*, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dw,
                                 uint32_t dh, bool present) {
        record.With([&] { record.rects.push_back({x, y, w, h, dw, dh, present}); });
        inbox.Poke();
      };
    }
    return session->Initialize(
        [this](const std::string& type, const std::string& sdp) {
          record.With([&] { ++record.localDescriptions; });
          host.TakeAnswer(type, sdp);
          inbox.Note("answer");
        },
        [this](const std::string& candidate, const std::string& mid) { host.TakeCandidate(candidate, mid); },
        [this](const std::string& status) {
          if (onStatus) onStatus(status);
          record.With([&] { record.statuses.push_back(status); });
          inbox.Note("status " + status);
        },
        nullptr,
        [this](const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape) {
          if (onCursor) onCursor();
          record.With([&] {
            record.cursors.push_back(packet);
            record.shapes.push_back(shape);
          });
          inbox.Note("cursor");
        },
        [this](const LatencyStats& latency) {
          record.With([&] { record.latencies.push_back(latency); });
          inbox.Note("latency");
        });
  }

  // Connects and waits until the viewer's Hello reached the host (every channel open by then).
  bool StartAndConnect() {
    if (!Start()) return false;
    host.Connect(*session);
    return inbox.WaitForMessage("input", 8) && inbox.WaitForEvent("host pointer open") &&
           inbox.WaitForEvent("host video open");
  }

  Inbox inbox;
  ViewerRecord record;
  HostPeer host{inbox};
  std::unique_ptr<ViewerSession> session;
  std::function<void(const std::string&)> onStatus;
  std::function<void()> onCursor;
};

}  // namespace quennix::test
