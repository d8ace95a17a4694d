#pragma once
// The application's pictures: the icon of the windows and the tray (the built-in one, drawn by
// tools/quennix-logo; icon.png from the usual places only if that could not load) and the 260 x 70
// header logo (logo.png from the usual places first, else the built-in one).
#include <QIcon>
#include <QImage>

namespace quennix {

QIcon AppIcon();
// A null image when none loads (the window then paints its placeholder square).
QImage AppLogo();

}  // namespace quennix
