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
#include <QWindow>

#include <algorithm>
#include <QToolTip>

#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/ui/app_icon.h"
#include "app/ui/link_button.h"
#include "app/ui/main_window_painter.h"
#include "app/ui/main_window_placement.h"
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

// Ties a control's id to its place in unscaled design units; LayOut turns that into pixels.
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
  logo_ = AppLogo();
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  CreateControls();
  remote_.setIcon(windowIcon());
  PlaceOnWorkArea(QMargins());  // again once the window manager has framed it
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
  details_ = new LinkButton(QStringLiteral("Details"), this);
  QObject::connect(details_, &QAbstractButton::clicked, this, [] { OpenPrivacyPage(AppState::apiBaseUrl); });
  // The fields first, then every button: a user without a mouse reaches each one with Tab.
  QWidget* order[] = {idEdit_, pinEdit_, consent_, connect_, copy_, disconnect_, accept_, decline_, details_};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  for (int id : {int(kCmdCopyInvitation), int(kCmdDisconnect), int(kCmdAccept), int(kCmdDecline), int(kCmdConnect)}) {
    QObject::connect(Button(id), &QAbstractButton::clicked, this, [this, id] { Command(id); });
  }
  for (QLineEdit* edit : {idEdit_, pinEdit_}) {
    edit->installEventFilter(this);
    QObject::connect(edit, &QLineEdit::returnPressed, this, [this] { Command(kCmdConnect); });
  }
  QObject::connect(consent_, &QCheckBox::clicked, this, [this](bool ticked) { OnConsentToggled(ticked); });
}

QScreen* MainWindow::CurrentScreen() const {
  QScreen* s = windowHandle() ? windowHandle()->screen() : nullptr;
  return s ? s : QGuiApplication::primaryScreen();
}

double MainWindow::DpiScale() const {
  const QScreen* s = CurrentScreen();
  const double dpi = s ? s->logicalDotsPerInchY() : 0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void MainWindow::PlaceOnWorkArea(QMargins frame) {
  const QScreen* s = CurrentScreen();
  if (s == nullptr) return;
  const QSize nc(frame.left() + frame.right(), frame.top() + frame.bottom());
  Apply(MainWindowPlacement::StartUp(MainWindowPlacement::WorkArea(*s), nc, DpiScale()));
}

void MainWindow::FitToScreen() {
  const QScreen* s = CurrentScreen();
  if (s == nullptr) return;
  const QRect frame = frameGeometry();
  Apply(MainWindowPlacement::Fit(MainWindowPlacement::WorkArea(*s), frame, frame.size() - size(), DpiScale()));
  LayOut();
}

void MainWindow::Apply(const MainWindowPlacement& placement) {
  setMinimumSize(placement.minimum);
  if (placement.client != size()) resize(placement.client);
  if (placement.frameTopLeft != frameGeometry().topLeft()) move(placement.frameTopLeft);  // the frame's corner
}

void MainWindow::WatchScreen(QScreen* screen) {
  QObject::disconnect(screenDpi_);
  QObject::disconnect(screenArea_);
  if (screen == nullptr) return;
  screenDpi_ = QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { FitToScreen(); });
  screenArea_ = QObject::connect(screen, &QScreen::availableGeometryChanged, this, [this] { FitToScreen(); });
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
  details_->setGeometry(layout_.Place(MainWindowAreas::DetailsLink()));
  details_->SetScale(layout_.scale);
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
    // The tray entry ends the session at once, while the window's button goes through
    // DisconnectCommand, which asks first.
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
  // The notice has served its purpose once the user has made a choice, whichever way.
  notice_.Hide();
}

void MainWindow::ShowTelemetryNotice() { notice_.Show(consent_); }

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  QWindow* handle = windowHandle();
  handle->installEventFilter(this);  // its first expose: framed and placed by the window manager
  QObject::connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
    WatchScreen(screen);
    FitToScreen();
  });
  WatchScreen(handle->screen());
  ShowTelemetryNotice();  // it waits for the window to be on the screen
}

