/*
 * Splits a buffer at its three-byte start codes and strips the escapes from a payload. The visitor
 * gets pointers into the caller's buffer, while H264Unescape returns a copy.
 */
#include "platform/h264_nal_units.h"

namespace quennix {
namespace {

size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t j = from; j + 2 < size; ++j) {
    if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) return j;
  }
  return size;
}

}  // namespace

void ForEachH264Nal(const uint8_t* data, size_t size, const std::function<bool(const H264NalUnit&)>& visit) {
  size_t i = NextStartCode(data, size, 0);
  while (i < size) {
    const size_t begin = i + 3;
    const size_t next = NextStartCode(data, size, begin);
    // A four-byte start code 00 00 00 01 is found at its second zero, so its first one is trimmed
    // here.
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) {
      H264NalUnit nal;
      nal.type = data[begin] & 0x1F;
      nal.refIdc = (data[begin] >> 5) & 3;
      nal.payload = data + begin + 1;
      nal.size = end - begin - 1;
      if (!visit(nal)) return;
    }
    i = next;
  }
}

std::vector<uint8_t> H264Unescape(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // 00 00 03 01 becomes 00 00 01; the search for zeros starts afresh after the 3.
    if (i + 2 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 2;
      continue;
    }
    out.push_back(p[i]);
  }
  return out;
}

}  // namespace quennix
