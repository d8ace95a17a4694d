#pragma once
// The data channel establishment protocol: DATA_CHANNEL_OPEN and DATA_CHANNEL_ACK, and the SCTP
// payload protocol identifiers of data channels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quennix::rtc::impl {

constexpr uint32_t kPpidControl = 50;
constexpr uint32_t kPpidString = 51;
constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidStringEmpty = 56;
constexpr uint32_t kPpidBinaryEmpty = 57;

constexpr uint8_t kDcepAck = 0x02;
constexpr uint8_t kDcepOpen = 0x03;

// Channel types: bit 7 unordered; low bits 0 reliable, 1 limited retransmissions, 2 limited lifetime.
constexpr uint8_t kChannelUnorderedBit = 0x80;
constexpr uint8_t kChannelReliable = 0x00;
constexpr uint8_t kChannelRetransmits = 0x01;
constexpr uint8_t kChannelLifetime = 0x02;

struct DcepOpen {
  uint8_t channelType = kChannelReliable;
  uint16_t priority = 0;
  uint32_t reliability = 0;  // retransmissions or milliseconds, by type
  std::string label;
  std::string protocol;
};

std::vector<uint8_t> EncodeDcepOpen(const DcepOpen& open);
// Nothing for a message that is not a well-formed DATA_CHANNEL_OPEN.
std::optional<DcepOpen> ParseDcepOpen(const uint8_t* data, size_t size);

}  // namespace quennix::rtc::impl
