/*
 * Wraps an OpenH264 encoder as a session that turns I420 pictures into encoded units and reports
 * their long-term references. Settings made before streaming are stored and reach the encoder in
 * BeginStreaming, which needs SetOutputType and then SetInputType first; during streaming some go
 * straight to the encoder and others are refused. Encode hands each unit to NoteReferences, which
 * records the frame numbers RequestRecovery needs later. The catalog at the end offers the session
 * as a software candidate and creates it only on activation.
 */
#include "platform/openh264_encoder_session.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <thread>

namespace quennix {
namespace {

constexpr int kThreads = 4;
constexpr uint32_t kSlicedFromPixels = 640 * 360;  // smaller pictures gain nothing from slices

// Keeps the low 16 bits of an OpenH264 error inside a failure code: 4 becomes 0x80040004 and -1
// becomes 0x8004FFFF.
uint32_t Code(int rv) { return rv == 0 ? H264Result::kOk : 0x80040000u | (static_cast<uint32_t>(rv) & 0xFFFF); }

}  // namespace

OpenH264EncoderSession::OpenH264EncoderSession() {
  // A failed creation leaves encoder_ null, which SetValue, SetOutputType and BeginStreaming
  // answer with kFail.
  if (WelsCreateSVCEncoder(&encoder_) != 0) encoder_ = nullptr;
  if (encoder_) {
    int quiet = WELS_LOG_QUIET;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  }
}

OpenH264EncoderSession::~OpenH264EncoderSession() { Shutdown(); }

// Maps linearly with integer division: 1 gives 51, 40 gives 51 - 13 = 38, 80 gives 24 and 100
// gives 18.
int OpenH264EncoderSession::QpForQuality(uint32_t quality) {
  const int q = static_cast<int>(std::clamp<uint32_t>(quality, 1, 100));
  // The video layer adapts quality within 1..80 and refines to lossless later, so its best
  // quality (80) needs no finer quantiser than 24.
  return std::max(12, 51 - (q - 1) * 27 / 79);
}

bool OpenH264EncoderSession::IsSupported(H264Property property) const {
  switch (property) {
    case H264Property::kLtrBufferControl:
    case H264Property::kMinQp:
    case H264Property::kQuality:
      return true;
    default:
      return encoder_ != nullptr;
  }
}

uint32_t OpenH264EncoderSession::SetValue(H264Property property, uint32_t value) {
  if (!encoder_) return H264Result::kFail;
  switch (property) {
    case H264Property::kLowLatency:
    case H264Property::kRealTime:
    case H264Property::kBufferSize:  // no look-ahead and no VBV setting to change
    case H264Property::kMarkLtrFrame:  // the encoder picks when and where it marks
      return H264Result::kOk;
    case H264Property::kBPictureCount:
      return value == 0 ? H264Result::kOk : H264Result::kInvalidArgument;
    case H264Property::kGopSize:
      if (streaming_) return H264Result::kNotAccepting;
      // Both 0xFFFFFFFF and 0 end up as intra period 0, with which OpenH264 inserts no periodic
      // key frames.
      gop_ = value == 0xFFFFFFFFu ? 0 : value;
      return H264Result::kOk;
    case H264Property::kRateControlMode: {
      // 3 selects quality mode, 0 and 1 bitrate mode; 2 and anything above 3 become -2, a marker
      // outside OpenH264's own modes, which include -1.
      const int mode = value == 3 ? RC_QUALITY_MODE : (value <= 1 ? RC_BITRATE_MODE : -2);
      if (mode == -2) return H264Result::kNotImplemented;  // no unconstrained VBR
      // The mode is fixed once streaming, so repeating the current one succeeds and a change is
      // refused.
      if (streaming_) return mode == rcMode_ ? H264Result::kOk : H264Result::kNotAccepting;
      rcMode_ = mode;
      return H264Result::kOk;
    }
    case H264Property::kLtrBufferControl:
      if (streaming_) return H264Result::kNotAccepting;
      // Only the low 16 bits count, and only as on or off; the number of slots is set in
      // BeginStreaming.
      ltr_ = (value & 0xFFFF) > 0;
      return H264Result::kOk;
    case H264Property::kQuality:
      quality_ = std::clamp<uint32_t>(value, 1, 100);
      // Before streaming there is no initialised encoder to adjust, so the value waits for
      // BeginStreaming.
      return streaming_ ? ApplyQpBounds() : H264Result::kOk;
    case H264Property::kMinQp:
      minQp_ = std::min<uint32_t>(value, 51);
      return streaming_ ? ApplyQpBounds() : H264Result::kOk;
    case H264Property::kMeanBitRate:
    case H264Property::kMaxBitRate: {
      // The encoder takes bitrates as int, hence the upper limit.
      if (value == 0 || value > 0x7FFFFFFFu) return H264Result::kInvalidArgument;
      (property == H264Property::kMeanBitRate ? meanBitrate_ : maxBitrate_) = value;
      if (!streaming_) return H264Result::kOk;
      SBitrateInfo info{};
      info.iLayer = SPATIAL_LAYER_ALL;
      info.iBitrate = static_cast<int>(value);
      return Code(encoder_->SetOption(
          property == H264Property::kMeanBitRate ? ENCODER_OPTION_BITRATE : ENCODER_OPTION_MAX_BITRATE, &info));
    }
    case H264Property::kForceKeyFrame:
      if (!streaming_) return H264Result::kNotAccepting;
      return value ? Code(encoder_->ForceIntraFrame(true)) : H264Result::kOk;
    case H264Property::kUseLtrFrame:
      if (!streaming_ || !ltr_) return H264Result::kNotAccepting;
      // The low 16 bits are a slot mask. kOk is returned even if RequestRecovery finds no frame
      // recorded for those slots.
      RequestRecovery(static_cast<uint16_t>(value & 0xFFFF));
      return H264Result::kOk;
  }
  return H264Result::kNotImplemented;
}

uint32_t OpenH264EncoderSession::SetOutputType(const H264StreamType& type) {
  if (!encoder_ || streaming_) return H264Result::kFail;
  if (type.profile != 66 && type.profile != 77 && type.profile != 100) return H264Result::kInvalidMediaType;
  // I420 chroma has half the width and height, so odd sizes are refused.
  if (type.width < 16 || type.height < 16 || (type.width & 1) || (type.height & 1) || type.width > 4096 ||
      type.height > 4096 || type.fps == 0) {
    return H264Result::kInvalidMediaType;
  }
  output_ = type;
  haveOutput_ = true;
  return H264Result::kOk;
}

uint32_t OpenH264EncoderSession::SetInputType(const H264StreamType& type) {
  // Needs the output type first, and the same size, since nothing here scales.
  if (!haveOutput_ || type.width != output_.width || type.height != output_.height) return H264Result::kInvalidMediaType;
  input_ = type;
  haveInput_ = true;
  return H264Result::kOk;
}

uint32_t OpenH264EncoderSession::BeginStreaming() {
  if (!encoder_ || !haveInput_) return H264Result::kFail;
  // A repeated call must not initialise again or append the parameter sets twice.
  if (streaming_) return H264Result::kOk;
  SEncParamExt p;
  encoder_->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = static_cast<int>(output_.width);
  p.iPicHeight = static_cast<int>(output_.height);
  // A bitrate set through kMeanBitRate wins; the stream type's own is the fallback, with a floor
  // of 100000.
  const uint32_t bitrate = meanBitrate_ ? meanBitrate_ : std::max<uint32_t>(output_.bitrate, 100000);
  p.iTargetBitrate = static_cast<int>(std::min<uint32_t>(bitrate, 0x7FFFFFFF));
  p.iMaxBitrate = maxBitrate_ ? static_cast<int>(maxBitrate_) : UNSPECIFIED_BIT_RATE;
  p.iRCMode = static_cast<RC_MODES>(rcMode_);
  p.fMaxFrameRate = static_cast<float>(std::min<uint32_t>(output_.fps, 60));
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = gop_;
  p.iNumRefFrame = ltr_ ? 4 : 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableFrameSkip = false;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = false;
  p.bEnableAdaptiveQuant = false;
  p.bEnableSceneChangeDetect = false;  // key frames only when asked for
  p.bEnableLongTermReference = ltr_;
  // The loop in RequestRecovery, and the range check and 0x3 mask in NoteReferences, rely on there
  // being two slots.
  p.iLTRRefNum = ltr_ ? 2 : 0;
  p.iLtrMarkPeriod = 30;
  // Baseline (66) does not allow CABAC; the other two accepted profiles use it.
  p.iEntropyCodingModeFlag = output_.profile == 66 ? 0 : 1;
  const bool sliced = output_.width * output_.height >= kSlicedFromPixels;
  // hardware_concurrency may return 0, which counts as one thread. 1280 x 720 on eight cores gets
  // four threads and, below, four slices; 320 x 180 gets one of each.
  p.iMultipleThreadIdc = static_cast<unsigned short>(
      sliced ? std::min<unsigned>(kThreads, std::max(1u, std::thread::hardware_concurrency())) : 1);
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.uiProfileIdc = static_cast<EProfileIdc>(output_.profile);
  layer.sSliceArgument.uiSliceMode = sliced ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = sliced ? static_cast<unsigned>(p.iMultipleThreadIdc) : 1;
  const int rv = encoder_->InitializeExt(&p);
  if (rv != 0) return Code(rv);
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // Set only after initialisation succeeded, because Shutdown uses it to decide whether to
  // uninitialise.
  streaming_ = true;
  SFrameBSInfo info{};
  if (encoder_->EncodeParameterSets(&info) == 0) {
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& li = info.sLayerInfo[l];
      size_t size = 0;
      for (int n = 0; n < li.iNalCount; ++n) size += static_cast<size_t>(li.pNalLengthInByte[n]);
      sequenceHeader_.insert(sequenceHeader_.end(), li.pBsBuf, li.pBsBuf + size);
    }
    // The reader gets the parameter sets before any picture, because they define the width of
    // slice header fields such as frame_num.
    reader_.Read(sequenceHeader_.data(), sequenceHeader_.size());
  }
  if (quality_ != 0 || minQp_ != 0) ApplyQpBounds();
  return H264Result::kOk;
}

