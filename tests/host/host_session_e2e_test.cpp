// Two processes over real WebRTC on 127.0.0.1: a HostSession in a helper process captures an Xvfb
// screen, the test's own viewer (a ViewerCore behind a small channel binding) rebuilds it. After
// each change drawn on the screen the viewer's canvas must equal the screen pixel for pixel, also
// with 5 % and 20 % of the "video" messages dropped by the binding (parity and retransmission
// recover them), with the cell cache on and off, and across the wrap of the 32-bit transport
// sequence numbers (the host's counter started just below it). The times it took are printed and
// recorded as test properties; the waits themselves are only bounded so that a broken stream
// cannot hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_writer.h"
#include "core/control_messages.h"
#include "host/hex_text.h"
#include "host/host_e2e_viewer.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
// X11 last: its macros clash with the test framework.
#include "platform/x_test_painter.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 720;

using test::Hex;
using test::Unhex;

// The host helper process, started and ended (by its pid) by the test.
class HostPeerProcess {
 public:
  HostPeerProcess(const std::string& display, bool cache, const std::string& logPath, uint32_t firstSeq = 1)
      : logPath_(logPath) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    const std::string port = std::to_string(test::FreeLoopbackPort(true));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      setenv("DISPLAY", display.c_str(), 1);
      if (cache) {
        unsetenv("QUENNIX_NO_TILE_CACHE");
      } else {
        setenv("QUENNIX_NO_TILE_CACHE", "1", 1);
      }
      setenv("QUENNIX_FIRST_SEQ_FOR_TEST", std::to_string(firstSeq).c_str(), 1);
      execl(QUENNIX_HOST_E2E_PEER, QUENNIX_HOST_E2E_PEER, logPath.c_str(), port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~HostPeerProcess() {
    Quit();
    if (out_ >= 0) close(out_);  // the reader has seen the end by now
  }

  bool ok() const { return pid_ > 0; }

  void Send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_ < 0) return;
    const std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
  }

  // Reads protocol lines until the helper ends; runs on a thread of the test, which is joined
  // before the object goes.
  void ReadLines(const std::function<void(const std::string&)>& onLine) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        onLine(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    }
  }

  // The helper's exit status (-1 when it had to be killed).
  int Quit() {
    if (pid_ <= 0) return exitCode_;
    Send("quit");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      close(in_);
      in_ = -1;
    }
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exitCode_ = -1;
    }
    return exitCode_;
  }

  std::string LogTail() const {
    std::ifstream f(logPath_);
    std::stringstream s;
    s << f.rdbuf();
    const std::string all = s.str();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int in_ = -1, out_ = -1;
  std::mutex mutex_;
};

// What the X server really shows, as BGRA with alpha 255.
std::vector<uint8_t> ReadScreen(Display* display) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(&out[size_t(y) * kWidth * 4], image->data + size_t(y) * image->bytes_per_line, kWidth * 4);
    for (int x = 0; x < kWidth; ++x) out[(size_t(y) * kWidth + x) * 4 + 3] = 0xFF;
  }
  XDestroyImage(image);
  return out;
}

uint32_t Smooth(int x, int y) { return uint32_t((x * 3 + y) & 0xFF) << 16 | uint32_t((y * 2) & 0xFF) << 8 | uint32_t(x & 0xFF); }
uint32_t Busy(int x, int y) {
  uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  return (v ^ (v >> 13)) & 0xFFFFFF;
}

// One change of the screen per step, each a different kind of content.
void DrawStep(test::XTestPainter& p, int step) {
  switch (step) {
    case 0:
      p.Fill(0, 0, kWidth, kHeight, 0x1E2A3A);
      p.Fill(40, 40, 500, 300, 0xF0F0F0);
      p.PutPattern(600, 100, 400, 250, Smooth);
      break;
    case 1:
      p.Fill(100, 400, 700, 40, 0xCC3322);
      p.PutPattern(130, 130, 197, 151, Busy);  // unaligned, incompressible
      break;
    case 2:
      for (int i = 0; i < 12; ++i) p.Fill(900, 380 + i * 24, 300, 12, i % 2 ? 0x000000 : 0xFFFFFF);  // text-like lines
      p.Fill(kWidth - 33, kHeight - 17, 33, 17, 0x00FF00);  // the clipped corner cell
      break;
    default:
      p.PutPattern(200, 500, 256, 160, Smooth);
      p.Fill(64, 64, 64, 64, 0x1E2A3A);
      break;
  }
}

struct Case {
  double loss;
  bool cache;
  uint32_t firstSeq = 1;  // the host's first transport sequence number
};

class HostSessionE2eTest : public testing::TestWithParam<Case> {};

