// Draws the Quennix mark (a ring whose tail is a pointer, on an indigo-to-violet tile) as the
// 256 x 256 application icon, and the 260 x 70 logo: the mark beside two screens joined by a
// stream of chevrons. Plain geometry, no fonts, so the pictures come out the same everywhere.
// usage: quennix-logo <logo.png> <icon.png>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kIndigo(0x4F, 0x46, 0xE5), kViolet(0x7C, 0x3A, 0xED), kSky(0x02, 0x84, 0xC7), kSlate(0x0F, 0x17, 0x2A);

// The mark in a square of side `size` at `origin`.
void DrawMark(QPainter& p, QPointF origin, double size) {
  const double u = size / 100.0;  // drawn on a 100-unit grid
  auto at = [&](double x, double y) { return origin + QPointF(x * u, y * u); };
  QLinearGradient tile(at(0, 0), at(100, 100));
  tile.setColorAt(0, kIndigo);
  tile.setColorAt(1, kViolet);
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(at(2, 2), QSizeF(96 * u, 96 * u)), 22 * u, 22 * u);

  // The ring of the Q.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 11 * u, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(at(20, 18), QSizeF(54 * u, 54 * u)), -12 * 16, 294 * 16);

  // Its tail: a pointer arrow leaving the ring to the lower right.
  QPainterPath arrow;
  arrow.moveTo(at(52, 50));
  arrow.lineTo(at(84, 66));
  arrow.lineTo(at(70, 70));
  arrow.lineTo(at(80, 86));
  arrow.lineTo(at(72, 90));
  arrow.lineTo(at(63, 74));
  arrow.lineTo(at(54, 84));
  arrow.closeSubpath();
  p.setPen(QPen(kIndigo.darker(140), 2.5 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
}

// A small screen: frame, picture and stand.
void DrawScreen(QPainter& p, QRectF r, const QColor& picture) {
  p.setPen(Qt::NoPen);
  p.setBrush(kSlate);
  p.drawRoundedRect(r, 5, 5);
  p.setBrush(picture);
  p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 2, 2);
  p.setBrush(kSlate);
  p.drawRect(QRectF(r.center().x() - 3, r.bottom(), 6, 6));
  p.drawRoundedRect(QRectF(r.center().x() - 12, r.bottom() + 6, 24, 4), 2, 2);
}

// A transparent picture of the size, drawn on by `draw`.
QImage Drawn(int width, int height, const std::function<void(QPainter&)>& draw) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return image;
}

void DrawLogo(QPainter& p) {
  DrawMark(p, {0, 0}, 70);
  DrawScreen(p, QRectF(86, 12, 60, 40), kSky);
  DrawScreen(p, QRectF(196, 12, 60, 40), kViolet);
  // The stream between them: three chevrons brightening towards the viewer.
  for (int i = 0; i < 3; ++i) {
    QColor c = kIndigo;
    c.setAlphaF(0.45 + 0.27 * i);
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double x = 156 + i * 12;
    QPainterPath chevron;
    chevron.moveTo(x, 22);
    chevron.lineTo(x + 9, 32);
    chevron.lineTo(x, 42);
    p.drawPath(chevron);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quennix-logo <logo.png> <icon.png>\n");
    return 2;
  }
  const QImage logo = Drawn(260, 70, DrawLogo);
  const QImage icon = Drawn(256, 256, [](QPainter& p) { DrawMark(p, {0, 0}, 256); });
  if (!logo.save(QString::fromLocal8Bit(argv[1]), "PNG") || !icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "quennix-logo: could not write the pictures\n");
    return 1;
  }
  return 0;
}
