/*
 * Splits an Annex-B unit at its start codes and parses parameter sets and a slice header bit by
 * bit. Read removes the emulation bytes of a NAL unit, passes parameter sets to ReadSps and
 * ReadPps, and returns what ReadSlice makes of the first slice. ReadSlice takes field widths and
 * presence from sps_ and pps_, so both must be stored first, in this call or an earlier one. The
 * fields have no offsets, so unwanted ones are still read, in order, to reach the next.
 */
#include "platform/h264_reference_info.h"

#include <vector>

namespace quennix {
namespace {

// Exp-Golomb bit reader over an RBSP; reading past the end sets failed and yields zeros.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  uint32_t Bit() {
    if (pos_ >= bits_) {
      failed = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return b;
  }
  uint32_t Bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  // Counts zeros up to the first 1 bit, then reads that many bits more: 00101 has two zeros, so 3
  // + binary 01 = 4. More than 31 zeros is refused, which keeps the shift inside 32 bits.
  uint32_t Ue() {
    uint32_t zeros = 0;
    while (Bit() == 0 && !failed) {
      if (++zeros > 31) {
        failed = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
  }
  // Odd codes are positive, even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t v = Ue();
    return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
  }
  bool failed = false;

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

// The payload of a NAL unit without its emulation-prevention bytes.
std::vector<uint8_t> Unescape(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // 00 00 03 becomes 00 00: i += 2 and the loop's own step together pass the 03.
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

void SkipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // The length of a list depends on its values: once next is 0, no further delta is coded. A
    // first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the rest takes no bits.
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::optional<H264ReferenceInfo> H264ReferenceReader::Read(const uint8_t* data, size_t size) {
  // Walk the start codes; each NAL runs to the next one.
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t j = from; j + 2 < size; ++j) {
      if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) return j;
    }
    return size;
  };
  i = nextStart(0);
  while (i < size) {
    const size_t begin = i + 3;
    size_t end = nextStart(begin);
    // Keeps the untrimmed end, so the walk resumes exactly at the next start code.
    const size_t next = end;
    while (end > begin && data[end - 1] == 0) --end;  // trailing zeros belong to the next start code
    if (end > begin) {
      const uint32_t type = data[begin] & 0x1F;
      const uint32_t refIdc = (data[begin] >> 5) & 3;
      const std::vector<uint8_t> rbsp = Unescape(data + begin + 1, end - begin - 1);
      if (type == 7) ReadSps(rbsp.data(), rbsp.size());
      if (type == 8) ReadPps(rbsp.data(), rbsp.size());
      if (type == 1 || type == 5) return ReadSlice(rbsp.data(), rbsp.size(), type, refIdc);
    }
    i = next;
  }
  return std::nullopt;
}

void H264ReferenceReader::ReadSps(const uint8_t* rbsp, size_t size) {
  BitReader r(rbsp, size);
  Sps s;
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  // These profiles insert chroma format, bit depths and scaling lists here; without this block
  // each later field would be read from the wrong bits.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128) {
    const uint32_t chroma = r.Ue();
    if (chroma == 3) r.Bit();
    r.Ue();
    r.Ue();
    r.Bit();
    if (r.Bit()) {
      for (int k = 0; k < (chroma == 3 ? 12 : 8); ++k) {
        if (r.Bit()) SkipScalingList(r, k < 6 ? 16 : 64);
      }
    }
  }
  s.log2MaxFrameNum = r.Ue() + 4;
  s.pocType = r.Ue();
  if (s.pocType == 0) {
    s.log2MaxPocLsb = r.Ue() + 4;
  } else if (s.pocType == 1) {
    s.deltaPicOrderAlwaysZero = r.Bit() != 0;
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    // The failed test ends the loop early when a broken stream gives a huge cycle.
    for (uint32_t k = 0; k < cycle && !r.failed; ++k) r.Se();
  }
  r.Ue();  // max_num_ref_frames
  r.Bit();
  r.Ue();
  r.Ue();
  s.frameMbsOnly = r.Bit() != 0;
  s.valid = !r.failed && s.log2MaxFrameNum <= 16 && s.log2MaxPocLsb <= 16;
  // A set that failed to parse leaves the stored one in force.
  if (s.valid) sps_ = s;
}

