/*
 * Each function tries its sources in a fixed order and returns the first picture that loads. The
 * relative paths depend on the process's working directory.
 */
#include "app/ui/app_icon.h"

#include <QFile>

namespace quennix {

namespace {
constexpr const char* kBuiltInIcon = ":/quennix/quennix_icon.png";
constexpr const char* kBuiltInLogo = ":/quennix/quennix_logo.png";
}  // namespace

QIcon AppIcon() {
  QIcon icon(QString::fromUtf8(kBuiltInIcon));
  // A QIcon built from a file name can be non-null although nothing could be loaded; an empty size
  // list shows that.
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  for (const char* path : {"src/public/icon.png", "public/icon.png", "icon.png"}) {
    if (!QFile::exists(QString::fromUtf8(path))) continue;
    QIcon file(QString::fromUtf8(path));
    if (!file.isNull()) return file;
  }
  return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

QImage AppLogo() {
  for (const char* path : {"src/public/logo.png", "public/logo.png", "logo.png", kBuiltInLogo}) {
    QImage image(QString::fromUtf8(path));
    if (!image.isNull()) return image;
  }
  return {};
}

}  // namespace quennix
