// The H.264 video layer's costs and what it saves. Prints:
// - encode ms per frame (colour conversion included) at 1920x1080 and 960x540, P-frames and IDRs,
//   with the software encoder as the host runs it;
// - colour conversion ms (same size, and 1920x1080 scaled to 960x540);
// - decode ms per unit with the viewer's decoder;
// - the motion case end to end on loopback: a 640x360 region of a 1920x1080 Xvfb desktop changing
//   at 30 frames per second for 6 s, once with the video layer (QUENNIX_SOFTWARE_VIDEO=1) and once
//   with QUENNIX_NO_VIDEO_LAYER: bytes per second on "video", host CPU per second (the host runs
//   in its own process), and the longest time the viewer's picture stood still while it played.
//   "of it H.264" is the share of fragments and their parity; the rest are cells (refinement of
//   lossy cells, which the quality ladder allows at once at the best levels).
// Targets: video bytes at most 0.2x the lossless bytes, host CPU no higher, no freeze over 200 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "motion_pattern.h"
#include "host/host_e2e_peer_process.h"
#include "host/video/bgra_pictures_for_test.h"
#include "host/video/mf_encoder.h"
#include "platform/h264_encoder_session.h"
#include "platform/i420_converter.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
#include "viewer/decode/mf_decoder.h"
// X11 last: its macros clash with everything else.
#include "platform/x_test_painter.h"
#include "motion_session.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Camera-like content: moving gradients with grain.
FrameImagePtr Picture(uint32_t w, uint32_t h, uint32_t step) {
  FrameImagePtr image = FrameImage::Create(w, h);
  uint32_t seed = step * 2654435761u;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->row(y);
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t grain = (seed >> 24) & 0x1F;
      row[x * 4 + 0] = static_cast<uint8_t>(((x + step * 5) * 3 + y) ^ grain);
      row[x * 4 + 1] = static_cast<uint8_t>((y * 2 + step * 2) ^ grain);
      row[x * 4 + 2] = static_cast<uint8_t>((x + step * 5) ^ grain);
      row[x * 4 + 3] = 255;
    }
  }
  return image;
}

void CodecFigures() {
  std::printf("%-34s %10s %10s %10s %10s\n", "size", "P enc ms", "IDR enc ms", "P dec ms", "IDR dec ms");
  for (const auto& [w, h] : {std::pair{1920u, 1080u}, std::pair{960u, 540u}}) {
    SystemH264Catalog catalog;
    MfEncoder encoder(catalog);
    if (!encoder.Initialize(w, h, 30, 8000000, 0, 0, false)) return;
    MfDecoder decoder;
    decoder.Initialize(w, h, nullptr);
    std::vector<FrameImagePtr> pictures;
    for (uint32_t i = 0; i < 8; ++i) pictures.push_back(Picture(w, h, i));
    std::vector<double> pEnc, idrEnc, pDec, idrDec;
    std::vector<EncodedVideoUnit> units;
    for (uint32_t i = 0; i < 120; ++i) {
      EncodeRequest r;
      r.forceKeyframe = i % 10 == 0;
      units.clear();
      const auto t0 = Clock::now();
      if (!encoder.EncodeFrame(pictures[i % pictures.size()], 0, units, r) || units.empty()) return;
      (r.forceKeyframe ? idrEnc : pEnc).push_back(Ms(Clock::now() - t0));
      std::vector<DecodedFrame> frames;
      const auto t1 = Clock::now();
      decoder.DecodePacket(units[0].bytes.data(), units[0].bytes.size(), i + 1, 0, w, h, frames);
      (r.forceKeyframe ? idrDec : pDec).push_back(Ms(Clock::now() - t1));
    }
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f\n", (std::to_string(w) + "x" + std::to_string(h)).c_str(),
                Median(pEnc), Median(idrEnc), Median(pDec), Median(idrDec));
  }
  for (const auto& [dw, dh] : {std::pair{1920u, 1080u}, std::pair{960u, 540u}}) {
    I420Converter conv;
    conv.Configure(1920, 1080, dw, dh);
    const FrameImagePtr picture = Picture(1920, 1080, 1);
    I420Picture out;
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
      const auto t0 = Clock::now();
      conv.Convert(picture->data(), picture->stride(), out);
      ms.push_back(Ms(Clock::now() - t0));
    }
    std::printf("colour conversion 1920x1080 -> %ux%u%s: %.2f ms\n", dw, dh, conv.Scaling() ? " (libswscale)" : "",
                Median(ms));
  }
}

