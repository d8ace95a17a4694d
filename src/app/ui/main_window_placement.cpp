#include "app/ui/main_window_placement.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/ui/main_window_layout.h"

namespace quennix {

namespace {

// Three quarters of the design, or what the work area leaves.
QSize Minimum(const QRect& work, QSize nc, double dpiScale) {
  return MainWindowLayout::MinimumClientSize(dpiScale).boundedTo(work.size() - nc);
}

}  // namespace

MainWindowPlacement MainWindowPlacement::StartUp(const QRect& work, QSize nc, double dpiScale) {
  const double s = std::min({dpiScale, double(work.width() - nc.width()) / MainWindowLayout::kDesignWidth,
                             double(work.height() - nc.height()) / MainWindowLayout::kDesignHeight});
  MainWindowPlacement p;
  p.minimum = Minimum(work, nc, dpiScale);
  p.client = QSize(static_cast<int>(std::lround(MainWindowLayout::kDesignWidth * s)),
                   static_cast<int>(std::lround(MainWindowLayout::kDesignHeight * s)))
                 .expandedTo(p.minimum);
  const int halfW = (work.width() - p.client.width() - nc.width()) / 2;
  const int halfH = (work.height() - p.client.height() - nc.height()) / 2;
  p.frameTopLeft = QPoint(work.left() + (halfW >= 1 ? halfW : 0), work.top() + (halfH >= 1 ? halfH : 0));
  return p;
}

MainWindowPlacement MainWindowPlacement::Fit(const QRect& work, const QRect& frame, QSize nc, double dpiScale) {
  MainWindowPlacement p;
  p.minimum = Minimum(work, nc, dpiScale);
  p.client = (frame.size() - nc).boundedTo(work.size() - nc).expandedTo(p.minimum);
  const QSize outer = p.client + nc;
  p.frameTopLeft = QPoint(std::clamp(frame.left(), work.left(), std::max(work.left(), work.right() + 1 - outer.width())),
                          std::clamp(frame.top(), work.top(), std::max(work.top(), work.bottom() + 1 - outer.height())));
  return p;
}

QRect MainWindowPlacement::WorkArea(const QScreen& screen) {
  // At a fractional scale the logical size is rounded and may stand for half a pixel more than
  // there is.
  const QRect area = screen.availableGeometry();
  const double f = screen.devicePixelRatio();
  const auto fit = [f](int logical) { return static_cast<int>(std::floor(std::floor(logical * f + 1e-6) / f + 1e-6)); };
  return QRect(area.topLeft(), QSize(fit(area.width()), fit(area.height())));
}

}  // namespace quennix
