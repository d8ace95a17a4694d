#pragma once
// One data channel of a peer connection. Callbacks run on the layer's own threads, one at a time
// and in order, never under a lock the handler's calls need; every method is safe from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quennix::rtc {

namespace impl {
class DataChannelImpl;
}

struct DataChannelInit {
  bool ordered = true;
  // At most one of the two; neither means fully reliable.
  std::optional<uint16_t> maxRetransmits;
  std::optional<std::chrono::milliseconds> maxPacketLifeTime;
  std::string protocol;
};

class DataChannel {
 public:
  explicit DataChannel(std::shared_ptr<impl::DataChannelImpl> impl);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string Label() const;
  std::string Protocol() const;
  DataChannelInit Reliability() const;
  std::optional<uint16_t> StreamId() const;  // known once the association is up
  bool IsOpen() const;
  bool IsClosed() const;

  void OnOpen(std::function<void()> callback);
  void OnClosed(std::function<void()> callback);
  // The connection under the channel failed (the reason); OnClosed follows.
  void OnError(std::function<void(const std::string&)> callback);
  // Binary messages; data is valid during the call only.
  void OnMessage(std::function<void(const uint8_t* data, size_t size)> callback);
  void OnTextMessage(std::function<void(const std::string&)> callback);
  void OnBufferedAmountLow(std::function<void()> callback);
  // Messages go to their handler on the network thread itself when no other callback of the
  // connection is queued or running (one thread hop less per message; still no lock held). For
  // handlers that return quickly and never wait for the network: a slow one delays all traffic.
  void SetPromptDelivery(bool prompt);

  // True when the message was taken (sent or queued in order); false when the channel is not open
  // or the message is larger than MaxMessageSize (the channel stays open).
  bool Send(const uint8_t* data, size_t size);
  bool Send(const std::vector<uint8_t>& data) { return Send(data.data(), data.size()); }
  bool SendText(const std::string& text);

  // Bytes taken by Send and not yet handed to the transport.
  size_t BufferedAmount() const;
  void SetBufferedAmountLowThreshold(size_t bytes);
  size_t MaxMessageSize() const;

  // Resets the channel's stream; OnClosed follows when the peer has closed its side too.
  void Close();

 private:
  std::shared_ptr<impl::DataChannelImpl> impl_;
};

}  // namespace quennix::rtc
