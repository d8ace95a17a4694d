#pragma once
// The state of one data channel: its label and reliability, its stream once the association is
// up, the user's callbacks (delivered through the connection's callback queue) and the send path.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/data_channel.h"
#include "rtc/impl/dcep.h"
#include "rtc/impl/sctp_transport.h"

namespace quennix::rtc::impl {

class CallbackQueue;
class PeerConnectionImpl;

class DataChannelImpl : public std::enable_shared_from_this<DataChannelImpl> {
 public:
  enum class State { Connecting, Open, Closing, Closed };

  DataChannelImpl(std::string label, DataChannelInit init, std::shared_ptr<CallbackQueue> queue,
                  std::weak_ptr<PeerConnectionImpl> connection);

  // From the facade, any thread.
  const std::string& Label() const { return label_; }
  const DataChannelInit& Init() const { return init_; }
  std::optional<uint16_t> StreamId() const;
  State GetState() const { return state_; }
  void SetOnOpen(std::function<void()> callback);
  void SetOnClosed(std::function<void()> callback);
  void SetOnError(std::function<void(const std::string&)> callback);
  void SetOnMessage(std::function<void(const uint8_t*, size_t)> callback);
  void SetPromptDelivery(bool prompt) { prompt_ = prompt; }
  void SetOnText(std::function<void(const std::string&)> callback);
  void SetOnBufferedAmountLow(std::function<void()> callback);
  bool Send(const uint8_t* data, size_t size, bool text);
  size_t BufferedAmount() const;
  void SetBufferedAmountLowThreshold(size_t bytes) { threshold_ = bytes; }
  size_t MaxMessageSize() const { return maxMessageSize_; }
  void Close();
  void ClearCallbacks();

  // From the connection, on the event thread.
  void Attach(uint16_t stream, std::shared_ptr<SctpTransport> transport, size_t maxMessageSize);
  void Opened();
  void MarkClosing();
  void Failed(const std::string& reason);  // the connection under it failed; Closed follows
  void Closed();
  void Received(uint32_t ppid, std::vector<uint8_t>&& data);
  void BufferedAmountChanged(size_t amount);
  SctpReliability TransportReliability() const;
  DcepOpen OpenMessage() const;
  // The one facade handed to the user for a channel the peer opened.
  std::shared_ptr<DataChannel> Facade();

 private:
  template <typename F>
  std::shared_ptr<const F> Get(const std::shared_ptr<const F>& slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot;
  }

  const std::string label_;
  const DataChannelInit init_;
  const std::shared_ptr<CallbackQueue> queue_;
  const std::weak_ptr<PeerConnectionImpl> connection_;
  std::atomic<State> state_{State::Connecting};
  std::atomic<size_t> maxMessageSize_{0};
  std::atomic<size_t> threshold_{0};
  std::atomic<bool> aboveThreshold_{false};
  std::atomic<bool> prompt_{false};

  mutable std::mutex mutex_;  // a leaf: guards the slots below, never held during a callback
  std::optional<uint16_t> stream_;
  std::shared_ptr<SctpTransport> transport_;
  std::shared_ptr<const std::function<void()>> onOpen_;
  std::shared_ptr<const std::function<void()>> onClosed_;
  std::shared_ptr<const std::function<void(const std::string&)>> onError_;
  std::shared_ptr<const std::function<void(const uint8_t*, size_t)>> onMessage_;
  std::shared_ptr<const std::function<void(const std::string&)>> onText_;
  std::shared_ptr<const std::function<void()>> onLow_;
  std::weak_ptr<DataChannel> facade_;
};

}  // namespace quennix::rtc::impl
