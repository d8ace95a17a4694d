#pragma once
// The application's icon for the tray and the windows: icon.png from the usual places when there
// is one, else a drawn one (an indigo rounded square with a white Q).
#include <QIcon>

namespace quennix {

QIcon AppIcon();

}  // namespace quennix
