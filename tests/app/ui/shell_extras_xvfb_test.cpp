// The tray icon, the invitation on the clipboard, the consent notice and the privacy link, as a
// user meets them on a real X server with a real tray host (trayer) and clipboard reader (xclip).
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ui/consent_notice.h"
#include "app/ui/invitation_copier.h"
#include "app/ui/privacy_page.h"
#include "app/ui/tray_icon.h"
#include "recording_url_handler.h"
#include "support/qt_test_app.h"

namespace quennix {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::QtTestApp;

std::string Out(const std::string& file) { return test::TestOutputDir("app_ui") + "/" + file; }

// Pixels of the application icon's indigo-to-violet tile.
int CountIconPixels(const QImage& image) {
  // The strict bounds make red 100, green 90, blue 230 count, while red 60 or blue 200 does not.
  // The comparison adds 1 or 0 to the count.
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      n += qBlue(c) > 200 && qRed(c) > 60 && qRed(c) < 140 && qGreen(c) < 100;
    }
  }
  return n;
}

TEST(TrayIcon, AppearsInTheTrayHostAndItsMenuAndClicksWork) {
  QtTestApp& app = QtTestApp::Get();
  ASSERT_TRUE(app.ok());
  // Asked before trayer starts, so that the wait below can only pass because trayer took the tray.
  EXPECT_FALSE(TrayIcon::Available()) << "a bare X server has no tray";
  test::XToolProcess trayer(app.display(), {"trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                            "pixel", "--width", "120", "--height", "32", "--SetDockType", "false"});
  ASSERT_TRUE(PumpUntil([] { return TrayIcon::Available(); }, 20000)) << "trayer took the tray";

  // Declared before the tray icon, whose callbacks hold references to both counters, so they
  // outlive it.
  int opens = 0, disconnects = 0;
  TrayIcon tray({[&] { ++opens; }, [&] { ++disconnects; }});
  // Taken with trayer already running but no icon yet. Later counts are compared with this one, so
  // other pixels of these colours on the screen do not matter.
  const int iconBefore = CountIconPixels(test::GrabScreen());
  tray.Add(/*autoAccept=*/true);
  // The click position is computed from this geometry, so it must be real first. A width alone
  // does not prove that anything was drawn, hence the pixel count that follows.
  ASSERT_TRUE(PumpUntil([&] { return tray.Icon()->geometry().width() > 0; })) << "embedded in the tray";
  ASSERT_TRUE(PumpUntil([&] { return CountIconPixels(test::GrabScreen()) > iconBefore + 20; }))
      << "the icon's pixels are on the screen";
  test::GrabScreen().save(QString::fromStdString(Out("tray_icon_sharing.png")));
  EXPECT_EQ(tray.Icon()->toolTip(), QString::fromUtf8("Quennix Host \u2014 Sharing Desktop"));

  const QPoint centre = tray.Icon()->geometry().center();
  const std::string cx = std::to_string(centre.x()), cy = std::to_string(centre.y());
  // A single left click opens the main window, as on Linux desktops; so does a double-click.
  app.Tool({"xdotool", "mousemove", cx, cy, "click", "1"});
  ASSERT_TRUE(PumpUntil([&] { return opens == 1; })) << "a single click opens the main window";
  PumpFor(600);  // past the double-click interval
  app.Tool({"xdotool", "mousemove", cx, cy, "click", "--repeat", "2", "--delay", "80", "1"});
  // A double-click may run the callback once or twice, so 2 and 3 are both accepted.
  ASSERT_TRUE(PumpUntil([&] { return opens >= 2; })) << "double-click opens the main window";
  // Gives a late second callback time to arrive before the count is taken; otherwise it would be
  // mistaken for the menu's own opening below.
  PumpFor(300);
  const int opensByClicks = opens;

  // Right-click: the menu; "Disconnect Viewer" ends the session.
  for (const char* item : {"Open Quennix", "Disconnect Viewer"}) {
    // Choosing an item closes the menu, so each pass opens it again.
    app.Tool({"xdotool", "mousemove", cx, cy, "click", "3"});
    ASSERT_TRUE(PumpUntil([&] { return tray.Menu()->isVisible(); })) << item;
    PumpFor(200);
    if (std::string(item) == "Disconnect Viewer") test::GrabScreen().save(QString::fromStdString(Out("tray_menu.png")));
    QAction* action = nullptr;
    for (QAction* a : tray.Menu()->actions()) {
      if (a->text() == item) action = a;
    }
    ASSERT_NE(action, nullptr);
    // actionGeometry is relative to the menu, while xdotool moves the pointer in screen
    // coordinates.
    const QPoint at = tray.Menu()->mapToGlobal(tray.Menu()->actionGeometry(action).center());
    app.Tool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    // Without this wait the next pass could take the old, still visible menu for the new one.
    ASSERT_TRUE(PumpUntil([&] { return !tray.Menu()->isVisible(); }));
  }
  // An item's callback may still be pending when the menu disappears.
  PumpFor(100);
  EXPECT_EQ(opens, opensByClicks + 1) << "Open Quennix";
  EXPECT_EQ(disconnects, 1);

  tray.Remove();
  EXPECT_FALSE(tray.Shown());
  ASSERT_TRUE(PumpUntil([&] { return CountIconPixels(test::GrabScreen()) <= iconBefore + 20; }))
      << "the icon left the tray";
}

std::string ReadClipboard(QtTestApp& app) {
  // xclip asks this process, the clipboard's owner: the tool's wait keeps our event loop running.
  return app.Tool({"xclip", "-o", "-selection", "clipboard"}).out;
}

TEST(InvitationCopier, PutsTheInvitationOnTheClipboardAndSaysSoOnlyWhenItDid) {
  QtTestApp& app = QtTestApp::Get();
  ASSERT_TRUE(app.ok());
  QString caption = InvitationCopier::kCaption;
  InvitationCopier copier([&](const QString& text) { caption = text; });
  // With an empty ID the copy fails and the caption keeps its resting text.
  EXPECT_FALSE(copier.Copy("", "123456")) << "not registered yet";
  EXPECT_EQ(caption, "Copy Invitation");

  ASSERT_TRUE(copier.Copy("987654321", "246810"));
  EXPECT_EQ(caption, "Copied!");
  EXPECT_EQ(ReadClipboard(app), "Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 246810");
  PumpFor(1000);
  ASSERT_TRUE(copier.Copy("987654321", "135791"));  // copies again and restarts the 1500 ms
  // This ends about 2000 ms after the first copy but 1000 ms after the second. Had the first
  // copy's 1500 ms still been running, the caption would already have changed back.
  PumpFor(1000);
  EXPECT_EQ(caption, "Copied!");
  EXPECT_EQ(ReadClipboard(app), "Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 135791");
  // Also puts the shared caption back at rest, which the check on the refused copy below relies
  // on.
  ASSERT_TRUE(PumpUntil([&] { return caption == "Copy Invitation"; }, 5000));

  // A clipboard that refuses the text (here one that cannot take anything) gets no "Copied!".
  auto failingClipboardForTest = [](const QString&) { return false; };
  InvitationCopier refused([&](const QString& text) { caption = text; }, failingClipboardForTest);
  EXPECT_FALSE(refused.Copy("987654321", "246810"));
  EXPECT_EQ(caption, "Copy Invitation");
  EXPECT_FALSE(refused.FeedbackShown());
}

TEST(ConsentNotice, ShowsOnceAboveTheCheckboxAndCountsAsShownOnlyOnceOnScreen) {
  QtTestApp& app = QtTestApp::Get();
  ASSERT_TRUE(app.ok());
  QWidget window;
  window.setGeometry(200, 300, 760, 470);
  auto* box = new QCheckBox(QStringLiteral("Send anonymous quality data"), &window);
  box->setGeometry(470, 438, 214, 20);
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  // The two callbacks act as the stored setting: the first says whether the notice is still due,
  // the second records that it was shown.
  bool noticeShown = false;
  int marks = 0;
  ConsentNotice notice({[&] { return !noticeShown; }, [&] {
                          noticeShown = true;
                          ++marks;
                        }});
  notice.Show(box);
  ASSERT_NE(notice.Balloon(), nullptr);
  // Checked before any events are pumped, so a mark set directly by Show would be caught here.
  EXPECT_EQ(marks, 0) << "not before the balloon is on the screen";
  ASSERT_TRUE(PumpUntil([&] { return marks == 1; }));
  PumpFor(200);
  test::GrabScreen().save(QString::fromStdString(Out("consent_notice.png")));
  const QRect balloon = notice.Balloon()->frameGeometry();
  // The middle of the checkbox, 2 pixels below its top. With the window at (200, 300) that is x =
  // 200 + 470 + 107 = 777 and y = 300 + 438 + 2 = 740.
  const QPoint anchor = box->mapToGlobal(QPoint(box->width() / 2, 2));
  // QRect's bottom() is the last row inside the rectangle, so a balloon ending at row 739 touches
  // an anchor at 740.
  EXPECT_EQ(balloon.bottom() + 1, anchor.y());
  // One pixel of tolerance, because the centre of an even width falls between two pixels.
  EXPECT_NEAR(balloon.center().x(), anchor.x(), 1);
  notice.Show(box);  // once per run
  notice.Hide();
  EXPECT_FALSE(notice.Balloon()->isVisible());
  EXPECT_EQ(marks, 1);

  ConsentNotice off({[] { return false; }, [&] { ++marks; }});  // reports off, or shown before
  off.Show(box);
  EXPECT_EQ(off.Balloon(), nullptr);
}

TEST(PrivacyPage, OpensTheWebFormsPrivacyPageThroughTheDesktopsUrlHandler) {
  ASSERT_TRUE(QtTestApp::Get().ok());
  // Must exist before a page is opened: its constructor sets DEFAULT_BROWSER and deletes the
  // record of an earlier run.
  const test::RecordingUrlHandler browser("app_ui_privacy");

  EXPECT_FALSE(OpenPrivacyPage("not a url"));
  ASSERT_TRUE(OpenPrivacyPage("ws://127.0.0.1:9/signal"));
  // The handler runs as a separate process, so its record arrives later. A missing file and a
  // still empty one both read as "", and the wait goes on.
  ASSERT_TRUE(PumpUntil([&] { return !browser.Opened().empty(); }));
  const std::string url = browser.Opened();
  // ws becomes http, host and port stay, and /privacy replaces the /signal path.
  EXPECT_EQ(url, "http://127.0.0.1:9/privacy");
}

}  // namespace
}  // namespace quennix
