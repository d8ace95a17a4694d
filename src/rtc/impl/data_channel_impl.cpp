/*
 * Carries one data channel from Connecting through Open and Closing to Closed, and moves messages
 * between the user's callbacks and the SCTP stream. The connection calls Attach to supply stream,
 * transport and size limit, then Opened; from then on Send and Received let messages through.
 * State changes are atomic exchanges, so a repeated or late call has no second effect. Handlers
 * are posted to the callback queue as tasks that keep the channel alive and look up their slot
 * only when they run.
 */
#include "rtc/impl/data_channel_impl.h"

#include "rtc/impl/callback_queue.h"
#include "rtc/impl/peer_connection_impl.h"
#include "rtc/rtc_log.h"

namespace quennix::rtc::impl {

DataChannelImpl::DataChannelImpl(std::string label, DataChannelInit init, std::shared_ptr<CallbackQueue> queue,
                                 std::weak_ptr<PeerConnectionImpl> connection)
    : label_(std::move(label)), init_(std::move(init)), queue_(std::move(queue)), connection_(std::move(connection)) {}

std::optional<uint16_t> DataChannelImpl::StreamId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_;
}

// An empty function becomes a null slot, so delivery tests just the pointer. The function sits
// behind a shared_ptr so that Get can copy the pointer under the lock and the handler runs without
// it, staying alive even if it replaces itself meanwhile.
#define QUENNIX_SET_SLOT(slot, callback)                                                           \
  do {                                                                                             \
    auto value = callback ? std::make_shared<const std::decay_t<decltype(callback)>>(std::move(callback)) : nullptr; \
    std::lock_guard<std::mutex> lock(mutex_);                                                      \
    slot = std::move(value);                                                                       \
  } while (false)

void DataChannelImpl::SetOnOpen(std::function<void()> callback) { QUENNIX_SET_SLOT(onOpen_, callback); }
void DataChannelImpl::SetOnClosed(std::function<void()> callback) { QUENNIX_SET_SLOT(onClosed_, callback); }
void DataChannelImpl::SetOnError(std::function<void(const std::string&)> callback) { QUENNIX_SET_SLOT(onError_, callback); }
void DataChannelImpl::SetOnMessage(std::function<void(const uint8_t*, size_t)> callback) {
  QUENNIX_SET_SLOT(onMessage_, callback);
}
void DataChannelImpl::SetOnText(std::function<void(const std::string&)> callback) { QUENNIX_SET_SLOT(onText_, callback); }
void DataChannelImpl::SetOnBufferedAmountLow(std::function<void()> callback) { QUENNIX_SET_SLOT(onLow_, callback); }

#undef QUENNIX_SET_SLOT

void DataChannelImpl::ClearCallbacks() {
  std::lock_guard<std::mutex> lock(mutex_);
  onOpen_.reset();
  onClosed_.reset();
  onError_.reset();
  onMessage_.reset();
  onText_.reset();
  onLow_.reset();
}

bool DataChannelImpl::Send(const uint8_t* data, size_t size, bool text) {
  if (state_ != State::Open) return false;
  // The limit is 0 until Attach sets it.
  if (size > maxMessageSize_) {
    RtcLog(LogSeverity::Warning, "Data channel \"" + label_ + "\": refused a message of " + std::to_string(size) +
                                     " bytes (limit " + std::to_string(maxMessageSize_.load()) + ")");
    return false;
  }
  // Copied under the lock and used outside it: the mutex stays a leaf, and the transport survives
  // this call even if Closed resets the member meanwhile.
  std::shared_ptr<SctpTransport> transport;
  uint16_t stream = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_;
    stream = stream_.value_or(0);
  }
  if (!transport) return false;
  static const uint8_t kEmpty = 0;
  // An empty text goes out as one zero byte with id 56, a non-empty one as its own bytes with id
  // 51.
  const uint32_t ppid = size == 0 ? (text ? kPpidStringEmpty : kPpidBinaryEmpty) : (text ? kPpidString : kPpidBinary);
  // SCTP cannot carry an empty message: one byte goes instead, the protocol id says it is empty.
  const std::optional<size_t> buffered =
      transport->Send(stream, ppid, size == 0 ? &kEmpty : data, size == 0 ? 1 : size, TransportReliability());
  if (!buffered) return false;
  // Arms the low-buffer notice. With a threshold of 1000, a send that leaves 1500 buffered arms
  // it; a later drop to 800 fires it once.
  if (*buffered > threshold_) aboveThreshold_ = true;
  return true;
}

size_t DataChannelImpl::BufferedAmount() const {
  std::shared_ptr<SctpTransport> transport;
  uint16_t stream = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_;
    stream = stream_.value_or(0);
  }
  return transport ? transport->BufferedAmount(stream) : 0;
}

void DataChannelImpl::Close() {
  // The connection is held weakly, so closing after it is gone does nothing.
  if (auto connection = connection_.lock()) connection->CloseChannel(shared_from_this());
}

