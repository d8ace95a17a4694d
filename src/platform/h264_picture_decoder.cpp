#include "platform/h264_picture_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/h264_nal_units.h"
#include "platform/h264_sps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace quennix {
namespace {

constexpr int kMaxSliceThreads = 4;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

uint32_t Macroblocks(uint32_t pixels) { return (pixels + 15) / 16; }

// The library checks its picture buffers against max_pixels with the width aligned up for its
// row alignment (at most 64 bytes).
int64_t MaxPixels(uint32_t widthMbs, uint32_t heightMbs) {
  const int64_t width = (int64_t{widthMbs} * 16 + 63) / 64 * 64;
  return std::min<int64_t>(width * heightMbs * 16, INT_MAX);
}

}  // namespace

struct H264PictureDecoder::Impl {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The library reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end of its input, so every
  // unit is copied into this buffer, whose padding stays zero.
  std::vector<uint8_t> input;
  bool damaged = false;  // a picture of the current unit came out damaged

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

H264PictureDecoder::H264PictureDecoder() = default;
H264PictureDecoder::~H264PictureDecoder() = default;

bool H264PictureDecoder::Open(int threads) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    error_ = "no H.264 decoder in libavcodec";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->context = avcodec_alloc_context3(codec);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->context || !impl->packet || !impl->frame) {
    error_ = "out of memory";
    return false;
  }
  AVCodecContext* c = impl->context;
  if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxSliceThreads);
  c->thread_count = threads;
  c->thread_type = FF_THREAD_SLICE;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A picture predicted from references the decoder never had is not shown: it comes out as
  // nothing, which the caller treats as a rejected unit.
  c->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  c->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
  if (limitWidthMbs_ != 0) c->max_pixels = MaxPixels(limitWidthMbs_, limitHeightMbs_);
  const int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) {
    error_ = AvError(rc);
    return false;
  }
  impl_ = std::move(impl);
  error_.clear();
  return true;
}

void H264PictureDecoder::LimitPictureSize(uint32_t width, uint32_t height) {
  limitWidthMbs_ = Macroblocks(width);
  limitHeightMbs_ = Macroblocks(height);
  if (impl_) impl_->context->max_pixels = limitWidthMbs_ == 0 ? INT_MAX : MaxPixels(limitWidthMbs_, limitHeightMbs_);
}

bool H264PictureDecoder::ClaimsTooLargeAPicture(const uint8_t* data, uint64_t size) const {
  if (limitWidthMbs_ == 0 || limitHeightMbs_ == 0) return false;
  bool tooLarge = false;
  ForEachH264Nal(data, size, [&](const H264NalUnit& nal) {
    if (nal.type != 7) return true;
    const std::vector<uint8_t> rbsp = H264Unescape(nal.payload, nal.size);
    const auto sps = ParseH264Sps(rbsp.data(), rbsp.size());
    tooLarge = !sps || sps->widthMbs > limitWidthMbs_ || sps->heightMbs > limitHeightMbs_;
    return !tooLarge;
  });
  return tooLarge;
}

void H264PictureDecoder::Close() { impl_.reset(); }

bool H264PictureDecoder::IsOpen() const { return impl_ != nullptr; }

H264PictureDecoder::Result H264PictureDecoder::Decode(const uint8_t* data, uint64_t size, int64_t tag,
                                                      const PictureHandler& onPicture) {
  if (!impl_ || !data || size == 0 || size > static_cast<uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return Result::kRejected;
  // Checked before the library reads the unit: it would size its tables and pictures to whatever
  // the parameter set claims.
  if (ClaimsTooLargeAPicture(data, size)) return Result::kRejected;
  Impl& d = *impl_;
  d.damaged = false;
  d.input.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(d.input.data(), data, size);
  av_packet_unref(d.packet);
  d.packet->data = d.input.data();
  d.packet->size = static_cast<int>(size);
  d.packet->pts = tag;
  int rc = avcodec_send_packet(d.context, d.packet);
  if (rc == AVERROR(EAGAIN)) {
    // Pictures still waiting inside: take them out, then offer the unit once more.
    if (!Drain(onPicture)) d.damaged = true;
    rc = avcodec_send_packet(d.context, d.packet);
    if (rc == AVERROR(EAGAIN)) return Result::kNotAccepting;
  }
  const bool drained = Drain(onPicture);
  if (rc < 0 || !drained || d.damaged) {
    // Whatever references the decoder built from a broken unit are not to be predicted from.
    avcodec_flush_buffers(d.context);
    return Result::kRejected;
  }
  return Result::kAccepted;
}

bool H264PictureDecoder::Drain(const PictureHandler& onPicture) {
  Impl& d = *impl_;
  for (;;) {
    const int rc = avcodec_receive_frame(d.context, d.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    const AVFrame& f = *d.frame;
    const bool usable = IsPlanar420(f.format) && f.width > 0 && f.height > 0 && !(f.flags & AV_FRAME_FLAG_CORRUPT) &&
                        f.decode_error_flags == 0 && f.linesize[0] > 0 && f.linesize[1] > 0 && f.linesize[2] > 0;
    if (usable) {
      Picture p;
      for (int i = 0; i < 3; ++i) {
        p.planes[i] = f.data[i];
        p.strides[i] = static_cast<uint32_t>(f.linesize[i]);
      }
      p.width = static_cast<uint32_t>(f.width);
      p.height = static_cast<uint32_t>(f.height);
      p.tag = f.pts;
      if (onPicture) onPicture(p);
    } else {
      d.damaged = true;
    }
    av_frame_unref(d.frame);
  }
}

}  // namespace quennix
