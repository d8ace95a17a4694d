#pragma once
// The test's viewer: a real peer connection (the answering side, on 127.0.0.1) bound to a real
// ViewerCore, painting every decoded cell and move into a canvas that a test compares with the
// host's screen. The binding can drop a random share of the "video" messages before the core
// sees them, to exercise parity and retransmission over a lossless loopback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/byte_writer.h"
#include "viewer/bgra_canvas.h"
#include "viewer/video_decoder.h"

namespace quennix {

namespace rtc {
class DataChannel;
class PeerConnection;
}  // namespace rtc

class ViewerCore;
struct ViewerVideoUnit;

namespace test {

class E2eTestViewer {
 public:
  struct Options {
    double videoLoss = 0.0;  // share of "video" messages dropped, 0..1
    uint32_t seed = 1;
    uint32_t caps = 0xFF;  // the viewer's Hello capabilities
    // Decode the video layer (the viewer's real decoder) and compose it where cells are lossy, as
    // the renderer does; without it the viewer announces no video and shows cells only.
    bool video = false;
  };

  using OnDescription = std::function<void(const std::string& type, const std::string& sdp)>;
  using OnCandidate = std::function<void(const std::string& candidate, const std::string& mid)>;

  E2eTestViewer(Options options, OnDescription onDescription, OnCandidate onCandidate);
  ~E2eTestViewer();
  E2eTestViewer(const E2eTestViewer&) = delete;
  E2eTestViewer& operator=(const E2eTestViewer&) = delete;

  // The host's offer: answered through onDescription.
  void SetRemoteDescription(const std::string& type, const std::string& sdp);
  void AddRemoteCandidate(const std::string& candidate, const std::string& mid);

  bool WaitForChannels(std::chrono::milliseconds timeout);
  // True once the core holds a host Hello with a usable size.
  bool WaitForHello(std::chrono::milliseconds timeout);
  // Waits until pred(canvas, width, height) holds; checks after every applied frame.
  bool WaitForCanvas(const std::function<bool(const std::vector<uint8_t>&, uint32_t, uint32_t)>& pred,
                     std::chrono::milliseconds timeout);

  // Round trips of Pings sent on "input" one at a time and answered by the host's Pong, in
  // milliseconds (those Pongs are kept from the core; a Ping not answered within a second is
  // left out).
  std::vector<double> PingRoundTrips(int count, std::chrono::milliseconds gap);
  // One framed message on "input" or "pointer" (like the remote-session window would send).
  void SendOnInput(const Bytes& message);
  void SendOnPointer(const Bytes& message);
  // Closes the peer connection; the host sees its channels close.
  void Close();

  // Cells whose composed picture differs from screen, as "cell:mask:tilesExact" (for failure messages).
  std::string DescribeDifferences(const std::vector<uint8_t>& screen);
  uint32_t HelloWidth();
  uint32_t HelloHeight();
  uint64_t VideoMessagesDropped() const { return dropped_.load(); }
  uint64_t VideoPicturesDecoded() const { return decoded_.load(); }
  // The longest time between two applied frames (cells or video) within [fromUs, toUs], NowMicros.
  uint64_t LongestGapUs(uint64_t fromUs, uint64_t toUs);
  uint64_t VideoMessagesSeen() const { return seen_.load(); }
  uint64_t MovesApplied() const { return movesApplied_.load(); }

  // Bytes of whole messages by type: received from the host (tile parity counted apart from
  // the other TileBundle messages) and sent to it; and all that came on the "video" channel.
  static constexpr size_t kTypes = 32;
  struct ByteCounts {
    uint64_t received[kTypes] = {}, sent[kTypes] = {};
    uint64_t parity = 0;
    uint64_t videoChannel = 0;
  };
  ByteCounts Counts() const;
  uint64_t VideoBytesSeen() const { return Counts().videoChannel; }
  // Of those, the H.264 fragments and their parity (types 13, 14 and 16).
  uint64_t H264BytesSeen() const;
  // Arrivals the core's feedback reported with a sequence number below 2^31 (after the wrap, for
  // a host whose counter started just below it).
  uint64_t FeedbackArrivalsInLowHalf() const { return reportedLowHalf_.load(); }

 private:
  void OnChannel(std::shared_ptr<rtc::DataChannel> channel);
  void OnVideoMessage(const uint8_t* data, size_t size);
  void TickLoop();
  void OnVideoUnit(const ViewerVideoUnit& unit);
  // The picture as the renderer composes it: cells where the mask says lossless, else the video.
  const std::vector<uint8_t>& Composed();
  void CountFeedback(const uint8_t* data, size_t size);
  bool TakePingEcho(const uint8_t* data, size_t size);

  Options options_;
  OnDescription onDescription_;
  OnCandidate onCandidate_;
  std::shared_ptr<rtc::PeerConnection> peer_;

  std::mutex mutex_;  // the core, the canvas, the channels
  std::condition_variable changed_;
  std::unique_ptr<ViewerCore> core_;
  std::shared_ptr<rtc::DataChannel> video_, input_, pointer_;
  bool videoOpen_ = false, inputOpen_ = false;
  BgraCanvas canvas_;
  std::unique_ptr<VideoDecoder> decoder_;
  DecodedFrame picture_;  // the last decoded picture
  std::vector<uint8_t> mask_;
  uint32_t maskCols_ = 0, maskRows_ = 0;
  std::vector<uint8_t> composed_;
  std::atomic<uint64_t> decoded_{0};
  std::vector<uint64_t> appliedUs_;
  std::mt19937 random_;
  std::atomic<uint64_t> dropped_{0}, seen_{0}, movesApplied_{0}, reportedLowHalf_{0};
  void CountReceived(const uint8_t* data, size_t size, bool onVideoChannel);
  mutable std::mutex countMutex_;
  std::mutex pingMutex_;
  std::condition_variable pingAnswered_;
  uint64_t pingEchoed_ = 0;  // the last marked Ping the host answered
  ByteCounts counts_;

  std::atomic<bool> stop_{false};
  std::thread tick_;
};

}  // namespace test
}  // namespace quennix
