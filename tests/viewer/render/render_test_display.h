#pragma once
// One Xvfb display and one QGuiApplication on it for the renderer tests of a process, made on first
// use and ended (application first, then the X server) when the tests end; a window of the test's
// own with a renderer on it; and the picture read back from that window through Xlib, as a user's
// screen shows it. Include after gtest and Qt: Xlib's macros come last.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/gl_driver_pin.h"
#include "support/xvfb_display.h"
#include "viewer/render/d3d11_renderer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quennix::test {

class QtTestDisplay {
 public:
  static QtTestDisplay& Get() {
    static QtTestDisplay* display = new QtTestDisplay;
    instance_ = display;
    return *display;
  }
  static void End() {
    if (instance_ == nullptr) return;
    KeepGlDriverLoaded();  // the tests' own contexts loaded it too
    // Share groups of the tests' contexts are deleted later; run that before the application goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete instance_->app_;
    if (instance_->x_) XCloseDisplay(instance_->x_);
    instance_->xvfb_.reset();
  }

  bool ok() const { return xvfb_ && xvfb_->ok() && QGuiApplication::instance() != nullptr && x_ != nullptr; }
  Display* x() const { return x_; }

 private:
  QtTestDisplay() : xvfb_(std::make_unique<XvfbDisplay>(1024, 768)) {
    if (!xvfb_->ok()) return;
    ::setenv("DISPLAY", xvfb_->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (QGuiApplication::instance() == nullptr) app_ = new QGuiApplication(argc_, argv_);
    x_ = XOpenDisplay(xvfb_->name().c_str());
  }

  static inline QtTestDisplay* instance_ = nullptr;
  std::unique_ptr<XvfbDisplay> xvfb_;
  int argc_ = 1;
  char name_[16] = "render_tests";
  char* argv_[2] = {name_, nullptr};
  QGuiApplication* app_ = nullptr;
  Display* x_ = nullptr;
};

class QtTestDisplayEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { QtTestDisplay::End(); }
};
inline ::testing::Environment* const kQtTestDisplayEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestDisplayEnvironment);

// A BGRA picture, rows of width x 4 bytes.
struct RenderPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* At(int x, int y) const { return bgra.data() + (size_t(y) * width + x) * 4; }
};

inline RenderPicture MakePicture(int width, int height, const std::function<uint32_t(int x, int y)>& rgb) {
  RenderPicture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = rgb(x, y);
      uint8_t* px = p.bgra.data() + (size_t(y) * width + x) * 4;
      px[0] = c & 0xFF;
      px[1] = (c >> 8) & 0xFF;
      px[2] = (c >> 16) & 0xFF;
      px[3] = 0xFF;
    }
  }
  return p;
}

inline RenderPicture NoisePicture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  return MakePicture(width, height, [&](int, int) { return random() & 0xFFFFFF; });
}

// The largest difference of any colour channel; pictures of different sizes differ by 255.
inline int MaxDifference(const RenderPicture& a, const RenderPicture& b) {
  if (a.width != b.width || a.height != b.height) return 255;
  int worst = 0;
  for (size_t i = 0; i < a.bgra.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.bgra[i + c]) - int(b.bgra[i + c])));
  return worst;
}

// A window of the test's own, shown at the top left, with an initialised renderer drawing into it.
class RendererWindow {
 public:
  ~RendererWindow() { StopRenderer(); }

  void StartRenderer(int width, int height) {
    ASSERT_TRUE(QtTestDisplay::Get().ok());
    window_ = std::make_unique<QWindow>();
    window_->setFlags(Qt::FramelessWindowHint);
    window_->setGeometry(0, 0, width, height);
    width_ = width;
    height_ = height;
    renderer_.SetPresentCallback([this](uint64_t) { presents_.fetch_add(1); });
    ASSERT_TRUE(renderer_.Initialize(window_.get(), width, height));
    window_->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window_->isExposed() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(window_->isExposed());
  }

  void StopRenderer() {
    renderer_.Shutdown();
    window_.reset();
  }

  RenderPicture ReadWindow() const {
    RenderPicture p{width_, height_, std::vector<uint8_t>(size_t(width_) * height_ * 4)};
    Display* x = QtTestDisplay::Get().x();
    XImage* image = XGetImage(x, static_cast<::Window>(window_->winId()), 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (image == nullptr) return RenderPicture{};
    for (int y = 0; y < height_; ++y) {
      for (int col = 0; col < width_; ++col) {
        const unsigned long v = XGetPixel(image, col, y);
        uint8_t* px = p.bgra.data() + (size_t(y) * width_ + col) * 4;
        px[0] = v & 0xFF;
        px[1] = (v >> 8) & 0xFF;
        px[2] = (v >> 16) & 0xFF;
        px[3] = 0xFF;
      }
    }
    XDestroyImage(image);
    return p;
  }

  // Reads the window until ready holds (true) or the bound passes (false); last keeps the final read.
  bool WaitForWindow(const std::function<bool(const RenderPicture&)>& ready, RenderPicture* last = nullptr,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      RenderPicture p = ReadWindow();
      const bool done = ready(p);
      if (last) *last = p;
      if (done) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool WaitForPresents(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (presents_.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Resizes the window as a user drags it and tells the renderer, as the remote-session window does.
  void ResizeWindow(int width, int height) {
    window_->resize(width, height);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window_->size() != QSize(width, height) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(QSize(width, height), window_->size());
    XSync(QtTestDisplay::Get().x(), False);
    width_ = width;
    height_ = height;
    renderer_.Resize(width, height);
  }

  // The whole picture as one frame: every row as a cell, then the present request.
  void ShowCanvas(const RenderPicture& p) {
    ASSERT_TRUE(renderer_.UpdateDesktopRect(p.bgra.data(), 0, 0, p.width, p.height, p.width, p.height, false));
    ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, p.width, p.height, true));
  }

  D3D11Renderer renderer_;
  std::unique_ptr<QWindow> window_;
  int width_ = 0, height_ = 0;
  std::atomic<int> presents_{0};
};

class RendererWindowTest : public ::testing::Test, public RendererWindow {
 protected:
  void TearDown() override { StopRenderer(); }
};

}  // namespace quennix::test