// The quantiser window: around the quality's QP in quality mode, from the minimum QP otherwise.
uint32_t OpenH264EncoderSession::ApplyQpBounds() {
  int lo = static_cast<int>(minQp_), hi = 51;
  if (rcMode_ == RC_QUALITY_MODE && quality_ != 0) {
    const int qp = QpForQuality(quality_);
    // Quality 80 gives QP 24 and the window 20..28; a minimum QP of 30 turns that into 30..30, as
    // hi is kept from falling below lo.
    lo = std::max(lo, std::max(12, qp - 4));
    hi = std::min(51, std::max(lo, qp + 4));
  }
  if (lo == appliedMinQp_ && hi == appliedMaxQp_) return H264Result::kOk;
  SEncParamExt p;
  // Starts from the encoder's current parameters, so that only the QP limits change.
  int rv = encoder_->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p);
  if (rv != 0) return Code(rv);
  p.iMinQp = lo;
  p.iMaxQp = hi;
  rv = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p);
  // Recorded only on success, so after a failure the next call tries again.
  if (rv == 0) appliedMinQp_ = lo, appliedMaxQp_ = hi;
  return Code(rv);
}

void OpenH264EncoderSession::RequestRecovery(uint16_t slots) {
  for (int s = 0; s < 2; ++s) {
    // Only the first usable slot is requested: mask 0x3 takes slot 0 if a frame is recorded there,
    // else slot 1. A negative entry means no mark since the last key frame.
    if (!(slots & (1u << s)) || slotFrameNum_[static_cast<size_t>(s)] < 0) continue;
    SLTRRecoverRequest request{};
    request.uiFeedbackType = LTR_RECOVERY_REQUEST;
    request.uiIDRPicId = idrPicId_;
    request.iLastCorrectFrameNum = static_cast<int>(slotFrameNum_[static_cast<size_t>(s)]);
    request.iCurrentFrameNum = static_cast<int>(lastFrameNum_);
    request.iLayerId = 0;
    encoder_->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &request);
    return;
  }
}