struct MotionFigures {
  double bytesPerSecond = 0, h264BytesPerSecond = 0, hostCpuPerSecond = 0, longestFreezeMs = 0;
  bool ok = false;
};

MotionFigures Motion(bool videoLayer) {
  MotionFigures m;
  const test::HostPeerProcess::Env env = {{videoLayer ? "QUENNIX_SOFTWARE_VIDEO" : "QUENNIX_NO_VIDEO_LAYER", "1"}};
  bench::MotionSession session(env);
  if (!session.Started()) return m;
  test::E2eTestViewer& viewer = session.viewer();
  std::this_thread::sleep_for(2s);  // the first full picture
  auto paint = [&](int frame) {
    session.painter.PutPattern(333, 211, 640, 360, [frame](int x, int y) { return bench::MotionPixel(x, y, frame); });
  };
  int frame = 0;
  const auto warmEnd = Clock::now() + 1s;
  while (Clock::now() < warmEnd) {
    paint(frame++);
    std::this_thread::sleep_for(33ms);
  }
  const uint64_t bytes0 = viewer.VideoBytesSeen(), h2640 = viewer.H264BytesSeen();
  const double cpu0 = session.host->CpuSeconds();
  const uint64_t from = NowMicros();
  const auto start = Clock::now();
  const auto end = start + 6s;
  auto next = start;
  while (Clock::now() < end) {
    paint(frame++);
    next += 33333us;
    std::this_thread::sleep_until(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.bytesPerSecond = static_cast<double>(viewer.VideoBytesSeen() - bytes0) / seconds;
  m.h264BytesPerSecond = static_cast<double>(viewer.H264BytesSeen() - h2640) / seconds;
  m.hostCpuPerSecond = (session.host->CpuSeconds() - cpu0) / seconds;
  m.longestFreezeMs = static_cast<double>(viewer.LongestGapUs(from, NowMicros())) / 1000.0;
  m.ok = true;
  return m;
}

}  // namespace

int main() {
  CodecFigures();
  const MotionFigures video = Motion(true);
  const MotionFigures lossless = Motion(false);
  if (!video.ok || !lossless.ok) {
    std::printf("motion case: the loopback session did not start\n");
    return 1;
  }
  std::printf("%-34s %14s %14s %14s %18s\n", "motion 640x360 on 1920x1080", "bytes/s", "of it H.264", "host CPU s/s",
              "longest freeze ms");
  std::printf("%-34s %14.0f %14.0f %14.3f %18.1f\n", "video layer", video.bytesPerSecond, video.h264BytesPerSecond,
              video.hostCpuPerSecond, video.longestFreezeMs);
  std::printf("%-34s %14.0f %14.0f %14.3f %18.1f\n", "lossless (QUENNIX_NO_VIDEO_LAYER)", lossless.bytesPerSecond,
              lossless.h264BytesPerSecond, lossless.hostCpuPerSecond, lossless.longestFreezeMs);
  const double ratio = video.bytesPerSecond / std::max(1.0, lossless.bytesPerSecond);
  std::printf("bytes ratio %.3f (target <= 0.2: %s); host CPU %s the lossless path; longest freeze %.0f ms (target <= 200: %s)\n",
              ratio, ratio <= 0.2 ? "met" : "not met",
              video.hostCpuPerSecond <= lossless.hostCpuPerSecond ? "not above (met)" : "above (not met)",
              video.longestFreezeMs, video.longestFreezeMs <= 200 ? "met" : "not met");
  return 0;
}
