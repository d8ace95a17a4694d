#include "app/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/ui/remote_session_window.h"
#include "app/viewer_actions.h"

namespace quennix {
namespace {

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

const char* LevelColour(int level) {
  switch (level) {
    case kStatusReady: return "#16A34A";
    case kStatusPending: return "#D97706";
    case kStatusActive: return "#4F46E5";
    default: return "#DC2626";
  }
}

void ShowStatus(QLabel* label, const StatusLine& line) {
  label->setText(ToQString(line.text));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(LevelColour(line.level))));
}

}  // namespace

MainWindow::MainWindow(RemoteSessionWindow& remoteWindow) : remoteWindow_(remoteWindow) {
  setWindowTitle(QStringLiteral("Quennix"));
  setFixedSize(760, 470);
  setStyleSheet(QStringLiteral("background: white; color: #0F172A;"));

  auto* product = MakeLabel(26, 16, 300, 30);
  product->setText(QStringLiteral("<b>Quennix</b> Ultra-Low Latency Peer-to-Peer Desktop"));
  serverLabel_ = MakeLabel(536, 24, 192, 16);
  MakeLabel(40, 112, 316, 20)->setText(QStringLiteral("<b>Share Screen</b>"));
  MakeLabel(40, 134, 316, 18)->setText(QStringLiteral("Share credentials to let someone control this PC."));
  MakeLabel(52, 162, 300, 14)->setText(QStringLiteral("YOUR NOLVET ID"));
  idLabel_ = MakeLabel(52, 178, 300, 30);
  MakeLabel(52, 226, 300, 14)->setText(QStringLiteral("ONE-TIME PIN"));
  pinLabel_ = MakeLabel(52, 242, 300, 30);
  approvalLabel_ = MakeLabel(50, 336, 296, 20);
  approvalLabel_->setStyleSheet(QStringLiteral("color: #DC2626; font-weight: bold;"));
  hostStatusLabel_ = MakeLabel(66, 378, 282, 18);

  MakeLabel(404, 112, 316, 20)->setText(QStringLiteral("<b>Control Remote</b>"));
  MakeLabel(404, 134, 316, 18)->setText(QStringLiteral("Enter remote ID and PIN to start a direct session."));
  MakeLabel(416, 166, 292, 14)->setText(QStringLiteral("REMOTE NOLVET ID"));
  MakeLabel(416, 230, 292, 14)->setText(QStringLiteral("REMOTE PIN"));
  viewerStatusLabel_ = MakeLabel(430, 378, 282, 18);

  copyButton_ = MakeButton("Copy Invitation", 40, 292, 184, 36);
  disconnectButton_ = MakeButton("Disconnect", 232, 292, 124, 36);
  disconnectButton_->setEnabled(false);
  acceptButton_ = MakeButton("Accept Connection", 40, 292, 152, 36);
  acceptButton_->hide();
  declineButton_ = MakeButton("Decline", 204, 292, 152, 36);
  declineButton_->hide();
  idEdit_ = new QLineEdit(this);
  idEdit_->setGeometry(416, 186, 292, 24);
  idEdit_->setPlaceholderText(QStringLiteral("e.g. 123 456 789"));
  pinEdit_ = new QLineEdit(this);
  pinEdit_->setGeometry(416, 250, 292, 24);
  pinEdit_->setEchoMode(QLineEdit::Password);
  pinEdit_->setPlaceholderText(QStringLiteral("6-digit PIN"));
  connectButton_ = MakeButton("Connect to Desktop", 404, 292, 316, 36);

  connect(disconnectButton_, &QPushButton::clicked, this, [] { DisconnectCommand(); });
  connect(acceptButton_, &QPushButton::clicked, this, [] { AcceptCommand(); });
  connect(declineButton_, &QPushButton::clicked, this, [] { DeclineCommand(); });
  connect(connectButton_, &QPushButton::clicked, this, [] { ConnectToRemoteHost(); });
  connect(idEdit_, &QLineEdit::returnPressed, this, [] { ConnectToRemoteHost(); });
  connect(pinEdit_, &QLineEdit::returnPressed, this, [] { ConnectToRemoteHost(); });

  Repaint();
}

