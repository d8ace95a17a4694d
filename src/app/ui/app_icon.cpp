/*
 * Takes icon.png from the first path that gives an icon and otherwise paints one. The paths are
 * relative, so the result depends on the working directory.
 */
#include "app/ui/app_icon.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

namespace quennix {

namespace {

QPixmap DrawnIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF4F46E5u));
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.25, size * 0.25);
  QFont font;
  font.setBold(true);
  // Integer arithmetic, multiplied before dividing: size 16 gives a letter of 10 pixels, 48 gives
  // 32.
  font.setPixelSize(size * 2 / 3);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  for (const char* path : {"src/public/icon.png", "public/icon.png", "icon.png"}) {
    if (!QFile::exists(QString::fromUtf8(path))) continue;
    QIcon icon(QString::fromUtf8(path));
    if (!icon.isNull()) return icon;
  }
  QIcon icon;
  // Each size is drawn separately, so small icons are not scaled down from a large one.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(DrawnIcon(size));
  return icon;
}

}  // namespace quennix
