/*
 * Walks one access unit up to its first slice, storing parameter sets on the way, and reads that
 * slice's header for its long-term-reference commands. Header fields carry no markers: the stored
 * SPS and PPS decide which are present and how wide some are, so every field before the wanted
 * ones must be consumed in order. One reader therefore has to be given a stream's units in stream
 * order.
 */
#include "platform/h264_reference_info.h"

#include <vector>

#include "platform/h264_bit_reader.h"
#include "platform/h264_nal_units.h"

namespace quennix {

std::optional<H264ReferenceInfo> H264ReferenceReader::Read(const uint8_t* data, size_t size) {
  std::optional<H264ReferenceInfo> info;
  ForEachH264Nal(data, size, [&](const H264NalUnit& nal) {
    const std::vector<uint8_t> rbsp = H264Unescape(nal.payload, nal.size);
    if (nal.type == 7) {
      // An SPS that cannot be parsed leaves the earlier one in force.
      if (const auto sps = ParseH264Sps(rbsp.data(), rbsp.size())) sps_ = *sps;
    }
    if (nal.type == 8) ReadPps(rbsp.data(), rbsp.size());
    if (nal.type != 1 && nal.type != 5) return true;
    info = ReadSlice(rbsp.data(), rbsp.size(), nal.type, nal.refIdc);
    return false;
  });
  return info;
}

void H264ReferenceReader::ReadPps(const uint8_t* rbsp, size_t size) {
  H264BitReader r(rbsp, size);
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
  if (!sps_ || !pps_.valid) return std::nullopt;
  H264BitReader r(rbsp, size);
  H264ReferenceInfo info;
  info.idr = nalType == 5;
  r.Ue();  // first_mb_in_slice
  const uint32_t sliceType = r.Ue() % 5;
  r.Ue();  // pic_parameter_set_id
  info.frameNum = r.Bits(sps_->log2MaxFrameNum);
  bool field = false;
  if (!sps_->frameMbsOnly && r.Bit()) {
    field = true;
    r.Bit();
  }
  // Kept in the reader, so later non-IDR pictures report the id of the IDR they follow.
  if (info.idr) idrPicId_ = r.Ue();
  info.idrPicId = idrPicId_;
  if (sps_->pocType == 0) {
    r.Bits(sps_->log2MaxPocLsb);
    if (pps_.bottomFieldPicOrder && !field) r.Se();
  } else if (sps_->pocType == 1 && !sps_->deltaPicOrderAlwaysZero) {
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
        // Only idc 2 names a long-term picture: value 2 sets bit 2, giving 0x4. The bound keeps
        // the shift within the 16-bit mask.
        if (idc == 2 && value < 16) info.referencedSlots |= static_cast<uint16_t>(1u << value);
      }
    }
    if (b) return std::nullopt;  // our encoders write no B slices
  }
  // The weight table would come next, and without parsing it the marking commands behind it cannot
  // be found.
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
        // Operation 3 carries two values, the one read above and this index, but it gives the slot
        // to an earlier picture; only 6 names the current one.
        if (op == 3 || op == 6) {
          const uint32_t idx = r.Ue();
          if (op == 6) info.markedSlot = static_cast<int32_t>(idx);
        }
        if (op == 4) r.Ue();
      }
    }
  }
  if (r.failed) return std::nullopt;
  return info;
}

}  // namespace quennix
