#include "app/ui/tray_icon.h"

#include "app/ui/app_icon.h"

namespace quennix {

TrayIcon::TrayIcon(Commands commands) : commands_(std::move(commands)) {
  QObject::connect(menu_.addAction(QStringLiteral("Open Quennix")), &QAction::triggered, [this] {
    if (commands_.open) commands_.open();
  });
  menu_.addSeparator();
  QObject::connect(menu_.addAction(QStringLiteral("Disconnect Viewer")), &QAction::triggered, [this] {
    if (commands_.disconnect) commands_.disconnect();
  });
}

TrayIcon::~TrayIcon() { Remove(); }

void TrayIcon::Add(bool autoAccept) {
  if (shown_) return;
  icon_ = std::make_unique<QSystemTrayIcon>(AppIcon());
  icon_->setToolTip(QString::fromUtf8(kTip));
  icon_->setContextMenu(&menu_);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single left click opens it, as Linux trays do; a double-click still does.
    const bool open = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
    if (open && commands_.open) commands_.open();
  });
  icon_->show();
  if (!autoAccept) {
    icon_->showMessage(QStringLiteral("Quennix"), QStringLiteral("Your screen is being controlled"),
                       QSystemTrayIcon::Information);
  }
  shown_ = true;
}

void TrayIcon::Remove() {
  if (!shown_) return;
  icon_->hide();
  icon_.reset();
  shown_ = false;
}

}  // namespace quennix
