#include "host/host_e2e_viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/clock.h"
#include "core/wire/control_messages.h"
#include "core/wire/message_frame.h"
#include "core/wire/message_type.h"
#include "core/feedback/transport_feedback.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "platform/nv12_to_bgra.h"
#include "viewer/decode/mf_decoder.h"
#include "viewer/viewer_core.h"

namespace quennix::test {

E2eTestViewer::E2eTestViewer(Options options, OnDescription onDescription, OnCandidate onCandidate)
    : options_(options),
      onDescription_(std::move(onDescription)),
      onCandidate_(std::move(onCandidate)),
      random_(options.seed) {
  ViewerSink sink;
  sink.send = [this](const uint8_t* data, uint64_t size) {
    if (size > 0) {
      std::lock_guard<std::mutex> lock(countMutex_);
      // Counted even while "input" is not open, so this is what the core produced rather than what
      // reached the host. Types share a slot modulo 32: type 33 would count under 1.
      counts_.sent[data[0] % kTypes] += size;
    }
    CountFeedback(data, static_cast<size_t>(size));
    if (input_ && input_->IsOpen()) input_->Send(data, static_cast<size_t>(size));
  };
  sink.tile = [this](const uint8_t* pixels, const CellRect& r) { canvas_.Paint(pixels, r.x, r.y, r.w, r.h); };
  sink.moveRect = [this](const MoveRect& m) {
    canvas_.Move(m);
    movesApplied_.fetch_add(1);
  };
  sink.frameApplied = [this](uint64_t) {
    // The list stops growing at 100000 entries, so LongestGapUs knows nothing of frames applied
    // after that.
    if (appliedUs_.size() < 100000) appliedUs_.push_back(NowMicros());
    changed_.notify_all();
  };
  sink.hello = [this](uint32_t w, uint32_t h, uint32_t) {
    canvas_.Resize(w, h);
    changed_.notify_all();
  };
  if (options_.video) {
    auto decoder = std::make_unique<MfDecoder>();
    decoder->Initialize(1920, 1080, nullptr);
    decoder_ = std::move(decoder);
    sink.videoUnit = [this](const ViewerVideoUnit& unit) { OnVideoUnit(unit); };
    sink.cellMap = [this](const uint8_t* mask, uint32_t cols, uint32_t rows) {
      // The mask is copied because Composed() reads it long after this call; widening cols first
      // keeps the product from overflowing 32 bits.
      mask_.assign(mask, mask + size_t{cols} * rows);
      maskCols_ = cols;
      maskRows_ = rows;
    };
  }
  // Being set is enough, whatever the value, even an empty one.
  if (std::getenv("QUENNIX_E2E_VIEWER_LOG")) sink.log = [](const std::string& line) { std::printf("viewer: %s\n", line.c_str()); };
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
  // Started last: TickLoop uses core_ at once.
  tick_ = std::thread([this] { TickLoop(); });
}

E2eTestViewer::~E2eTestViewer() {
  Close();
  stop_ = true;
  // Joined before mutex_ is taken, since the loop may need that lock for its last round; the other
  // order could deadlock.
  tick_.join();
  std::lock_guard<std::mutex> lock(mutex_);  // no handler is half way once this is held
}

void E2eTestViewer::Close() { peer_->Close(); }

void E2eTestViewer::SetRemoteDescription(const std::string& type, const std::string& sdp) {
  peer_->SetRemoteDescription({type, sdp});
  // The offer has to be in place first, so that the local description made here is the answer to
  // it.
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
      CountReceived(data, size, false);
      if (TakePingEcho(data, size)) return;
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

void E2eTestViewer::CountReceived(const uint8_t* data, size_t size, bool onVideoChannel) {
  if (size == 0) return;
  constexpr size_t kKindOffset = 13;  // framing, seq and tile frame come first
  std::lock_guard<std::mutex> lock(countMutex_);
  if (onVideoChannel) counts_.videoChannel += size;
  if (data[0] == static_cast<uint8_t>(MessageType::TileBundle) && size > kKindOffset && data[kKindOffset] == 2) {
    counts_.parity += size;
  } else {
    counts_.received[data[0] % kTypes] += size;
  }
}

E2eTestViewer::ByteCounts E2eTestViewer::Counts() const {
  std::lock_guard<std::mutex> lock(countMutex_);
  return counts_;
}

uint64_t E2eTestViewer::H264BytesSeen() const {
  const ByteCounts counts = Counts();
  return counts.received[13] + counts.received[14] + counts.received[16];
}

void E2eTestViewer::OnVideoMessage(const uint8_t* data, size_t size) {
  CountReceived(data, size, true);
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.fetch_add(1);
  if (options_.videoLoss > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < options_.videoLoss) {
    dropped_.fetch_add(1);
    return;
  }
  core_->HandleMessage(data, size, NowMicros());
}

// The newest picture is kept; Composed() shows it where cells are lossy.
void E2eTestViewer::OnVideoUnit(const ViewerVideoUnit& unit) {
  std::vector<DecodedFrame> frames;
  const bool ok =
      decoder_->DecodePacket(unit.data, unit.size, unit.frameNumber, unit.captureUs, unit.width, unit.height, frames);
  // A unit that yields no picture is reported as a failed decode, just like an error.
  if (!ok || frames.empty()) {
    core_->OnVideoDecodeFailed(NowMicros());
    return;
  }
  picture_ = std::move(frames.back());
  // Counts once per unit that gave a picture, even if the decoder returned several frames.
  decoded_.fetch_add(1);
  core_->OnVideoFrameDecoded(picture_.frameNumber);
}

// The caller must hold mutex_, and the reference is good only until the canvas or picture changes.
// Without video, a mask or a picture yet, the plain canvas is returned.
const std::vector<uint8_t>& E2eTestViewer::Composed() {
  if (!options_.video || mask_.empty() || picture_.bytes.empty()) return canvas_.pixels();
  // Works on a copy, so the video never overwrites the decoded cells in canvas_, which
  // DescribeDifferences compares on their own.
  composed_ = canvas_.pixels();
  PaintNv12IntoVideoCells(picture_.bytes.data(), picture_.width, picture_.height, mask_.data(), maskCols_, maskRows_,
                          composed_.data(), canvas_.width(), canvas_.height());
  return composed_;
}

namespace {
constexpr uint64_t kPingMark = uint64_t{1} << 63;  // no clock of the core's comes near it
}

bool E2eTestViewer::TakePingEcho(const uint8_t* data, size_t size) {
  if (size < kFrameHeaderSize + 16 || data[0] != static_cast<uint8_t>(MessageType::Pong)) return false;
  uint64_t echo = 0;
  std::memcpy(&echo, data + kFrameHeaderSize, sizeof echo);  // little-endian, as the wire is
  if ((echo & kPingMark) == 0) return false;
  {
    std::lock_guard<std::mutex> lock(pingMutex_);
    pingEchoed_ = echo & ~kPingMark;
  }
  pingAnswered_.notify_all();
  return true;
}

std::vector<double> E2eTestViewer::PingRoundTrips(int count, std::chrono::milliseconds gap) {
  std::vector<double> rtts;
  for (int i = 1; i <= count; ++i) {
    Ping ping;
    ping.sendTime = kPingMark | uint64_t(i);
    Bytes body;
    ping.Serialize(body);
    const Bytes message = FrameMessage(MessageType::Ping, body);
    const auto start = std::chrono::steady_clock::now();
    SendOnInput(message);
    std::unique_lock<std::mutex> lock(pingMutex_);
    if (pingAnswered_.wait_for(lock, std::chrono::seconds(1), [&] { return pingEchoed_ == uint64_t(i); })) {
      rtts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    lock.unlock();
    std::this_thread::sleep_for(gap);
  }
  return rtts;
}

void E2eTestViewer::CountFeedback(const uint8_t* data, size_t size) {
  const auto frame = ReadHostFrame({data, size});
  TransportFeedback f;
  if (!frame || frame->type != static_cast<uint8_t>(MessageType::TransportFeedback) ||
      !ParseTransportFeedback(frame->payload.data(), frame->payload.size(), f)) {
    return;
  }
  for (size_t i = 0; i < f.arrived.size(); ++i) {
    // The sum wraps at 32 bits: with base 0xFFFFFFFE and four arrivals the numbers are 0xFFFFFFFE,
    // 0xFFFFFFFF, 0 and 1, and the last two count.
    if (f.arrived[i] && f.base + uint32_t(i) < 0x80000000u) reportedLowHalf_.fetch_add(1);
  }
}

void E2eTestViewer::TickLoop() {
  while (!stop_.load()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      core_->Tick(NowMicros());
    }
    // Sleeps with the lock released, so that message handlers and waiting tests get their turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool E2eTestViewer::WaitForChannels(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The "pointer" channel is not waited for.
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
  // pred runs with mutex_ held, so it must not call methods of this class that lock it, such as
  // HelloWidth. It is tried before the deadline is checked, so a sized canvas gets at least one
  // try even with a zero timeout.
  while (!(canvas_.width() != 0 && pred(Composed(), canvas_.width(), canvas_.height()))) {
    // Woken by applied frames; the short wait also catches a frame applied before we slept.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void E2eTestViewer::SendOnInput(const Bytes& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes straight to the channel, past the core, so it is missing from Counts(); if the channel is
  // not open the message is dropped silently.
  if (input_ && input_->IsOpen()) input_->Send(message);
}

void E2eTestViewer::SendOnPointer(const Bytes& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pointer_ && pointer_->IsOpen()) pointer_->Send(message);
}

std::string E2eTestViewer::DescribeDifferences(const std::vector<uint8_t>& screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<uint8_t>& composed = Composed();
  const uint32_t W = canvas_.width(), H = canvas_.height();
  if (screen.size() != composed.size()) return "size differs";
  std::string out;
  // Rounded up to whole 64-pixel cells: 1920x1080 gives 30 columns and 17 rows, the last row only
  // 56 pixels high, hence the clipping below.
  const uint32_t cols = (W + 63) / 64, rows = (H + 63) / 64;
  for (uint32_t cell = 0; cell < cols * rows; ++cell) {
    bool differs = false, tilesExact = true;
    const uint32_t x0 = cell % cols * 64, y0 = cell / cols * 64;
    for (uint32_t y = y0; y < std::min(H, y0 + 64); ++y) {
      const size_t at = (size_t{y} * W + x0) * 4, n = size_t{std::min(64u, W - x0)} * 4;
      differs = differs || !std::equal(screen.begin() + at, screen.begin() + at + n, composed.begin() + at);
      tilesExact = tilesExact && std::equal(screen.begin() + at, screen.begin() + at + n, canvas_.pixels().begin() + at);
    }
    if (differs) {
      // "31:1:1" means cell 31, at x 64 and y 64 on a 1920-wide screen, has mask value 1 and its
      // tiles alone match the screen, so the difference comes from the video painted over them.
      // "-" stands for a cell the mask does not cover.
      out += std::to_string(cell) + ":" + (cell < mask_.size() ? std::to_string(mask_[cell]) : "-") + ":" +
             (tilesExact ? "1" : "0") + " ";
    }
  }
  return out;
}

uint64_t E2eTestViewer::LongestGapUs(uint64_t fromUs, uint64_t toUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t previous = fromUs, longest = 0;
  for (uint64_t t : appliedUs_) {
    if (t < fromUs || t > toUs) continue;
    longest = std::max(longest, t - previous);
    previous = t;
  }
  // The stretch after the last frame counts too: for a window of 0 to 100 with frames at 30, 40
  // and 90 the gaps are 30, 10, 50 and 10, giving 50. With no frame it is the whole window. toUs
  // must not lie before fromUs, as the subtraction is unsigned.
  return std::max(longest, toUs - previous);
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
