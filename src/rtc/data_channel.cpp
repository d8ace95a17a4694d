/*
 * Forwards each public call to a shared DataChannelImpl and holds no channel state of its own.
 * Binary and text messages take the same Send path and differ only in its last argument. Handlers
 * are moved into the implementation, so they belong to it rather than to this object.
 */
#include "rtc/data_channel.h"

#include "rtc/impl/data_channel_impl.h"

namespace quennix::rtc {

using impl::DataChannelImpl;

// The pointer must not be null: the methods dereference it without a check.
DataChannel::DataChannel(std::shared_ptr<DataChannelImpl> impl) : impl_(std::move(impl)) {}
// Only drops this object's reference. Close is not called here, and the implementation lives on
// while something else holds it.
DataChannel::~DataChannel() = default;

std::string DataChannel::Label() const { return impl_->Label(); }
std::string DataChannel::Protocol() const { return impl_->Init().protocol; }
DataChannelInit DataChannel::Reliability() const { return impl_->Init(); }
std::optional<uint16_t> DataChannel::StreamId() const { return impl_->StreamId(); }
bool DataChannel::IsOpen() const { return impl_->GetState() == DataChannelImpl::State::Open; }
bool DataChannel::IsClosed() const { return impl_->GetState() == DataChannelImpl::State::Closed; }

void DataChannel::SetPromptDelivery(bool prompt) { impl_->SetPromptDelivery(prompt); }
void DataChannel::OnOpen(std::function<void()> callback) { impl_->SetOnOpen(std::move(callback)); }
void DataChannel::OnClosed(std::function<void()> callback) { impl_->SetOnClosed(std::move(callback)); }
void DataChannel::OnError(std::function<void(const std::string&)> callback) { impl_->SetOnError(std::move(callback)); }
void DataChannel::OnMessage(std::function<void(const uint8_t*, size_t)> callback) {
  impl_->SetOnMessage(std::move(callback));
}
void DataChannel::OnTextMessage(std::function<void(const std::string&)> callback) { impl_->SetOnText(std::move(callback)); }
void DataChannel::OnBufferedAmountLow(std::function<void()> callback) { impl_->SetOnBufferedAmountLow(std::move(callback)); }

bool DataChannel::Send(const uint8_t* data, size_t size) { return impl_->Send(data, size, false); }
// The characters are passed as raw bytes without a copy at this level. The length comes from
// size(), so embedded zero bytes are sent too and no terminator is added.
bool DataChannel::SendText(const std::string& text) {
  return impl_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}

size_t DataChannel::BufferedAmount() const { return impl_->BufferedAmount(); }
void DataChannel::SetBufferedAmountLowThreshold(size_t bytes) { impl_->SetBufferedAmountLowThreshold(bytes); }
size_t DataChannel::MaxMessageSize() const { return impl_->MaxMessageSize(); }
void DataChannel::Close() { impl_->Close(); }

}  // namespace quennix::rtc
