#include "app/ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/ui/app_icon.h"
#include "app/ui/main_window_painter.h"
#include "app/ui/privacy_page.h"
#include "app/ui/remote_session_window.h"
#include "app/ui/styled_button.h"
#include "app/ui/telemetry_consent.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "core/log.h"

namespace quennix {

namespace {

constexpr const char* kTag = "Quennix";

struct ControlRect {
  int id;
  QRectF design;
};
// Design rectangles of the controls, in creation order (which is also the tab order of the edits
// and the checkbox, the only tab stops).
constexpr ControlRect kControls[] = {
    {kCmdCopyInvitation, {40, 292, 184, 36}}, {kCmdDisconnect, {232, 292, 124, 36}},
    {kCmdAccept, {40, 292, 152, 36}},         {kCmdDecline, {204, 292, 152, 36}},
    {MainWindow::kIdEdit, {416, 186, 292, 24}}, {MainWindow::kPinEdit, {416, 250, 292, 24}},
    {kCmdConnect, {404, 292, 316, 36}},       {MainWindow::kConsentBox, {470, 438, 214, 20}},
};

QLineEdit* MakeEdit(QWidget* parent, const char* cue) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setPlaceholderText(QString::fromUtf8(cue));
  edit->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: #0F172A; border: none; }"));
  return edit;
}

// The first logo file that loads; none gives the placeholder square.
QImage LoadLogo() {
  for (const char* path : {"src/public/logo.png", "public/logo.png", "logo.png"}) {
    QImage image(QString::fromUtf8(path));
    if (!image.isNull()) return image;
  }
  return {};
}

MainWindowView::Status ToView(const StatusLine& line) {
  return {QString::fromStdU16String(line.text), line.level};
}

}  // namespace

