#include "viewer/window/remote_desktop_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include "core/clock.h"
#include "core/stats/session_stats.h"
#include "platform/x11_key_repeat.h"
#include "viewer/window/disconnect_chord.h"
#include "viewer/window/stats_title.h"

namespace quennix {

namespace {

ModifierState ModifiersOf(const QKeyEvent* event) {
  const Qt::KeyboardModifiers m = event->modifiers();
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier)};
}

// 0 stands for a button that is not forwarded, such as back or forward; HandleButton drops it.
uint8_t ButtonId(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return InputEvent::kLeftButton;
    case Qt::RightButton: return InputEvent::kRightButton;
    case Qt::MiddleButton: return InputEvent::kMiddleButton;
    default: return 0;
  }
}

std::string SessionStatsTitle() {
  SessionStats& stats = SessionStats::Instance();
  return StatsTitle(stats.GetSummary(), stats.smoothedRttUs.load());
}

}  // namespace

RemoteDesktopWindow::RemoteDesktopWindow(Hooks hooks) : hooks_(std::move(hooks)) {
  // A held key then arrives as repeated presses and one release, never as a release/press pair
  // that could be read as two strokes on a busy machine.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    EnableDetectableKeyRepeat(x11->display());
  }
  setSurfaceType(QSurface::OpenGLSurface);
  setTitle(kTitle);
  resize(1280, 720);
  for (QTimer* t : {&moveFlushTimer_, &resendTimer_}) t->setSingleShot(true);
  RemoteInput::Timers timers{
      [this](RemoteInput::Timer id, int ms) {
        (id == RemoteInput::kMoveFlush ? moveFlushTimer_ : resendTimer_).start(ms);
      },
      [this](RemoteInput::Timer id) { (id == RemoteInput::kMoveFlush ? moveFlushTimer_ : resendTimer_).stop(); }};
  input_ = std::make_unique<RemoteInput>(hooks_.channel, std::move(timers), pointer_, NowMicros,
                                         hooks_.heldInputsReleased);
  cursor_ = std::make_unique<RemoteCursor>(pointer_, this, NowMicros);
  input_->onCursorModeChanged = [this] { cursor_->UpdateRendererCursorMode(); };
  cursor_->onRefresh = [this] { ApplyLocalCursor(); };
  QObject::connect(&moveFlushTimer_, &QTimer::timeout, [this] { input_->OnTimer(RemoteInput::kMoveFlush); });
  QObject::connect(&resendTimer_, &QTimer::timeout, [this] { input_->OnTimer(RemoteInput::kPointerResend); });
  QObject::connect(&statsTimer_, &QTimer::timeout, [this] { TickStatsTitle(); });
}

RemoteDesktopWindow::~RemoteDesktopWindow() = default;

QString RemoteDesktopWindow::ChordHelpText() {
  const DisconnectChord& chord = DisconnectChord::Current();
  if (chord.Moved()) {
    return QStringLiteral("Ctrl+Alt+Shift+Q leaves the session (set by %1).").arg(DisconnectChord::kVariable);
  }
  return QStringLiteral(
             "Ctrl+Z leaves the session, so it does not reach the remote desktop as Undo. To send Ctrl+Z to the "
             "remote desktop, start Quennix with %1=%2; Ctrl+Alt+Shift+Q then leaves the session.")
      .arg(DisconnectChord::kVariable, DisconnectChord::kMovedValue);
}

void RemoteDesktopWindow::StartStatsTitleTimer() { statsTimer_.start(kStatsTitleMs); }

void RemoteDesktopWindow::StopTimers() {
  statsTimer_.stop();
  moveFlushTimer_.stop();
  resendTimer_.stop();
}

void RemoteDesktopWindow::TickStatsTitle() {
  // The timer ticks on while statistics are off, so the chord has only to flip the flag; the
  // figures then appear at the next tick, up to a second later.
  if (!statsTitleOn_.load()) return;
  setTitle(QString::fromStdString(hooks_.statsTitle ? hooks_.statsTitle() : SessionStatsTitle()));
}

// Qt reports logical pixels, but the mapping works in device pixels. At a ratio of 1.5 a 1280 x
// 720 window counts as 1920 x 1080, and the point (100, 50) goes in as (150, 75). Without a size
// hook the desktop is taken as 1920 x 1080.
RemotePoint RemoteDesktopWindow::Map(QPointF logical) const {
  const qreal dpr = devicePixelRatio();
  const RemoteSize desktop = hooks_.desktopSize ? hooks_.desktopSize() : RemoteSize{};
  RemotePoint p;
  ClientToRemote(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr), desktop.width, desktop.height,
                 static_cast<int>(logical.x() * dpr), static_cast<int>(logical.y() * dpr), p);
  return p;  // used even when the mapping had nothing to map to: (0, 0)
}

bool RemoteDesktopWindow::event(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    // With the flag cleared RendererDrawsCursor holds, so it must change before the renderer is
    // told. The next mouse move sets it again.
    pointer_.pointerInside = false;
    cursor_->UpdateRendererCursorMode();
  }
  return QWindow::event(event);
}

void RemoteDesktopWindow::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  ReportSize(event->size());
}

