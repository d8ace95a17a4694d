/*
 * Fits the 760 x 470 design into a client area and converts between design units and device
 * pixels. Compute fills in scale and offsets; the other members, except the static
 * MinimumClientSize, only read them, so recompute after each change of size or DPI.
 */
#include "app/ui/main_window_layout.h"

#include <algorithm>
#include <cmath>

namespace quennix {

namespace {
int N(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

bool MainWindowLayout::Compute(int clientWidth, int clientHeight, double dpiScale, MainWindowLayout& out) {
  if (clientWidth <= 0 || clientHeight <= 0) return false;
  // At 1520 x 940 and DPI scale 1 the sides allow 2.0 but the cap gives 1.75, leaving offsets of
  // 95 and 58.
  const double s = std::max(0.1, std::min({clientWidth / double(kDesignWidth), clientHeight / double(kDesignHeight),
                                           1.75 * dpiScale}));
  out.scale = static_cast<float>(s);
  out.offsetX = static_cast<float>(std::floor((clientWidth - kDesignWidth * s) / 2));
  out.offsetY = static_cast<float>(std::floor((clientHeight - kDesignHeight * s) / 2));
  return true;
}

QRect MainWindowLayout::Place(const QRectF& d) const {
  // Edges are rounded, not the size, so rectangles that touch in the design still touch on screen.
  const int left = N(scale * d.x() + offsetX), top = N(scale * d.y() + offsetY);
  const int right = N(scale * (d.x() + d.width()) + offsetX), bottom = N(scale * (d.y() + d.height()) + offsetY);
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QPoint MainWindowLayout::ToDesign(QPoint device) const {
  return QPoint(static_cast<int>((device.x() - offsetX) / scale), static_cast<int>((device.y() - offsetY) / scale));
}

int MainWindowLayout::FontPixels(double designPixels) const { return std::max(1, N(scale * designPixels)); }

QSize MainWindowLayout::MinimumClientSize(double dpiScale) {
  return QSize(static_cast<int>(kDesignWidth * 0.75 * dpiScale), static_cast<int>(kDesignHeight * 0.75 * dpiScale));
}

}  // namespace quennix