MainWindow::MainWindow(RemoteSessionWindow& remoteWindow)
    : tray_({[this] { Command(kCmdShowWindow); }, [this] { Command(kCmdTrayDisconnect); }}),
      copier_([this](const QString& caption) { copy_->setText(caption); }),
      notice_({[] { return TelemetryNoticeDue(); }, [] { MarkTelemetryNoticeShown(); }}),
      remote_(remoteWindow) {
  setWindowTitle(QStringLiteral("Quennix"));
  setWindowIcon(AppIcon());
  logo_ = LoadLogo();
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  CreateControls();
  const double d = DpiScale();
  setMinimumSize(MainWindowLayout::MinimumClientSize(d));
  remote_.setIcon(windowIcon());
  resize(static_cast<int>(760 * d + 0.5), static_cast<int>(470 * d + 0.5));
  LayOut();
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls() {
  copy_ = new StyledButton(QString::fromUtf8(InvitationCopier::kCaption), ButtonStyle::kSecondary, this);
  disconnect_ = new StyledButton(QStringLiteral("Disconnect"), ButtonStyle::kDanger, this);
  disconnect_->setEnabled(false);
  accept_ = new StyledButton(QStringLiteral("Accept Connection"), ButtonStyle::kSuccess, this);
  accept_->hide();
  decline_ = new StyledButton(QStringLiteral("Decline"), ButtonStyle::kDanger, this);
  decline_->hide();
  idEdit_ = MakeEdit(this, "e.g. 123 456 789");
  pinEdit_ = MakeEdit(this, "6-digit PIN");
  pinEdit_->setEchoMode(QLineEdit::Password);
  connect_ = new StyledButton(QStringLiteral("Connect to Desktop"), ButtonStyle::kPrimary, this);
  consent_ = new QCheckBox(QStringLiteral("Send anonymous quality data"), this);
  consent_->setStyleSheet(QStringLiteral("QCheckBox { color: rgb(100, 116, 139); background: white; }"));
  consent_->setChecked(TelemetryEnabled());
  consent_->setEnabled(!TelemetrySwitchedOffByEnvironment());
  setTabOrder(idEdit_, pinEdit_);
  setTabOrder(pinEdit_, consent_);

  for (int id : {int(kCmdCopyInvitation), int(kCmdDisconnect), int(kCmdAccept), int(kCmdDecline), int(kCmdConnect)}) {
    QObject::connect(Button(id), &QAbstractButton::clicked, this, [this, id] { Command(id); });
  }
  for (QLineEdit* edit : {idEdit_, pinEdit_}) {
    edit->installEventFilter(this);
    QObject::connect(edit, &QLineEdit::returnPressed, this, [this] { Command(kCmdConnect); });
  }
  QObject::connect(consent_, &QCheckBox::clicked, this, [this](bool ticked) { OnConsentToggled(ticked); });
}

double MainWindow::DpiScale() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const double dpi = s ? s->logicalDotsPerInchY() : 0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void MainWindow::LayOut() {
  if (!MainWindowLayout::Compute(width(), height(), DpiScale(), layout_)) return;
  const int fontPixels = layout_.FontPixels(14.666667);
  if (fontPixels != editFontPixels_) {
    editFontPixels_ = fontPixels;
    QFont edit(QStringLiteral("Segoe UI Variable Text"));
    edit.setPixelSize(fontPixels);
    idEdit_->setFont(edit);
    pinEdit_->setFont(edit);
    QFont box(QStringLiteral("Segoe UI Variable Text"));
    box.setPixelSize(layout_.FontPixels(10.666667));
    consent_->setFont(box);
  }
  for (const ControlRect& c : kControls) {
    QWidget* w = c.id == kIdEdit ? static_cast<QWidget*>(idEdit_)
                 : c.id == kPinEdit ? static_cast<QWidget*>(pinEdit_)
                 : c.id == kConsentBox ? static_cast<QWidget*>(consent_)
                                        : Button(c.id);
    w->setGeometry(layout_.Place(c.design));
  }
  for (StyledButton* b : {copy_, disconnect_, accept_, decline_, connect_}) b->SetScale(layout_.scale);
  update();
}

StyledButton* MainWindow::Button(int id) const {
  switch (id) {
    case kCmdCopyInvitation: return copy_;
    case kCmdDisconnect: return disconnect_;
    case kCmdAccept: return accept_;
    case kCmdDecline: return decline_;
    case kCmdConnect: return connect_;
    default: return nullptr;
  }
}

void MainWindow::Command(int id) {
  switch (id) {
    case kCmdCopyInvitation: copier_.Copy(g_hostNolvetId, g_hostPin); break;
    case kCmdDisconnect: DisconnectCommand(); break;
    case kCmdTrayDisconnect: DisconnectHostViewer(); break;
    case kCmdConnect: ConnectToRemoteHost(); break;
    case kCmdAccept: AcceptCommand(); break;
    case kCmdDecline: DeclineCommand(); break;
    case kCmdShowWindow: ShowMain(); break;
    default: break;
  }
}

void MainWindow::OnConsentToggled(bool ticked) {
  SetTelemetryConsent(ticked);
  Log(kLogInfo, kTag, std::string("Anonymous quality data ") + (ticked ? "on." : "off."));
  notice_.Hide();
}

void MainWindow::ShowTelemetryNotice() { notice_.Show(consent_); }

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  QTimer::singleShot(0, this, [this] { ShowTelemetryNotice(); });  // once the window is on the screen
}

void MainWindow::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QImage buffer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(devicePixelRatioF());
  {
    QPainter p(&buffer);
    MainWindowView view;
    view.hostNolvetId = g_hostNolvetId;
    view.hostPin = g_hostPin;
    view.host = ToView(g_hostStatus);
    view.network = ToView(g_networkStatus);
    view.viewer = ToView(g_viewerStatus);
    view.approvalPending = g_approvalPending;
    view.approvalSecondsLeft = g_approvalSecondsLeft;
    view.idFocused = idFocused_;
    view.pinFocused = pinFocused_;
    view.logo = &logo_;
    PaintMainWindow(p, layout_, view);
  }
  QPainter(this).drawImage(0, 0, buffer);
}