uint32_t OpenH264EncoderSession::Encode(const I420Picture& picture, int64_t timeUs, std::vector<H264EncodedUnit>& out) {
  if (!streaming_) return H264Result::kNotAccepting;
  if (picture.width != input_.width || picture.height != input_.height) return H264Result::kInvalidArgument;
  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = static_cast<int>(picture.width);
  src.iPicHeight = static_cast<int>(picture.height);
  // The planes must be tightly packed: a picture 640 wide has 640 luma and 320 chroma bytes per
  // row.
  src.iStride[0] = static_cast<int>(picture.width);
  src.iStride[1] = src.iStride[2] = static_cast<int>(picture.width / 2);
  src.pData[0] = const_cast<uint8_t*>(picture.y.data());
  src.pData[1] = const_cast<uint8_t*>(picture.u.data());
  src.pData[2] = const_cast<uint8_t*>(picture.v.data());
  // OpenH264 timestamps are in milliseconds.
  src.uiTimeStamp = timeUs / 1000;
  SFrameBSInfo info{};
  const int rv = encoder_->EncodeFrame(&src, &info);
  if (rv != 0) return Code(rv);
  // A skipped picture is a success that adds nothing to out, so callers cannot count on one unit
  // per call.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return H264Result::kOk;
  H264EncodedUnit unit;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& li = info.sLayerInfo[l];
    size_t size = 0;
    // A layer's NAL units lie back to back in pBsBuf, so their lengths add up to the bytes to
    // copy. The buffer belongs to the encoder, hence the copy.
    for (int n = 0; n < li.iNalCount; ++n) size += static_cast<size_t>(li.pNalLengthInByte[n]);
    unit.bytes.insert(unit.bytes.end(), li.pBsBuf, li.pBsBuf + size);
  }
  if (unit.bytes.empty()) return H264Result::kOk;
  unit.keyframe = info.eFrameType == videoFrameTypeIDR;
  NoteReferences(unit);
  out.push_back(std::move(unit));
  return H264Result::kOk;
}

