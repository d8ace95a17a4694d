#include "app/ui/main_window_painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <QPainterPath>

#include "app/app_state.h"

namespace quennix {

namespace {

// Colours of the design.
constexpr unsigned kCard = 0xFFF8FAFC, kCardBorder = 0xFFE2E8F0, kFieldBorder = 0xFFCBD5E1, kIndigo = 0xFF4F46E5,
                   kDivider = 0xFFF1F5F9, kApprovalFill = 0xFFFEF2F2, kApprovalBorder = 0xFFFCA5A5,
                   kHeading = 0xFF0F172A, kBody = 0xFF475569, kLabel = 0xFF64748B, kSky = 0xFF0284C7,
                   kViolet = 0xFF7C3AED, kRed = 0xFFDC2626;

// Sizes are design pixels: on a 96 DPI device 20 becomes 15 points, and the painter's scale then
// enlarges the text together with the shapes.
QFont Font(const QPainter& p, double designPixels, bool bold, const QString& family = UiFontFamily()) {
  QFont font(family);
  // Points of the paint device, so fractional design sizes stay fractional under the scale.
  font.setPointSizeF(designPixels * 72.0 / p.device()->logicalDpiY());
  font.setBold(bold);
  return font;
}

void Rounded(QPainter& p, const QRectF& r, double radius, unsigned fill, unsigned border, double width = 1.0) {
  QPainterPath path;
  // The corner diameter is held to the shorter side, so a radius of at least half the height gives
  // a pill: the 108 x 20 badge with radius 10 has fully round ends.
  const double d = std::min({2 * radius, r.width(), r.height()});
  path.addRoundedRect(r, d / 2, d / 2);
  p.fillPath(path, QColor(fill));
  p.strokePath(path, QPen(QColor(border), width));
}

// Text from a point, unbounded.
void TextAt(QPainter& p, QPointF at, const QString& text, const QFont& font, unsigned colour) {
  p.setFont(font);
  p.setPen(QColor(colour));
  p.drawText(QRectF(at, QSizeF(2000, 200)), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// One line in a box, cut with an ellipsis.
void TextIn(QPainter& p, const QRectF& box, const QString& text, const QFont& font, unsigned colour,
            Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
  p.setFont(font);
  p.setPen(QColor(colour));
  // The metrics come from the painter's current font, so setFont has to run before this or the
  // text would be cut for the wrong size.
  const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(box.width()));
  p.drawText(box, align | Qt::TextSingleLine, shown);
}

// The point is the top left of the 8 x 8 box, not the centre: in the server pill y = 27 puts the
// centre at 31, the middle of a pill from 18 to 44.
void Dot(QPainter& p, QPointF at, unsigned colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(colour));
  p.drawEllipse(QRectF(at, QSizeF(8, 8)));
}

void Line(QPainter& p, QPointF a, QPointF b, unsigned colour, double width) {
  p.setPen(QPen(QColor(colour), width));
  p.drawLine(a, b);
}

void Header(QPainter& p, const MainWindowView& v) {
  const bool logo = v.logo != nullptr && !v.logo->isNull();
  // Width of the mark on the left, which the rest of the row is placed from: the divider is at x =
  // 158 beside the logo and at 68 beside the 30-unit placeholder.
  double L = 120;
  if (logo) {
    p.drawImage(QRectF(26, 16, 120, 30), *v.logo);
  } else {
    // The border has the fill's colour and is nearly zero wide, so the stroke does not visibly
    // enlarge the square.
    Rounded(p, {26, 16, 30, 30}, 8, kIndigo, kIndigo, 0.01);
    L = 30;
  }
  Line(p, {L + 38, 18}, {L + 38, 44}, kFieldBorder, 1.2);
  static const QString productFamily = QFontDatabase::hasFamily("Segoe UI Variable Display")
                                           ? QStringLiteral("Segoe UI Variable Display")
                                           : QStringLiteral("Segoe UI");
  const QFont product = Font(p, 20, true, productFamily);
  TextAt(p, {L + 46, 16}, QStringLiteral("Quennix"), product, kHeading);
  p.setFont(product);
  // The tagline starts 6 units after the measured product name and ends at x = 500, short of the
  // server pill at 510. A wide fallback font can use up that space; the width then stops at 0
  // instead of turning negative.
  const double x = L + 46 + p.fontMetrics().horizontalAdvance(QStringLiteral("Quennix")) + 6;
  TextIn(p, {x, 24, std::max(0.0, 500 - x), 18}, QStringLiteral("Ultra-Low Latency Peer-to-Peer Desktop"),
         Font(p, 10.666667, false), kBody);
  Rounded(p, {510, 18, 226, 26}, 13, kCard, kCardBorder);
  Dot(p, {522, 27}, ServerPillDotColour(v.network.level));
  TextIn(p, {536, 24, 192, 16}, v.network.text, Font(p, 10.666667, true), kBody);
  Line(p, {24, 56}, {736, 56}, kDivider, 1);
}

// The x is the card's left edge and the heights are fixed, so both cards line up. With x = 24 and
// 388 and a width of 348 the gap is 16 and the right card ends at 736, where the header and footer
// lines end too.
void CardFrame(QPainter& p, double x, const QString& badge, unsigned badgeFill, unsigned badgeBorder,
               unsigned badgeText, const QString& heading, const QString& description) {
  Rounded(p, {x, 70, 348, 344}, 10, kCard, kCardBorder);
  Rounded(p, {x + 16, 86, 108, 20}, 10, badgeFill, badgeBorder);
  TextIn(p, {x + 16, 86, 108, 20}, badge, Font(p, 9.6, true), badgeText, Qt::AlignCenter);
  TextAt(p, {x + 16, 112}, heading, Font(p, 17.333334, true), kHeading);
  TextIn(p, {x + 16, 134, 316, 18}, description, Font(p, 10.666667, false), kBody);
}

// The text broken into lines of the width, at most maxLines; the last one cut with an ellipsis
// when the text goes on.
QStringList WrappedLines(const QPainter& p, const QString& text, double width, int maxLines) {
  const QFontMetricsF metrics(p.font(), p.device());
  QStringList lines;
  QString rest = text.trimmed();
  while (!rest.isEmpty() && lines.size() < maxLines) {
    if (lines.size() == maxLines - 1 || metrics.horizontalAdvance(rest) <= width) {
      lines << metrics.elidedText(rest, Qt::ElideRight, width);
      break;
    }
    // The longest start that fits, broken at the last blank in it when there is one.
    int fit = 1;
    while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) ++fit;
    const int blank = rest.left(fit + 1).lastIndexOf(QLatin1Char(' '));
    if (blank > 0) fit = blank;
    lines << rest.left(fit);
    rest = rest.mid(fit).trimmed();
  }
  return lines;
}

// A status that does not fit one line takes a second one: the bar grows into the card's margin.
// A longer one (a server that cannot be reached, and how to set another) grows the bar upwards
// into the free band above it, up to five lines.
void StatusBar(QPainter& p, double x, const MainWindowView::Status& status) {
  const QFont font = Font(p, 10.666667, false);
  p.setFont(font);
  const QStringList lines = WrappedLines(p, status.text, 281, 5);
  const int count = static_cast<int>(lines.size());
  const double lineHeight = count > 2 ? 14 : (count > 1 ? 15 : 18);
  const double height = count > 2 ? 8 + lineHeight * count : (count > 1 ? 38.0 : 28.0);
  const double top = count > 2 ? 410 - height : 372;
  Rounded(p, {x, top, 316, height}, 14, 0xFFFFFFFF, kFieldBorder);
  Dot(p, {x + 12, top + 10}, StatusDotColour(status.level));
  for (int i = 0; i < count; ++i) {
    TextIn(p, {x + 26, (count > 1 ? top + 3.5 : top + 6) + i * lineHeight, 282, lineHeight + 1}, lines[i], font,
           kBody);
  }
}

void HostCard(QPainter& p, const MainWindowView& v) {
  CardFrame(p, 24, QStringLiteral("THIS COMPUTER"), 0xFFE0F2FE, 0xFFBAE6FD, kSky, QStringLiteral("Share Screen"),
            QStringLiteral("Share credentials to let someone control this computer."));
  const QFont label = Font(p, 9.333333, true), digits = Font(p, 21.333334, true);
  Rounded(p, {40, 158, 316, 56}, 8, 0xFFFFFFFF, kFieldBorder);
  TextAt(p, {52, 166}, QStringLiteral("YOUR NOLVET ID"), label, kLabel);
  TextAt(p, {52, 178},
         v.hostNolvetId.empty() ? QString::fromUtf8("\u2014 \u2014 \u2014")
                                : QString::fromStdU16String(FormatNolvetId(v.hostNolvetId)),
         digits, kSky);
  Rounded(p, {40, 222, 316, 56}, 8, 0xFFFFFFFF, kFieldBorder);
  TextAt(p, {52, 230}, QStringLiteral("ONE-TIME PIN"), label, kLabel);
  TextAt(p, {52, 242}, v.hostPin.empty() ? QString::fromUtf8("\u2014 \u2014") : QString::fromStdString(v.hostPin),
         digits, kViolet);
  if (v.approvalPending) {
    // The frame holds Accept and Decline and, in the free band below them, the countdown.
    Rounded(p, MainWindowAreas::ApprovalBox(), 8, kApprovalFill, kApprovalBorder, 1.2);
    TextIn(p, MainWindowAreas::ApprovalText(),
           QStringLiteral("Incoming Request! Auto-declining in %1s").arg(v.approvalSecondsLeft),
           Font(p, 10.933332, true), kRed, Qt::AlignCenter);
  }
  StatusBar(p, 40, v.host);
}

void ViewerCard(QPainter& p, const MainWindowView& v) {
  CardFrame(p, 388, QStringLiteral("REMOTE ACCESS"), 0xFFF3E8FF, 0xFFE9D5FF, kViolet,
            QStringLiteral("Control Remote"), QStringLiteral("Enter remote ID and PIN to start a direct session."));
  const QFont label = Font(p, 9.333333, true);
  // The frame uses the same rectangle the window gets from MainWindowAreas, so moving the field
  // there moves both. The label positions below are separate numbers and have to be moved by hand.
  Rounded(p, MainWindowAreas::IdInputBox(), 8, 0xFFFFFFFF, v.idFocused ? kIndigo : kFieldBorder,
          v.idFocused ? 1.5 : 1.0);
  TextAt(p, {416, 166}, QStringLiteral("REMOTE NOLVET ID"), label, kLabel);
  Rounded(p, MainWindowAreas::PinInputBox(), 8, 0xFFFFFFFF, v.pinFocused ? kIndigo : kFieldBorder,
          v.pinFocused ? 1.5 : 1.0);
  TextAt(p, {416, 230}, QStringLiteral("REMOTE PIN"), label, kLabel);
  StatusBar(p, 404, v.viewer);
}

void Footer(QPainter& p) {
  Line(p, {24, 430}, {736, 430}, kDivider, 1);
  p.fillRect(QRectF(24, 445, 9, 7), QColor(kLabel));
  p.setPen(QPen(QColor(kLabel), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(25.5, 441.5, 6, 6), 0, 180 * 16);  // the lock's shackle, over the top
  const QFont footer = Font(p, 10.400001, false);
  TextIn(p, {38, 442, 426, 18}, QString::fromUtf8("End-to-End Encrypted (DTLS-SRTP) \u2022 WebRTC Direct & TURN"),
         footer, kLabel);
  // "Details" is a control of its own (it takes the keyboard's focus).
}

}  // namespace

// The font database needs the application object, so the first call must come after that is
// created.
QString UiFontFamily() {
  static const QString family = QFontDatabase::hasFamily("Segoe UI Variable Text")
                                    ? QStringLiteral("Segoe UI Variable Text")
                                    : QStringLiteral("Segoe UI");
  return family;
}

unsigned StatusDotColour(int level) {
  switch (level) {
    case 0: return 0xFF16A34A;
    case 1: return 0xFFD97706;
    case 2: return kIndigo;
    default: return kRed;
  }
}

// Unlike StatusDotColour, level 2 is red here, as is any value other than 0 and 1.
unsigned ServerPillDotColour(int level) {
  return level == 0 ? 0xFF16A34A : level == 1 ? 0xFFD97706 : kRed;
}

void PaintMainWindow(QPainter& p, const MainWindowLayout& layout, const MainWindowView& view) {
  // Filled before the transform is set, so the margins around the centred design turn white as
  // well.
  p.fillRect(p.viewport(), Qt::white);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Translate has to come before scale: a point then lands at offset + scale * x, as in
  // MainWindowLayout::Place. The other way round the offset would be scaled too. The transform
  // stays on the painter afterwards.
  p.translate(layout.offsetX, layout.offsetY);
  p.scale(layout.scale, layout.scale);
  Header(p, view);
  HostCard(p, view);
  ViewerCard(p, view);
  Footer(p);
}

}  // namespace quennix
