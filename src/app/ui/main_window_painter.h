#pragma once
// Everything of the main window that is not a control: header with logo and server pill, the two
// cards with their texts, the host's ID and PIN, the approval box, the status bars and the footer.
// Drawn in design units onto an off-screen image and copied to the window in one step.
#include <QImage>
#include <QPainter>
#include <QString>

#include "app/ui/main_window_layout.h"

namespace quennix {

struct MainWindowView {
  struct Status {
    QString text;
    int level = 0;  // 0 ready, 1 pending, 2 active, 3 error
  };
  std::string hostNolvetId;
  std::string hostPin;
  Status host, network, viewer;
  bool approvalPending = false;
  int approvalSecondsLeft = 0;
  bool idFocused = false, pinFocused = false;
  const QImage* logo = nullptr;  // null or unusable: the placeholder square
};

// The areas the window reacts to, in design units.
struct MainWindowAreas {
  static QRectF DetailsLink() { return {688, 442, 48, 20}; }
  static QRectF IdInputBox() { return {404, 158, 316, 56}; }
  static QRectF PinInputBox() { return {404, 222, 316, 56}; }
  // Around Accept and Decline (292 to 328) and the countdown below them.
  static QRectF ApprovalBox() { return {40, 286, 316, 78}; }
  static QRectF ApprovalText() { return {50, 334, 296, 22}; }
  // The status bars and the server pill, where hovering shows the whole status text.
  static QRectF HostStatusBar() { return {40, 372, 316, 38}; }
  static QRectF ViewerStatusBar() { return {404, 372, 316, 38}; }
  static QRectF ServerPill() { return {510, 18, 226, 26}; }
};

// The font family of the window's texts (decided once).
QString UiFontFamily();

void PaintMainWindow(QPainter& p, const MainWindowLayout& layout, const MainWindowView& view);

// Status dot colours: the bars show level 2 in indigo; the server pill knows only ready and pending.
unsigned StatusDotColour(int level);
unsigned ServerPillDotColour(int level);

}  // namespace quennix