TEST_P(HostSessionE2eTest, ViewerCanvasEqualsTheHostScreenAfterEveryChange) {
  const Case c = GetParam();
  test::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  ASSERT_TRUE(painter.ok());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  DrawStep(painter, 0);

  test::TempDir dir;
  HostPeerProcess host(xvfb.name(), c.cache, dir.path() + "/host.log", c.firstSeq);
  ASSERT_TRUE(host.ok());
  std::mutex signalMutex;
  bool offered = false;
  std::vector<std::pair<std::string, std::string>> pending;
  test::E2eTestViewer::Options options;
  options.videoLoss = c.loss;
  options.seed = 7;
  auto viewer = std::make_unique<test::E2eTestViewer>(
      options, [&](const std::string& type, const std::string& sdp) { host.Send("desc " + type + " " + Hex(sdp)); },
      [&](const std::string& cand, const std::string& mid) {
        host.Send("cand " + (mid.empty() ? "-" : mid) + " " + Hex(cand));
      });
  std::thread reader([&] {
    host.ReadLines([&](const std::string& line) {
      std::istringstream in(line);
      std::string verb, a, b;
      in >> verb >> a >> b;
      std::lock_guard<std::mutex> lock(signalMutex);
      if (verb == "desc") {
        viewer->SetRemoteDescription(a, Unhex(b));
        offered = true;
        for (auto& [cand, mid] : pending) viewer->AddRemoteCandidate(cand, mid);
        pending.clear();
      } else if (verb == "cand") {
        const std::string mid = a == "-" ? "" : a;
        if (offered) {
          viewer->AddRemoteCandidate(Unhex(b), mid);
        } else {
          pending.emplace_back(Unhex(b), mid);
        }
      }
    });
  });

  const bool connected = viewer->WaitForChannels(15s) && viewer->WaitForHello(10s);
  std::vector<double> seconds;
  bool exact = connected;
  const auto bound = c.loss > 0 ? 30s : 15s;
  for (int step = 0; exact && step < 4; ++step) {
    if (step > 0) DrawStep(painter, step);
    const std::vector<uint8_t> screen = ReadScreen(display);
    const auto start = std::chrono::steady_clock::now();
    exact = viewer->WaitForCanvas(
        [&](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
          return w == uint32_t(kWidth) && h == uint32_t(kHeight) && canvas == screen;
        },
        bound);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The other way: a pointer move from the viewer reaches the X server through XTest.
  bool pointerMoved = false;
  for (uint32_t seq = 1; exact && seq <= 200 && !pointerMoved; ++seq) {
    PointerMove move{seq, 321, 123};
    Bytes payload;
    move.Serialize(payload);
    viewer->SendOnPointer(FrameMessage(MessageType::PointerMove, payload));  // unreliable: repeat until seen
    std::this_thread::sleep_for(20ms);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    pointerMoved = rx == 321 && ry == 123;
  }
  const uint64_t dropped = viewer->VideoMessagesDropped(), seen = viewer->VideoMessagesSeen();
  const uint64_t reportedAfterWrap = viewer->FeedbackArrivalsInLowHalf();
  viewer->Close();
  const int hostExit = host.Quit();
  reader.join();
  viewer.reset();
  XCloseDisplay(display);

  std::ostringstream figures;
  figures << "loss " << c.loss * 100 << " %, cache " << (c.cache ? "on" : "off") << ": seconds to pixel-exact per change";
  for (double s : seconds) figures << " " << s;
  figures << " (" << dropped << " of " << seen << " video messages dropped)";
  std::cout << figures.str() << std::endl;
  RecordProperty("seconds_to_exact", figures.str());
  ASSERT_TRUE(connected) << host.LogTail();
  EXPECT_TRUE(exact) << host.LogTail();
  EXPECT_EQ(seconds.size(), 4u);
  EXPECT_EQ(hostExit, 0) << host.LogTail();  // the host stopped cleanly
  EXPECT_TRUE(pointerMoved);
  if (c.loss > 0) {
    EXPECT_GT(dropped, 0u);
  }
  if (c.firstSeq > 0x80000000u) {
    // The stream crossed the wrap and the viewer went on reporting what arrived.
    EXPECT_GT(reportedAfterWrap, 50u);
  }
}

INSTANTIATE_TEST_SUITE_P(LossAndCache, HostSessionE2eTest,
                         testing::Values(Case{0.0, true}, Case{0.0, false}, Case{0.05, true}, Case{0.05, false},
                                         Case{0.20, true}, Case{0.20, false},
                                         Case{0.05, true, 0xFFFFFFE0u}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "Loss" + std::to_string(int(info.param.loss * 100)) +
                                  (info.param.cache ? "CacheOn" : "CacheOff") +
                                  (info.param.firstSeq != 1 ? "AcrossTheSeqWrap" : "");
                         });

}  // namespace
}  // namespace quennix