// Leaves the state alone: Send and Received still refuse until Opened is called.
void DataChannelImpl::Attach(uint16_t stream, std::shared_ptr<SctpTransport> transport, size_t maxMessageSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ = stream;
  transport_ = std::move(transport);
  maxMessageSize_ = maxMessageSize;
}

void DataChannelImpl::Opened() {
  State expected = State::Connecting;
  // Only Connecting may become Open; a channel already closing stays so and posts no onOpen.
  if (!state_.compare_exchange_strong(expected, State::Open)) return;
  queue_->Post([self = shared_from_this()] {
    if (auto callback = self->Get(self->onOpen_)) (*callback)();
  });
}

// A failed exchange overwrites expected with the actual state, hence the reset before the second
// try. Closing and Closed are left as they are.
void DataChannelImpl::MarkClosing() {
  State expected = State::Open;
  if (!state_.compare_exchange_strong(expected, State::Closing)) {
    expected = State::Connecting;
    state_.compare_exchange_strong(expected, State::Closing);
  }
}

// Reports the error without changing the state; Closed does that.
void DataChannelImpl::Failed(const std::string& reason) {
  if (state_ == State::Closed) return;
  queue_->Post([self = shared_from_this(), reason] {
    if (auto callback = self->Get(self->onError_)) (*callback)(reason);
  });
}

void DataChannelImpl::Closed() {
  // The exchange lets one caller through, so onClosed is posted once.
  if (state_.exchange(State::Closed) == State::Closed) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here BufferedAmount returns 0.
    transport_.reset();
  }
  // The slots are cleared inside the task, not here, because deliveries queued earlier read their
  // slots when they run and would otherwise find them empty.
  queue_->Post([self = shared_from_this()] {
    if (auto callback = self->Get(self->onClosed_)) (*callback)();
    self->ClearCallbacks();  // what the handlers captured is released with the channel
  });
}

void DataChannelImpl::Received(uint32_t ppid, std::vector<uint8_t>&& data) {
  if (state_ != State::Open) return;
  const bool text = ppid == kPpidString || ppid == kPpidStringEmpty;
  // Drops the filler byte that stands for an empty message, so the handler gets size 0.
  if (ppid == kPpidBinaryEmpty || ppid == kPpidStringEmpty) data.clear();
  // A message whose kind has no handler at delivery time is dropped.
  auto deliver = [self = shared_from_this(), text, data = std::move(data)] {
    if (text) {
      if (auto callback = self->Get(self->onText_)) (*callback)(std::string(data.begin(), data.end()));
    } else if (auto callback = self->Get(self->onMessage_)) {
      (*callback)(data.data(), data.size());
    }
  };
  // Called from the transport's read loop with no lock of the layer held.
  if (prompt_) {
    // The handler may run on this thread, before Received returns.
    queue_->RunOrPost(std::move(deliver));
  } else {
    queue_->Post(std::move(deliver));
  }
}

void DataChannelImpl::BufferedAmountChanged(size_t amount) {
  // The amount is tested first, so a value still above the threshold leaves the flag armed; the
  // exchange then lets one call per arming post the notice.
  if (amount > threshold_ || !aboveThreshold_.exchange(false)) return;
  queue_->Post([self = shared_from_this()] {
    if (auto callback = self->Get(self->onLow_)) (*callback)();
  });
}

// When both limits are set, maxRetransmits wins. OpenMessage chooses in the same order, so the
// peer is told the policy that is really used; change both together.
SctpReliability DataChannelImpl::TransportReliability() const {
  SctpReliability r;
  r.unordered = !init_.ordered;
  if (init_.maxRetransmits) {
    r.policy = SctpReliability::Policy::Retransmits;
    r.value = *init_.maxRetransmits;
  } else if (init_.maxPacketLifeTime) {
    r.policy = SctpReliability::Policy::Lifetime;
    r.value = static_cast<uint32_t>(init_.maxPacketLifeTime->count());
  }
  return r;
}

DcepOpen DataChannelImpl::OpenMessage() const {
  DcepOpen open;
  open.label = label_;
  open.protocol = init_.protocol;
  uint8_t kind = kChannelReliable;
  if (init_.maxRetransmits) {
    kind = kChannelRetransmits;
    open.reliability = *init_.maxRetransmits;
  } else if (init_.maxPacketLifeTime) {
    kind = kChannelLifetime;
    open.reliability = static_cast<uint32_t>(init_.maxPacketLifeTime->count());
  }
  // Unordered with 3 retransmissions gives type 0x81 and reliability 3.
  open.channelType = static_cast<uint8_t>(kind | (init_.ordered ? 0 : kChannelUnorderedBit));
  return open;
}

// The facade is remembered weakly: while the user holds it, each call returns the same object;
// after the last reference goes, the next call makes a new one.
std::shared_ptr<DataChannel> DataChannelImpl::Facade() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<DataChannel> facade = facade_.lock();
  if (!facade) {
    facade = std::make_shared<DataChannel>(shared_from_this());
    facade_ = facade;
  }
  return facade;
}

}  // namespace quennix::rtc::impl
