// The main window of a real quennix process on desktops as users have them: a window manager that
// frames and places it, a tray that takes part of the screen, small and large screens, scale 1 and
// 1.5. Read back from the screen: where the window opens, the logo, the approval countdown and the
// consent notice.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "app/managed_desktop.h"
#include "app/quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/x_screen_grab.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "424242";

std::string Out(const std::string& file) { return TestOutputDir("app_ui_desktop") + "/" + file; }

QImage ToImage(const ScreenGrab& grab) {
  QImage image(reinterpret_cast<const uchar*>(grab.pixels.data()), grab.width, grab.height, grab.width * 4,
               QImage::Format_RGB32);
  return image.copy();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Where the window's 760 x 470 design lies in its client area (device pixels), for a scale factor
// f of the program's screen.
struct DesignMap {
  Rect client;
  double f = 1;
  QRect Place(QRectF design) const {
    const double w = client.width / f, h = client.height / f;
    const double s = std::max(0.1, std::min({w / 760, h / 470, 1.75}));
    const double ox = std::floor((w - 760 * s) / 2), oy = std::floor((h - 470 * s) / 2);
    const auto X = [&](double x) { return static_cast<int>(std::lround(client.x + (ox + s * x) * f)); };
    const auto Y = [&](double y) { return static_cast<int>(std::lround(client.y + (oy + s * y) * f)); };
    return QRect(QPoint(X(design.left()), Y(design.top())), QPoint(X(design.right()) - 1, Y(design.bottom()) - 1));
  }
};

int Count(const QImage& image, const std::function<bool(QRgb)>& match) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += match(image.pixel(x, y));
  }
  return n;
}

