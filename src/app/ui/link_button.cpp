#include "app/ui/link_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/ui/main_window_painter.h"

namespace quennix {

LinkButton::LinkButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void LinkButton::SetScale(float scale) {
  scale_ = scale;
  update();
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale_, scale_);
  QFont font(UiFontFamily());
  font.setPointSizeF(10.400001 * 72.0 / p.device()->logicalDpiY());
  font.setUnderline(true);
  p.setFont(font);
  p.setPen(QColor(0xFF2563EBu));
  const QRectF box(0, 0, width() / scale_, height() / scale_);
  p.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text());
  if (hasFocus()) {
    const QRectF ink = p.boundingRect(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text());
    p.setPen(QPen(QColor(0xFF2563EBu), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(ink.adjusted(-2, 0, 1, 1).intersected(box.adjusted(0.5, 0.5, -0.5, -0.5)));
  }
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace quennix
