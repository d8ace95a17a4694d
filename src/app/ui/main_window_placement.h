#pragma once
// Where the main window goes on its screen's work area: at start-up the design's size at the DPI
// scale, smaller where the work area asks for it, centred on it; later (another screen, another
// scale, a smaller work area) never larger than the work area and wholly on it. Sizes of the client
// area; positions of the frame's top-left corner; nc is the frame's share of the window's size.
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;

namespace quennix {

struct MainWindowPlacement {
  QSize client;
  QPoint frameTopLeft;
  QSize minimum;

  static MainWindowPlacement StartUp(const QRect& work, QSize nc, double dpiScale);
  static MainWindowPlacement Fit(const QRect& work, const QRect& frame, QSize nc, double dpiScale);
  // The screen's work area in the window's units, never beyond its device pixels.
  static QRect WorkArea(const QScreen& screen);
};

}  // namespace quennix
