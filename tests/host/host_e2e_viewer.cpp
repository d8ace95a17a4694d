#include "host/host_e2e_viewer.h"

#include <algorithm>

#include "core/clock.h"
#include "core/message_frame.h"
#include "core/message_type.h"
#include "core/transport_feedback.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "viewer/viewer_core.h"

namespace quennix::test {

E2eTestViewer::E2eTestViewer(Options options, OnDescription onDescription, OnCandidate onCandidate)
    : options_(options),
      onDescription_(std::move(onDescription)),
      onCandidate_(std::move(onCandidate)),
      random_(options.seed) {
  ViewerSink sink;
  sink.send = [this](const uint8_t* data, uint64_t size) {
    CountFeedback(data, static_cast<size_t>(size));
    if (input_ && input_->IsOpen()) input_->Send(data, static_cast<size_t>(size));
  };
  sink.tile = [this](const uint8_t* pixels, const CellRect& r) { canvas_.Paint(pixels, r.x, r.y, r.w, r.h); };
  sink.moveRect = [this](const MoveRect& m) { canvas_.Move(m); };
  sink.frameApplied = [this](uint64_t) { changed_.notify_all(); };
  sink.hello = [this](uint32_t w, uint32_t h, uint32_t) {
    canvas_.Resize(w, h);
    changed_.notify_all();
  };
  ViewerCoreOptions coreOptions;
  coreOptions.caps = options_.caps;
  coreOptions.clock = [] { return NowMicros(); };
  core_ = std::make_unique<ViewerCore>(std::move(sink), coreOptions);

  rtc::Configuration config;
  config.bindAddresses = {"127.0.0.1"};
  peer_ = std::make_shared<rtc::PeerConnection>(config);
  peer_->OnLocalDescription([this](const rtc::Description& d) {
    if (onDescription_) onDescription_(d.type, d.sdp);
  });
  peer_->OnLocalCandidate([this](const rtc::Candidate& c) {
    if (onCandidate_) onCandidate_(c.candidate, c.mid);
  });
  peer_->OnDataChannel([this](std::shared_ptr<rtc::DataChannel> c) { OnChannel(std::move(c)); });
  tick_ = std::thread([this] { TickLoop(); });
}

E2eTestViewer::~E2eTestViewer() {
  Close();
  stop_ = true;
  tick_.join();
  std::lock_guard<std::mutex> lock(mutex_);  // no handler is half way once this is held
}

void E2eTestViewer::Close() { peer_->Close(); }

void E2eTestViewer::SetRemoteDescription(const std::string& type, const std::string& sdp) {
  peer_->SetRemoteDescription({type, sdp});
  peer_->SetLocalDescription();
}

void E2eTestViewer::AddRemoteCandidate(const std::string& candidate, const std::string& mid) {
  peer_->AddRemoteCandidate({candidate, mid});
}

void E2eTestViewer::OnChannel(std::shared_ptr<rtc::DataChannel> channel) {
  const std::string label = channel->Label();
  std::weak_ptr<rtc::DataChannel> weak = channel;
  if (label == "video") {
    channel->OnMessage([this](const uint8_t* data, size_t size) { OnVideoMessage(data, size); });
  } else {
    channel->OnMessage([this](const uint8_t* data, size_t size) {
      std::lock_guard<std::mutex> lock(mutex_);
      core_->HandleMessage(data, size, NowMicros());
    });
  }
  auto opened = [this, label] {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = NowMicros();
    if (label == "video") {
      videoOpen_ = true;
      core_->OnVideoChannelOpen(now);
    } else if (label == "input") {
      inputOpen_ = true;
      core_->SendHello(now);
    }
    changed_.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (label == "video") video_ = channel;
    if (label == "input") input_ = channel;
    if (label == "pointer") pointer_ = channel;
  }
  channel->OnOpen(opened);
  if (channel->IsOpen()) opened();
}

void E2eTestViewer::OnVideoMessage(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.fetch_add(1);
  if (options_.videoLoss > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < options_.videoLoss) {
    dropped_.fetch_add(1);
    return;
  }
  core_->HandleMessage(data, size, NowMicros());
}

void E2eTestViewer::CountFeedback(const uint8_t* data, size_t size) {
  const auto frame = ReadHostFrame({data, size});
  TransportFeedback f;
  if (!frame || frame->type != static_cast<uint8_t>(MessageType::TransportFeedback) ||
      !ParseTransportFeedback(frame->payload.data(), frame->payload.size(), f)) {
    return;
  }
  for (size_t i = 0; i < f.arrived.size(); ++i) {
    if (f.arrived[i] && f.base + uint32_t(i) < 0x80000000u) reportedLowHalf_.fetch_add(1);
  }
}

void E2eTestViewer::TickLoop() {
  while (!stop_.load()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      core_->Tick(NowMicros());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool E2eTestViewer::WaitForChannels(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return videoOpen_ && inputOpen_; });
}

bool E2eTestViewer::WaitForHello(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return canvas_.width() != 0 && canvas_.height() != 0; });
}

bool E2eTestViewer::WaitForCanvas(const std::function<bool(const std::vector<uint8_t>&, uint32_t, uint32_t)>& pred,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!(canvas_.width() != 0 && pred(canvas_.pixels(), canvas_.width(), canvas_.height()))) {
    // Woken by applied frames; the short wait also catches a frame applied before we slept.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void E2eTestViewer::SendOnInput(const Bytes& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (input_ && input_->IsOpen()) input_->Send(message);
}

void E2eTestViewer::SendOnPointer(const Bytes& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pointer_ && pointer_->IsOpen()) pointer_->Send(message);
}

uint32_t E2eTestViewer::HelloWidth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return canvas_.width();
}

uint32_t E2eTestViewer::HelloHeight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return canvas_.height();
}

}  // namespace quennix::test
