#include "app/ui/styled_button.h"

#include <QEvent>
#include <QKeyEvent>

#include <algorithm>
#include <QPainter>
#include <QPainterPath>

namespace quennix {

StyledButton::StyledButton(const QString& caption, ButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(caption);
  setFocusPolicy(Qt::TabFocus);  // reached with Tab; a click leaves the focus where it was
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::PointingHandCursor);
}

void StyledButton::SetScale(float scale) {
  scale_ = scale;
  update();
}

// Disabled wins over everything, then pressed over hovered.
StyledButton::Colours StyledButton::CurrentColours() const {
  if (!isEnabled()) return {0xFFF1F5F9, 0xFFE2E8F0, 0xFF94A3B8};
  const bool pressed = isDown(), hovered = hovered_;
  switch (style_) {
    case ButtonStyle::kPrimary: {
      const unsigned fill = pressed ? 0xFF3730A3 : hovered ? 0xFF4338CA : 0xFF4F46E5;
      return {fill, fill, 0xFFFFFFFF};
    }
    case ButtonStyle::kSecondary:
      return {pressed ? 0xFFF1F5F9u : hovered ? 0xFFF8FAFCu : 0xFFFFFFFFu, 0xFFCBD5E1, 0xFF0F172A};
    case ButtonStyle::kDanger:
      return {pressed ? 0xFFFECACAu : hovered ? 0xFFFEE2E2u : 0xFFFEF2F2u, 0xFFFCA5A5, 0xFFDC2626};
    case ButtonStyle::kSuccess: {
      const unsigned fill = pressed || hovered ? 0xFF15803D : 0xFF16A34A;
      return {fill, fill, 0xFFFFFFFF};
    }
  }
  return {0xFFFFFFFF, 0xFFCBD5E1, 0xFF0F172A};
}

void StyledButton::paintEvent(QPaintEvent*) {
  QPixmap buffer(size() * devicePixelRatioF());
  buffer.setDevicePixelRatio(devicePixelRatioF());
  buffer.fill(QColor(0xFFF8FAFCu));  // the card behind the rounded corners
  {
    QPainter p(&buffer);
    p.setRenderHint(QPainter::Antialiasing);
    const Colours c = CurrentColours();
    const QRectF r(0.5, 0.5, width() - 1.0, height() - 1.0);
    const qreal radius = 7.0 * scale_;
    p.setPen(QPen(QColor(c.border), 1));
    p.setBrush(QColor(c.fill));
    p.drawRoundedRect(r, radius, radius);
    if (hasFocus()) {  // the keyboard's place: a ring inside the edge
      p.setPen(QPen(QColor(style_ == ButtonStyle::kPrimary || style_ == ButtonStyle::kSuccess ? 0xFFFFFFFFu : 0xFF4F46E5u),
                    2, Qt::SolidLine));
      p.setBrush(Qt::NoBrush);
      const qreal inset = std::max<qreal>(2.5, 3 * scale_);
      p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), std::max<qreal>(1, radius - inset),
                        std::max<qreal>(1, radius - inset));
    }
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(scale_ * 12.666667f + 0.5f)));
    p.setFont(font);
    p.setPen(QColor(c.text));
    p.drawText(r, Qt::AlignCenter, text().left(127));
  }
  QPainter(this).drawPixmap(0, 0, buffer);
}

void StyledButton::keyPressEvent(QKeyEvent* event) {
  // Enter presses it like Space does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (isEnabled()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void StyledButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void StyledButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  QAbstractButton::changeEvent(event);
}

}  // namespace quennix