// The horizontal extent of the matching pixels.
int InkWidth(const QImage& image, const std::function<bool(QRgb)>& match) {
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (match(image.pixel(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return right < left ? 0 : right - left + 1;
}

bool Reddish(QRgb c) { return qRed(c) > 170 && qGreen(c) < 120 && qBlue(c) < 120; }
// The logo's two screens (sky blue and violet pictures) and its tile.
bool Sky(QRgb c) { return qRed(c) < 60 && qGreen(c) > 100 && qGreen(c) < 170 && qBlue(c) > 160; }
bool Balloon(QRgb c) { return (c & 0xFFFFFF) == 0xFFFFE1; }

// The bounding box of the consent balloon's yellow on the screen, or an empty rect.
QRect BalloonOnScreen(const QImage& screen) {
  int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
  for (int y = 0; y < screen.height(); y += 1) {
    for (int x = 0; x < screen.width(); x += 1) {
      if (!Balloon(screen.pixel(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < left ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The main window, mapped where the window manager put it and no longer moving.
unsigned long SettledMainWindow(const ManagedDesktop& desktop) {
  unsigned long window = 0;
  Rect last;
  int still = 0;
  WaitFor([&] {
    window = desktop.FindWindow("Quennix");
    if (window == 0) return false;
    const Rect r = desktop.FrameRect(window);
    still = (r.x == last.x && r.y == last.y && r.width == last.width && r.height == last.height) ? still + 1 : 0;
    last = r;
    return still >= 10;  // half a second
  });
  return window;
}

TEST(MainWindowOnADesktop, OpensCentredOnTheWorkAreaNeverLargerThanItWithTheBuiltInLogo) {
  struct Case {
    int width, height;
    double scale;
  };
  for (const Case& c : {Case{1024, 600, 1.5}, Case{1024, 600, 1}, Case{1600, 900, 1}}) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "_scale_" +
                             (c.scale == 1 ? std::string("1") : std::string("1.5"));
    SCOPED_TRACE(name);
    ManagedDesktop desktop(c.width, c.height, /*withTray=*/true);
    ASSERT_TRUE(desktop.ok());
    QuennixProcess app({desktop.display(), "ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", {},
                        {{"QT_SCALE_FACTOR", c.scale == 1 ? "1" : "1.5"}, {"QUENNIX_TELEMETRY", "0"}}});
    const unsigned long window = SettledMainWindow(desktop);
    ASSERT_NE(window, 0u) << app.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage screen = ToImage(GrabXScreen(desktop.display()));
    screen.save(QString::fromStdString(Out("start_" + name + ".png")));

    const Rect work = desktop.WorkArea(), frame = desktop.FrameRect(window);
    EXPECT_TRUE(work.Contains(frame)) << "frame " << frame.x << "," << frame.y << " " << frame.width << "x"
                                      << frame.height << " on a work area of " << work.width << "x" << work.height;
    // Centred to the pixel the program's units allow (one unit is 1.5 pixels at scale 1.5).
    const double slack = 2 * c.scale + 0.5;
    EXPECT_NEAR(frame.x - work.x, work.Right() - frame.Right(), slack) << "centred across";
    EXPECT_NEAR(frame.y - work.y, work.Bottom() - frame.Bottom(), slack) << "centred down";

    // The header shows the built-in logo, not the placeholder square.
    const DesignMap map{desktop.ClientRect(window), c.scale};
    const QImage logo = screen.copy(map.Place({26, 16, 120, 30}));
    logo.scaled(logo.size() * 4).save(QString::fromStdString(Out("logo_" + name + ".png")));
    EXPECT_GT(Count(logo, Sky), logo.width() * logo.height() / 40) << "the logo's screens are drawn";
  }
}

// A tray that appears later takes part of the screen: the window shrinks to stay on the work area
// and lays itself out for its new size.
TEST(MainWindowOnADesktop, StaysOnTheWorkAreaWhenItShrinks) {
  ManagedDesktop desktop(1024, 600, /*withTray=*/false);
  ASSERT_TRUE(desktop.ok());
  QuennixProcess app({desktop.display(), "ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", {},
                      {{"QT_SCALE_FACTOR", "1.5"}, {"QUENNIX_TELEMETRY", "0"}}});
  const unsigned long window = SettledMainWindow(desktop);
  ASSERT_NE(window, 0u) << app.Output();
  ASSERT_TRUE(desktop.AddTray());
  const Rect work = desktop.WorkArea();
  ASSERT_TRUE(WaitFor([&] { return work.Contains(desktop.FrameRect(window)); }, std::chrono::seconds(10)))
      << "frame bottom " << desktop.FrameRect(window).Bottom() << ", work area bottom " << work.Bottom();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const QImage screen = ToImage(GrabXScreen(desktop.display()));
  screen.save(QString::fromStdString(Out("after_tray_appeared_1024x600_scale_1.5.png")));
  // Laid out for the new size: the footer's checkbox row is inside the client area, drawn.
  const DesignMap map{desktop.ClientRect(window), 1.5};
  const QRect footer = map.Place({24, 440, 440, 16});
  EXPECT_TRUE(QRect(desktop.ClientRect(window).x, desktop.ClientRect(window).y, desktop.ClientRect(window).width,
                    desktop.ClientRect(window).height)
                  .contains(footer));
  EXPECT_GT(Count(screen.copy(footer), [](QRgb c) { return qGray(c) < 160; }), footer.width())
      << "the security note is drawn where the layout puts it";
}

class ApprovalPrompt : public ::testing::TestWithParam<double> {};

TEST_P(ApprovalPrompt, CountdownIsFullyVisibleAndTicksEverySecond) {
  const double f = GetParam();
  const std::string scale = f == 1 ? "1" : "1.5";
  ManagedDesktop hostDesktop(1600, 900, /*withTray=*/true);
  ASSERT_TRUE(hostDesktop.ok());
  XvfbDisplay viewerDisplay(1280, 720);
  ASSERT_TRUE(viewerDisplay.ok());
  LocalSignalingServer server({"--demo-id", kDemoId, "--demo-pin", kDemoPin});
  ASSERT_TRUE(server.started());
  QuennixProcess host({hostDesktop.display(), server.WebSocketUrl(), {},
                       {{"QT_SCALE_FACTOR", scale}, {"QUENNIX_TELEMETRY", "0"}}});
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
  QuennixProcess viewer({viewerDisplay.name(), server.WebSocketUrl(), {"--connect", kDemoId, kDemoPin},
                         {{"QUENNIX_TELEMETRY", "0"}}});
  ASSERT_TRUE(host.WaitForOutput("Displaying approval prompt")) << host.Output() << viewer.Output();
  const unsigned long window = SettledMainWindow(hostDesktop);
  ASSERT_NE(window, 0u);
  const DesignMap map{hostDesktop.ClientRect(window), f};
  const QRect band = map.Place({40, 330, 316, 34});  // below Accept and Decline, inside the prompt's frame

  // Three seconds in a row: each shows the whole text, and each differs from the one before.
  std::vector<QImage> seconds;
  QImage screen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitFor(
        [&] {
          screen = ToImage(GrabXScreen(hostDesktop.display()));
          const QImage text = screen.copy(band);
          return seconds.empty() ? Count(text, Reddish) > 0 : text != seconds.back();
        },
        std::chrono::seconds(3)))
        << "second " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the repaint is complete
    screen = ToImage(GrabXScreen(hostDesktop.display()));
    seconds.push_back(screen.copy(band));
    const QImage& text = seconds.back();
    text.save(QString::fromStdString(Out("countdown_scale_" + scale + "_" + std::to_string(i) + ".png")));
    // "Incoming Request! Auto-declining in NNs" is about 250 design units wide, in red.
    EXPECT_GT(InkWidth(text, Reddish), band.width() * 0.6) << "second " << i;
    EXPECT_GT(Count(text, Reddish), band.width() * 2) << "second " << i;
  }
  screen.copy(hostDesktop.FrameRect(window).x, hostDesktop.FrameRect(window).y, hostDesktop.FrameRect(window).width,
              hostDesktop.FrameRect(window).height)
      .save(QString::fromStdString(Out("approval_prompt_scale_" + scale + ".png")));
  EXPECT_NE(seconds[0], seconds[2]);
}

INSTANTIATE_TEST_SUITE_P(Scales, ApprovalPrompt, ::testing::Values(1.0, 1.5),
                         [](const auto& info) { return info.param == 1.0 ? "One" : "OneAndAHalf"; });

TEST(ConsentNoticeOnADesktop, PointsAtTheCheckboxWhereverTheWindowIsAndFollowsIt) {
  ManagedDesktop desktop(1600, 900, /*withTray=*/true);
  ASSERT_TRUE(desktop.ok());
  // A first start with reports on: the notice is due.
  QuennixProcess app({desktop.display(), "ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", {}, {}});
  const unsigned long window = SettledMainWindow(desktop);
  ASSERT_NE(window, 0u) << app.Output();

  const auto anchor = [&] {
    const QRect box = DesignMap{desktop.ClientRect(window), 1}.Place({470, 438, 214, 20});
    return QPoint((box.left() + box.right() + 1) / 2, box.top() + 2);
  };
  // The balloon's bottom edge ends at the anchor, centred on it.
  const auto pointsAtCheckbox = [&](QImage& screen) {
    screen = ToImage(GrabXScreen(desktop.display()));
    const QRect balloon = BalloonOnScreen(screen);
    const QPoint at = anchor();
    return !balloon.isEmpty() && std::abs(balloon.bottom() + 2 - at.y()) <= 2 &&
           std::abs(balloon.center().x() - at.x()) <= 3;
  };
  QImage screen;
  ASSERT_TRUE(WaitFor([&] { return pointsAtCheckbox(screen); }, std::chrono::seconds(10)))
      << "balloon " << BalloonOnScreen(screen).x() << "," << BalloonOnScreen(screen).bottom() << " anchor "
      << anchor().x() << "," << anchor().y();
  screen.save(QString::fromStdString(Out("notice_at_start.png")));

  // The user drags the window elsewhere: the balloon goes with it.
  const Rect before = desktop.FrameRect(window);
  RunXTool(desktop.display(), {"xdotool", "windowmove", std::to_string(window), "60", "40"});
  ASSERT_TRUE(WaitFor([&] { return desktop.FrameRect(window).x != before.x; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitFor([&] { return pointsAtCheckbox(screen); }, std::chrono::seconds(10)))
      << "balloon " << BalloonOnScreen(screen).x() << "," << BalloonOnScreen(screen).bottom() << " anchor "
      << anchor().x() << "," << anchor().y();
  screen.save(QString::fromStdString(Out("notice_after_move.png")));

  // Another program takes the focus (and its window may lie where the balloon is): the balloon
  // steps aside, and comes back with the main window.
  {
    XToolProcess other(desktop.display(), {"xmessage", "-geometry", "500x200+300+300", "Another program"});
    ASSERT_TRUE(WaitFor([&] { return BalloonOnScreen(ToImage(GrabXScreen(desktop.display()))).isEmpty(); },
                        std::chrono::seconds(10)))
        << "the balloon stays over another program";
    ToImage(GrabXScreen(desktop.display())).save(QString::fromStdString(Out("notice_behind_other_program.png")));
  }
  const QRect between = DesignMap{desktop.ClientRect(window), 1}.Place({374, 200, 8, 8});
  RunXTool(desktop.display(), {"xdotool", "mousemove", std::to_string(between.center().x()),
                               std::to_string(between.center().y()), "click", "1"});
  ASSERT_TRUE(WaitFor([&] { return pointsAtCheckbox(screen); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quennix::test
