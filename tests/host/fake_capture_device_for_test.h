/*
 * Feeds scripted frames, errors and sizes to the duplicator through one FakeCaptureState, which
 * the test and the fake objects share. The factory makes a device, and the device makes
 * duplications and copiers that all point to that state. Each acquire takes one FakeFrame off the
 * queue and holds it, and the copy and metadata calls then answer from the held frame. Settings
 * are read at the time of each call, so a test can change them between captures. The state has no
 * lock.
 */
#pragma once
// A scripted capture device for the duplicator's decisions that X11 cannot produce on demand:
// screen moves, failing metadata queries, monochrome and masked pointer shapes, odd picture sizes
// and failing re-creations. Everything X11 can do is tested against a real Xvfb instead.
#include <cstring>
#include <deque>
#include <memory>

#include "platform/capture_device.h"

namespace quennix::test {

// One scripted answer to an acquire. With a status other than kOk, only status and code reach the
// caller.
struct FakeFrame {
  AcquireStatus status = AcquireStatus::kOk;
  uint32_t code = 0;
  CaptureFrameInfo info;
  std::vector<CaptureMove> moves;
  std::vector<ScreenRect> dirty;
  bool moveQueryFails = false, dirtyQueryFails = false;
  PointerShapeInfo shape;
  std::vector<uint8_t> shapeBytes;
  uint8_t pixel = 0x40;  // every byte of the picture
};

struct FakeCaptureState {
  uint32_t width = 640, height = 480;  // the output
  std::deque<FakeFrame> frames;        // empty: every wait times out
  bool duplicateFails = false;
  int duplicateCalls = 0;
  // Kept apart from width and height so that a test can tell which source a size came from.
  uint32_t screenWidth = 640, screenHeight = 480;  // what the plain copy reports
  uint8_t screenPixel = 0x20;
  int copies = 0;
};

class FakeDuplicationForTest : public ScreenDuplication {
 public:
  explicit FakeDuplicationForTest(std::shared_ptr<FakeCaptureState> s) : s_(std::move(s)) {}
  // Ignores the wait time and returns at once, so tests do not wait for timeouts. A failing entry
  // is used up like a good one; an empty queue leaves info and code untouched.
  AcquireStatus AcquireNextFrame(uint32_t, CaptureFrameInfo& info, uint32_t& code) override {
    if (s_->frames.empty()) return AcquireStatus::kTimeout;
    held_ = s_->frames.front();
    s_->frames.pop_front();
    code = held_.code;
    if (held_.status == AcquireStatus::kOk) {
      info = held_.info;
      // A zero width means the current output size; the scripted height is then replaced as well.
      if (info.imageWidth == 0) info.imageWidth = s_->width, info.imageHeight = s_->height;
      // Counts 24 bytes per move and 16 per dirty rectangle, as the queries below do: one of each
      // gives 40.
      info.totalMetadataBufferSize = uint32_t(held_.moves.size() * 24 + held_.dirty.size() * 16);
      info.pointerShapeBufferSize = uint32_t(held_.shapeBytes.size());
    }
    return held_.status;
  }
  bool CopyFrameTo(FrameImage& image) override {
    std::memset(image.data(), held_.pixel, size_t(image.stride()) * image.height());
    return true;
  }
  // The buffer is measured in entries but the result in bytes. Entries past the reported bytes
  // keep their old content, and bytes is not set on failure.
  bool GetFrameMoveRects(std::vector<CaptureMove>& buffer, uint32_t& bytes) override {
    if (held_.moveQueryFails || buffer.size() < held_.moves.size()) return false;
    std::copy(held_.moves.begin(), held_.moves.end(), buffer.begin());
    bytes = uint32_t(held_.moves.size() * 24);
    return true;
  }
  bool GetFrameDirtyRects(std::vector<ScreenRect>& buffer, uint32_t& bytes) override {
    if (held_.dirtyQueryFails || buffer.size() < held_.dirty.size()) return false;
    std::copy(held_.dirty.begin(), held_.dirty.end(), buffer.begin());
    bytes = uint32_t(held_.dirty.size() * 16);
    return true;
  }
  // The required size is set before the length check, so a caller whose buffer is too small can
  // enlarge it and ask again.
  bool GetFramePointerShape(std::vector<uint8_t>& buffer, uint32_t& required, PointerShapeInfo& info) override {
    required = uint32_t(held_.shapeBytes.size());
    if (buffer.size() < held_.shapeBytes.size()) return false;
    std::copy(held_.shapeBytes.begin(), held_.shapeBytes.end(), buffer.begin());
    info = held_.shape;
    return true;
  }
  // The held frame stays until the next acquire, so the fake does not notice a missing release.
  void ReleaseFrame() override {}

 private:
  std::shared_ptr<FakeCaptureState> s_;
  FakeFrame held_;
};

class FakeCopierForTest : public ScreenCopier {
 public:
  explicit FakeCopierForTest(std::shared_ptr<FakeCaptureState> s) : s_(std::move(s)) {}
  // Repeated copies are identical unless the test changes screenPixel, so a comparison with the
  // previous copy finds no changes.
  bool Copy(uint8_t* pixels, uint32_t w, uint32_t h, uint32_t&) override {
    ++s_->copies;
    std::memset(pixels, s_->screenPixel, size_t(w) * h * 4);
    return true;
  }

 private:
  std::shared_ptr<FakeCaptureState> s_;
};

class FakeCaptureDeviceForTest : public CaptureDevice {
 public:
  explicit FakeCaptureDeviceForTest(std::shared_ptr<FakeCaptureState> s) : s_(std::move(s)) {}
  std::string Description() const override { return "fake"; }
  bool EnumOutput(uint32_t index, CaptureOutputDesc& out) override {
    if (index > 0) return false;
    // Built from the state on each call, so a new size shows up when the output is looked up
    // again.
    out = {"fake0", {0, 0, int32_t(s_->width), int32_t(s_->height)}, true};
    return true;
  }
  std::unique_ptr<ScreenDuplication> DuplicateOutput(uint32_t, uint32_t& code) override {
    // Counted before the failure check, so failed attempts are included.
    ++s_->duplicateCalls;
    if (s_->duplicateFails) return code = 0x887a0004, nullptr;
    return std::make_unique<FakeDuplicationForTest>(s_);
  }
  void PrimaryScreenSize(uint32_t& w, uint32_t& h) override { w = s_->screenWidth, h = s_->screenHeight; }
  std::unique_ptr<ScreenCopier> CreateScreenCopier(uint32_t&) override {
    return std::make_unique<FakeCopierForTest>(s_);
  }
  bool GetCursorInfo(CursorState& out) override {
    out = {true, 11, 22};
    return true;
  }

 private:
  std::shared_ptr<FakeCaptureState> s_;
};

// The lambda keeps its own reference to the state, and devices made by later calls share the same
// script.
inline CaptureDeviceFactory FakeDeviceFactory(std::shared_ptr<FakeCaptureState> s) {
  return [s](uint32_t&) { return std::make_shared<FakeCaptureDeviceForTest>(s); };
}

}  // namespace quennix::test
