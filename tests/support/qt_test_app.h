#pragma once
// One Qt application per test process, on an Xvfb display of its own (started on first use and
// ended with the process), plus waits that keep the event loop running. Header-only: only tests
// that link Qt include it.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/gl_driver_pin.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {

class QtTestApp {
 public:
  // The display's size is the first caller's.
  static QtTestApp& Get(int width = 1280, int height = 800) {
    // Ended by the test run's own tear-down, while Qt's process-wide objects still exist (a static
    // destructor would run after some of them are gone).
    static QtTestApp* app = [width, height] {
      auto* created = new QtTestApp(width, height);
      ::testing::AddGlobalTestEnvironment(new Ender(created));
      return created;
    }();
    return *app;
  }
  bool ok() const { return xvfb_ && xvfb_->ok() && app_ != nullptr; }
  const std::string& display() const { return xvfb_->name(); }

  // Runs a desktop tool on this display with the event loop kept running meanwhile.
  XToolResult Tool(const std::vector<std::string>& args) const {
    return RunXTool(display(), args, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 2); });
  }

 private:
  struct Ender : ::testing::Environment {
    explicit Ender(QtTestApp* app) : app_(app) {}
    void TearDown() override {
      KeepGlDriverLoaded();  // Qt's GL integration loaded it; unloaded, its memory reads as a leak
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      app_->app_.reset();
      app_->xvfb_.reset();
    }
    QtTestApp* app_;
  };
  QtTestApp(int width, int height) : xvfb_(std::make_unique<XvfbDisplay>(width, height)) {
    if (!xvfb_->ok()) return;
    setenv("DISPLAY", xvfb_->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XvfbDisplay> xvfb_;
  std::unique_ptr<QApplication> app_;
};

// Runs the event loop until done() holds (true) or the bound passes (false).
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs the event loop for a while (lets X events that should not come show that they do not).
inline void PumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The screen as the X server holds it, read back.
inline QImage GrabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace quennix::test