void MainWindow::resizeEvent(QResizeEvent*) {
  if (!isMinimized()) LayOut();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF at = layout_.ToDesign(event->position().toPoint());
  if (MainWindowAreas::DetailsLink().contains(at)) {
    OpenPrivacyPage(AppState::apiBaseUrl);
  } else if (MainWindowAreas::IdInputBox().contains(at)) {
    idEdit_->setFocus(Qt::MouseFocusReason);
  } else if (MainWindowAreas::PinInputBox().contains(at)) {
    pinEdit_->setFocus(Qt::MouseFocusReason);
  }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = layout_.ToDesign(event->position().toPoint());
  if (MainWindowAreas::DetailsLink().contains(at)) {
    setCursor(Qt::PointingHandCursor);
  } else if (MainWindowAreas::IdInputBox().contains(at) || MainWindowAreas::PinInputBox().contains(at)) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    const bool in = event->type() == QEvent::FocusIn;
    (watched == idEdit_ ? idFocused_ : pinFocused_) = in;
    update();  // the focus ring is the input box's border, painted here
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    QCoreApplication::exit(0);
    return;
  }
  event->ignore();
  if (AppState::trayIconShown) {
    HideMain();
    return;
  }
  if (QMessageBox::question(this, QStringLiteral("Quennix"), QStringLiteral("Exit Quennix?"),
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
    quitting_ = true;
    QCoreApplication::exit(0);
  }
}

// AppWindow.

void MainWindow::Repaint() { update(); }

void MainWindow::ShowApprovalButtons(bool approval) {
  accept_->setVisible(approval);
  decline_->setVisible(approval);
  copy_->setVisible(!approval);
  disconnect_->setVisible(!approval);
}

void MainWindow::SetDisconnectEnabled(bool enabled) { disconnect_->setEnabled(enabled); }
void MainWindow::SetConnectEnabled(bool enabled) { connect_->setEnabled(enabled); }

void MainWindow::ShowMain() {
  // Shown again without a position of its own, the window manager would place it anew. The
  // position goes to the native window (a widget's move to where it stood changes nothing there).
  if (hiddenAt_ && isHidden() && windowHandle()) windowHandle()->setPosition(*hiddenAt_);
  hiddenAt_.reset();
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::HideMain() {
  // Without a notification area a hidden window could not be brought back.
  if (TrayIcon::Available()) {
    if (isVisible()) hiddenAt_ = geometry().topLeft();
    hide();
  } else {
    showMinimized();
  }
}

void MainWindow::AlertIncomingRequest() {
  ShowMain();
  QApplication::alert(this);
}

void MainWindow::AddTrayIcon(bool balloon) { tray_.Add(/*autoAccept=*/!balloon); }
void MainWindow::RemoveTrayIcon() { tray_.Remove(); }

std::u16string MainWindow::RemoteIdText() const { return idEdit_->text().left(255).toStdU16String(); }
std::u16string MainWindow::RemotePinText() const { return pinEdit_->text().left(255).toStdU16String(); }

void MainWindow::SetRemoteFields(const std::u16string& id, const std::u16string& pin) {
  idEdit_->setText(QString::fromStdU16String(id));
  pinEdit_->setText(QString::fromStdU16String(pin));
}

bool MainWindow::ConfirmDisconnectViewer() {
  return QMessageBox::question(this, QStringLiteral("Quennix"),
                               QStringLiteral("Stop streaming and disconnect remote viewer?"),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::ShowRemoteWindow(int desktopWidth, int desktopHeight) {
  // On the screen the main window was on.
  remote_.ShowForDesktop(desktopWidth, desktopHeight, screen());
}

void MainWindow::HideRemoteWindow() { remote_.HideSession(); }

void MainWindow::ReleaseHeldInput() { remote_.Input().ReleaseHeldInput(); }

void MainWindow::ClearRemoteCursors() { remote_.Cursor().Reset(); }

void MainWindow::OnTimer(int) {}

void MainWindow::Quit() {
  quitting_ = true;
  hide();
  QCoreApplication::exit(0);  // not quit(): that would ask every window first
}

}  // namespace quennix