MainWindow::~MainWindow() = default;

QPushButton* MainWindow::MakeButton(const char* text, int x, int y, int w, int h) {
  auto* button = new QPushButton(QString::fromUtf8(text), this);
  button->setGeometry(x, y, w, h);
  return button;
}

QLabel* MainWindow::MakeLabel(int x, int y, int w, int h) {
  auto* label = new QLabel(this);
  label->setGeometry(x, y, w, h);
  return label;
}

void MainWindow::Repaint() {
  ShowStatus(serverLabel_, g_networkStatus);
  ShowStatus(hostStatusLabel_, g_hostStatus);
  ShowStatus(viewerStatusLabel_, g_viewerStatus);
  idLabel_->setText(g_hostNolvetId.empty() ? QString::fromUtf8("— — —") : ToQString(FormatNolvetId(g_hostNolvetId)));
  pinLabel_->setText(g_hostPin.empty() ? QString::fromUtf8("— —") : QString::fromStdString(g_hostPin));
  approvalLabel_->setVisible(g_approvalPending);
  approvalLabel_->setText(QStringLiteral("Incoming Request! Auto-declining in %1s").arg(g_approvalSecondsLeft));
}

void MainWindow::ShowApprovalButtons(bool approval) {
  acceptButton_->setVisible(approval);
  declineButton_->setVisible(approval);
  copyButton_->setVisible(!approval);
  disconnectButton_->setVisible(!approval);
}

void MainWindow::SetDisconnectEnabled(bool enabled) { disconnectButton_->setEnabled(enabled); }
void MainWindow::SetConnectEnabled(bool enabled) { connectButton_->setEnabled(enabled); }

void MainWindow::ShowMain() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::HideMain() {
  // Without a tray there would be no way back to a hidden window.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
  } else {
    showMinimized();
  }
}

void MainWindow::AlertIncomingRequest() {
  ShowMain();
  QApplication::alert(this);
}

void MainWindow::AddTrayIcon(bool) {}
void MainWindow::RemoveTrayIcon() {}

std::u16string MainWindow::RemoteIdText() const { return idEdit_->text().toStdU16String(); }
std::u16string MainWindow::RemotePinText() const { return pinEdit_->text().toStdU16String(); }

void MainWindow::SetRemoteFields(const std::u16string& id, const std::u16string& pin) {
  idEdit_->setText(ToQString(id));
  pinEdit_->setText(ToQString(pin));
}

bool MainWindow::ConfirmDisconnectViewer() {
  return QMessageBox::question(this, QStringLiteral("Quennix"),
                               QStringLiteral("Stop streaming and disconnect remote viewer?")) == QMessageBox::Yes;
}

void MainWindow::ShowRemoteWindow(int desktopWidth, int desktopHeight) {
  remoteWindow_.ShowForDesktop(desktopWidth, desktopHeight);
}

void MainWindow::HideRemoteWindow() { remoteWindow_.HideSession(); }
void MainWindow::ReleaseHeldInput() {}
void MainWindow::ClearRemoteCursors() {}
void MainWindow::OnTimer(int) {}

void MainWindow::Quit() {
  quitting_ = true;
  hide();
  QCoreApplication::exit(0);  // not quit(): that would ask every window first
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    QCoreApplication::exit(0);  // not quit(): that would ask every window first
    return;
  }
  event->ignore();
  if (AppState::trayIconShown) {
    HideMain();
    return;
  }
  if (QMessageBox::question(this, QStringLiteral("Quennix"), QStringLiteral("Exit Quennix?")) == QMessageBox::Yes) {
    quitting_ = true;
    QCoreApplication::exit(0);  // not quit(): that would ask every window first
  }
}

}  // namespace quennix