void H264ReferenceReader::ReadPps(const uint8_t* rbsp, size_t size) {
  BitReader r(rbsp, size);
  Pps p;
  r.Ue();  // pic_parameter_set_id
  r.Ue();  // seq_parameter_set_id
  r.Bit();  // entropy_coding_mode_flag
  p.bottomFieldPicOrder = r.Bit() != 0;
  if (r.Ue() > 0) return;  // slice groups: not written by our encoders
  p.numRefIdxL0 = r.Ue() + 1;
  r.Ue();
  p.weightedPred = r.Bit() != 0;
  r.Bits(2);
  r.Se();
  r.Se();
  r.Se();
  r.Bit();
  r.Bit();
  p.redundantPicCnt = r.Bit() != 0;
  p.valid = !r.failed;
  if (p.valid) pps_ = p;
}

std::optional<H264ReferenceInfo> H264ReferenceReader::ReadSlice(const uint8_t* rbsp, size_t size, uint32_t nalType,
                                                                uint32_t refIdc) {
  if (!sps_.valid || !pps_.valid) return std::nullopt;
  BitReader r(rbsp, size);
  H264ReferenceInfo info;
  info.idr = nalType == 5;
  r.Ue();  // first_mb_in_slice
  const uint32_t sliceType = r.Ue() % 5;
  r.Ue();  // pic_parameter_set_id
  info.frameNum = r.Bits(sps_.log2MaxFrameNum);
  bool field = false;
  if (!sps_.frameMbsOnly && r.Bit()) {
    field = true;
    r.Bit();
  }
  if (info.idr) idrPicId_ = r.Ue();
  info.idrPicId = idrPicId_;
  if (sps_.pocType == 0) {
    r.Bits(sps_.log2MaxPocLsb);
    if (pps_.bottomFieldPicOrder && !field) r.Se();
  } else if (sps_.pocType == 1 && !sps_.deltaPicOrderAlwaysZero) {
    r.Se();
    if (pps_.bottomFieldPicOrder && !field) r.Se();
  }
  if (pps_.redundantPicCnt) r.Ue();
  const bool p = sliceType == 0 || sliceType == 3;  // P or SP
  const bool b = sliceType == 1;
  if (b) r.Bit();  // direct_spatial_mv_pred_flag
  if (p || b) {
    if (r.Bit()) {
      r.Ue();
      if (b) r.Ue();
    }
    // ref_pic_list_modification for list 0
    if (r.Bit()) {
      for (int guard = 0; guard < 33; ++guard) {
        const uint32_t idc = r.Ue();
        if (idc == 3 || r.failed) break;
        const uint32_t value = r.Ue();
        // Operation 2 names a long-term picture: value 3 sets bit 3, giving 0x0008. Values above
        // 15 have no bit in the 16-bit mask and are left out.
        if (idc == 2 && value < 16) info.referencedSlots |= static_cast<uint16_t>(1u << value);
      }
    }
    if (b) return std::nullopt;  // our encoders write no B slices
  }
  if ((pps_.weightedPred && p)) return std::nullopt;  // not written by our encoders
  if (refIdc != 0) {
    if (info.idr) {
      r.Bit();  // no_output_of_prior_pics_flag
      if (r.Bit()) info.markedSlot = 0;  // long_term_reference_flag: the IDR is long-term index 0
    } else if (r.Bit()) {  // adaptive_ref_pic_marking_mode_flag
      for (int guard = 0; guard < 66; ++guard) {
        const uint32_t op = r.Ue();
        if (op == 0 || r.failed) break;
        if (op == 1 || op == 3) r.Ue();
        if (op == 2) r.Ue();
        // Operation 3 gives its index to an earlier picture, so the index is read but not kept;
        // operation 6 gives it to the current picture.
        if (op == 3 || op == 6) {
          const uint32_t idx = r.Ue();
          if (op == 6) info.markedSlot = static_cast<int32_t>(idx);
        }
        if (op == 4) r.Ue();
      }
    }
  }
  // Reads past the end yield zeros that look like real values, so the result counts only when none
  // occurred.
  if (r.failed) return std::nullopt;
  return info;
}

}  // namespace quennix