void MainWindow::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  // The buffer is in device pixels: at a ratio of 1.5 a window of 760 by 470 gets 1140 by 705.
  // Setting the ratio on the image lets the painting code keep using logical coordinates.
  QImage buffer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(devicePixelRatioF());
  {
    // This painter lives in its own scope so that it has finished with the buffer before the
    // buffer is drawn to the window.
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
  // A minimised window has no useful size to lay out for.
  if (!isMinimized()) LayOut();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF at = layout_.ToDesign(event->position().toPoint());
  if (MainWindowAreas::IdInputBox().contains(at)) {
    idEdit_->setFocus(Qt::MouseFocusReason);
  } else if (MainWindowAreas::PinInputBox().contains(at)) {
    pinEdit_->setFocus(Qt::MouseFocusReason);
  }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = layout_.ToDesign(event->position().toPoint());
  if (MainWindowAreas::IdInputBox().contains(at) || MainWindowAreas::PinInputBox().contains(at)) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle()) {
    if (event->type() == QEvent::Expose && !placedWithFrame_ && windowHandle()->isExposed()) {
      placedWithFrame_ = true;
      // Now that its frame is known, the whole window fits the work area, centred.
      QTimer::singleShot(0, this, [this] { PlaceOnWorkArea(windowHandle()->frameMargins()); });
    }
    return false;
  }
  if ((watched == idEdit_ || watched == pinEdit_) &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool in = event->type() == QEvent::FocusIn;
    (watched == idEdit_ ? idFocused_ : pinFocused_) = in;
    update();  // the focus ring is the input box's border, painted here
  }
  return QWidget::eventFilter(watched, event);
}

QString MainWindow::StatusTextAt(QPointF at) const {
  const StatusLine* line = MainWindowAreas::HostStatusBar().contains(at)     ? &g_hostStatus
                           : MainWindowAreas::ViewerStatusBar().contains(at) ? &g_viewerStatus
                           : MainWindowAreas::ServerPill().contains(at)      ? &g_networkStatus
                                                                             : nullptr;
  return line ? QString::fromStdU16String(line->text) : QString();
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = StatusTextAt(layout_.ToDesign(help->pos()));
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

// A close is accepted only once quitting_ is set. Otherwise it is ignored, and the window is
// hidden when the tray icon is shown; without the icon the user is asked whether to exit.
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

// Exactly one pair of buttons is visible at a time, since both occupy the same row.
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
  // Draws attention to the taskbar entry in case the system did not let the window become active.
  QApplication::alert(this);
}

// The tray takes the opposite flag: balloon true means autoAccept false.
void MainWindow::AddTrayIcon(bool balloon) { tray_.Add(/*autoAccept=*/!balloon); }
void MainWindow::RemoveTrayIcon() { tray_.Remove(); }

// At most 255 UTF-16 units are handed on, however much was pasted into the field.
std::u16string MainWindow::RemoteIdText() const { return idEdit_->text().left(255).toStdU16String(); }
std::u16string MainWindow::RemotePinText() const { return pinEdit_->text().left(255).toStdU16String(); }

void MainWindow::SetRemoteFields(const std::u16string& id, const std::u16string& pin) {
  idEdit_->setText(QString::fromStdU16String(id));
  pinEdit_->setText(QString::fromStdU16String(pin));
}

void MainWindow::ClearRemotePin() { pinEdit_->clear(); }

bool MainWindow::ConfirmDisconnectViewer() {
  // The dialog runs its own event loop, so messages and timers are still handled while it is open;
  // the session may have ended by the time the answer is returned.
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
  // Set first, so that a close event arriving during the exit is accepted instead of hiding the
  // window or asking.
  quitting_ = true;
  hide();
  QCoreApplication::exit(0);  // not quit(): that would ask every window first
}

}  // namespace quennix
