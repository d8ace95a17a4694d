#pragma once
// The NAL units of an H.264 Annex-B access unit: each runs from its start code to the next one
// (trailing zero bytes belong to the next start code); bytes before the first start code are not
// a NAL unit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quennix {

struct H264NalUnit {
  uint32_t type = 0;    // nal_unit_type
  uint32_t refIdc = 0;  // nal_ref_idc
  const uint8_t* payload = nullptr;  // after the one-byte NAL header, still escaped
  size_t size = 0;
};

// Calls visit for each NAL unit in order until it returns false.
void ForEachH264Nal(const uint8_t* data, size_t size, const std::function<bool(const H264NalUnit&)>& visit);

// The payload of a NAL unit without its emulation-prevention bytes.
std::vector<uint8_t> H264Unescape(const uint8_t* p, size_t n);

}  // namespace quennix
