#pragma once
// The main window's 760 x 470 design, scaled to the client area and centred: a design point (x, y)
// is at device pixel (offsetX + s x, offsetY + s y). The scale never exceeds 1.75 times the DPI
// scale and never drops below 0.1.
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

namespace quennix {

struct MainWindowLayout {
  static constexpr int kDesignWidth = 760, kDesignHeight = 470;

  float scale = 1.0f;
  float offsetX = 0, offsetY = 0;

  // Nothing changes (and false) when either side is not positive.
  static bool Compute(int clientWidth, int clientHeight, double dpiScale, MainWindowLayout& out);
  // The device rectangle of a design rectangle, each edge rounded to the nearest pixel.
  QRect Place(const QRectF& design) const;
  // A device point in design units, truncated.
  QPoint ToDesign(QPoint device) const;
  // Pixel size of a font given in design pixels, rounded (at least 1).
  int FontPixels(double designPixels) const;
  // The smallest client area: three quarters of the design at this DPI.
  static QSize MinimumClientSize(double dpiScale);
};

}  // namespace quennix