void RemoteDesktopWindow::exposeEvent(QExposeEvent* event) {
  QWindow::exposeEvent(event);
  // A window sized while hidden is drawn at that size only once it is on the screen: tell the
  // renderer again, so that its first full picture fills the window as it is now.
  if (isExposed()) ReportSize(size());
}

void RemoteDesktopWindow::ReportSize(QSize size) {
  const qreal dpr = devicePixelRatio();
  const int w = static_cast<int>(size.width() * dpr), h = static_cast<int>(size.height() * dpr);
  // A minimised or empty window reports nothing, so onResized gets positive sizes only. Fractions
  // are cut: 801 x 601 at a ratio of 1.25 gives 1001 x 751.
  if (windowStates().testFlag(Qt::WindowMinimized) || w <= 0 || h <= 0) return;
  if (hooks_.onResized) hooks_.onResized(w, h);
}

void RemoteDesktopWindow::focusInEvent(QFocusEvent* event) {
  QWindow::focusInEvent(event);
  setKeyboardGrabEnabled(true);
}

void RemoteDesktopWindow::focusOutEvent(QFocusEvent* event) {
  QWindow::focusOutEvent(event);
  setKeyboardGrabEnabled(false);
  input_->ReleaseHeldInput();
}

void RemoteDesktopWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window stays; the shell hides it when the session has ended
  AskDisconnect(QStringLiteral("Disconnect and return to Quennix?"), QString());
}

bool RemoteDesktopWindow::Confirm(const QString& text, const QString& help) {
  if (hooks_.confirm) return hooks_.confirm(text, help);
  QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::Yes | QMessageBox::No);
  box.setInformativeText(help);
  // Asking for winId creates the native window; before that windowHandle can be null. The
  // transient parent ties the question to this window.
  box.winId();
  box.windowHandle()->setTransientParent(this);
  return box.exec() == QMessageBox::Yes;
}

void RemoteDesktopWindow::AskDisconnect(const QString& text, const QString& help) {
  // The message box runs its own event loop, so a second close or chord can arrive while it is
  // open; that one is ignored.
  if (asking_) return;
  asking_ = true;
  // The question takes the focus: let go of the keyboard and of everything held on the host first.
  setKeyboardGrabEnabled(false);
  input_->ReleaseHeldInput();
  const bool yes = Confirm(text, help);
  // Nothing here takes the keyboard grab back after a no: it returns with the next focusInEvent.
  asking_ = false;
  if (yes && hooks_.onDisconnect) {
    // Posted so that the close or key handler returns before onDisconnect runs; with this window
    // as the context, the call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this] { hooks_.onDisconnect(); }, Qt::QueuedConnection);
  }
}

void RemoteDesktopWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();  // never handled locally: Alt, F10 and Alt+F4 go to the host too
  const auto key = KeyFromX11(event->nativeScanCode(), event->nativeVirtualKey());
  if (!key) return;
  const ModifierState mods = ModifiersOf(event);
  // Both chords are tested before OnKeyDown, so their letter is not sent to the host, while the
  // modifiers went out as ordinary keys when pressed. The letter's later key-up finds no held
  // entry in OnKeyUp and is dropped.
  if (IsStatsChord(key->virtualKey, mods)) {
    if (event->isAutoRepeat()) return;
    const bool wasOn = statsTitleOn_.exchange(!statsTitleOn_.load());
    if (wasOn) setTitle(QString::fromUtf8(kRemoteTitleConnected));
    return;
  }
  if (DisconnectChord::Current().Matches(key->virtualKey, mods)) {
    if (!event->isAutoRepeat()) AskDisconnect(QStringLiteral("Disconnect from remote desktop?"), ChordHelpText());
    return;
  }
  input_->OnKeyDown(*key);
}

void RemoteDesktopWindow::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  if (event->isAutoRepeat()) return;  // X11 repeats as release/press pairs; only the press repeats here
  const auto key = KeyFromX11(event->nativeScanCode(), event->nativeVirtualKey());
  if (key) input_->OnKeyUp(KeyId(*key));
}

void RemoteDesktopWindow::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // exchange gives the old value, so the renderer is told on the first move after the pointer came
  // in, not on each move.
  if (!pointer_.pointerInside.exchange(true)) cursor_->UpdateRendererCursorMode();
  input_->OnPointerMove(Map(event->position()));
}

void RemoteDesktopWindow::HandleButton(QMouseEvent* event, bool down) {
  event->accept();
  const uint8_t button = ButtonId(event->button());
  if (button == 0) return;
  input_->OnButton(down ? InputEventType::ButtonDown : InputEventType::ButtonUp, button, Map(event->position()));
}

void RemoteDesktopWindow::mousePressEvent(QMouseEvent* event) { HandleButton(event, true); }
void RemoteDesktopWindow::mouseReleaseEvent(QMouseEvent* event) { HandleButton(event, false); }

void RemoteDesktopWindow::wheelEvent(QWheelEvent* event) {
  event->accept();
  // In eighths of a degree: one notch of a usual wheel is 120.
  const int delta = event->angleDelta().y();
  if (delta == 0) return;  // horizontal wheel is not forwarded
  input_->OnWheel(Map(event->position()), static_cast<int16_t>(delta));
}

void RemoteDesktopWindow::ApplyLocalCursor() { setCursor(cursor_->LocalCursor()); }

}  // namespace quennix