// Reads the picture's long-term references from its own slice header, and confirms a new mark
// at once so that the encoder goes on marking (the video layer tracks what the viewer holds).
void OpenH264EncoderSession::NoteReferences(H264EncodedUnit& unit) {
  const auto ref = reader_.Read(unit.bytes.data(), unit.bytes.size());
  if (!ref) return;
  lastFrameNum_ = ref->frameNum;
  idrPicId_ = ref->idrPicId;
  // A key frame invalidates earlier references, so the slots are cleared before its own mark, if
  // it has one, is recorded.
  if (ref->idr) slotFrameNum_ = {-1, -1};
  if (!ltr_) return;
  uint16_t slot = 0xFFFF;
  if (ref->markedSlot >= 0 && ref->markedSlot < 2) {
    slot = static_cast<uint16_t>(ref->markedSlot);
    slotFrameNum_[slot] = ref->frameNum;
    SLTRMarkingFeedback feedback{};
    feedback.uiFeedbackType = LTR_MARKING_SUCCESS;
    feedback.uiIDRPicId = ref->idrPicId;
    feedback.iLTRFrameNum = static_cast<int>(ref->frameNum);
    feedback.iLayerId = 0;
    encoder_->SetOption(ENCODER_LTR_MARKING_FEEDBACK, &feedback);
  }
  unit.ltrInfoValid = true;
  // Referenced slots go in the upper half, the marked slot or 0xFFFF in the lower: referencing
  // slot 0 while marking slot 1 gives 0x00010001, referencing slot 1 without a mark 0x0002FFFF.
  unit.ltrInfo = static_cast<uint32_t>(ref->referencedSlots & 0x3) << 16 | slot;
}

void OpenH264EncoderSession::Shutdown() {
  // The destructor calls this too, so a second run has to end here.
  if (!encoder_) return;
  if (streaming_) encoder_->Uninitialize();
  streaming_ = false;
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
}

std::vector<H264EncoderCandidate> SystemH264Catalog::Find(uint32_t flags, bool) {
  std::vector<H264EncoderCandidate> found;
  if (flags & H264SearchFlags::kHardware) return found;  // no VA-API encoder here
  H264EncoderCandidate openh264;
  openh264.friendlyName = OpenH264EncoderSession::kFriendlyName;
  openh264.activate = [](uint32_t& result) -> std::unique_ptr<H264EncoderSession> {
    auto session = std::make_unique<OpenH264EncoderSession>();
    // kLowLatency works as the probe because its answer depends on encoder_; kQuality, kMinQp and
    // kLtrBufferControl report true even without one.
    if (!session->IsSupported(H264Property::kLowLatency)) {
      result = H264Result::kFail;
      return nullptr;
    }
    result = H264Result::kOk;
    return session;
  };
  found.push_back(std::move(openh264));
  return found;
}

}  // namespace quennix
