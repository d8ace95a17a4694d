#pragma once
// The window that shows the remote desktop (the renderer draws into it) and carries the mouse and
// keyboard to the host. While it has the focus it grabs the keyboard, so the desktop's own shortcuts
// (Alt+Tab, Super, Alt+F4) reach the host; the grab ends when the focus leaves, and every key and
// button still held is released on the host then.
//
// Two ways out, both confirmed: the close button and the disconnect chord (Ctrl+Z, or
// Ctrl+Alt+Shift+Q with QUENNIX_DISCONNECT_CHORD=ctrl+alt+shift+q). Ctrl+Alt+Shift+S toggles
// statistics in the title.
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "viewer/window/remote_cursor.h"
#include "viewer/window/remote_input.h"
#include "viewer/window/remote_pointer_state.h"

namespace quennix {

struct RemoteSize {
  int width = 1920;
  int height = 1080;
};

class RemoteDesktopWindow : public QWindow {
 public:
  static constexpr const char* kTitle = "Quennix Remote Session";
  static constexpr int kStatsTitleMs = 1000;

  struct Hooks {
    RemoteInputChannel channel;
    // The remote desktop's size (1920 x 1080 until the first picture).
    std::function<RemoteSize()> desktopSize;
    // New client size in device pixels, not minimised and not empty (renderer, session report).
    std::function<void(int width, int height)> onResized;
    // The user confirmed leaving the session (posted, runs from the event loop).
    std::function<void()> onDisconnect;
    // Yes/No question; empty uses a message box owned by this window.
    std::function<bool(const QString& text, const QString& help)> confirm;
    // The statistics title; empty reads the process's SessionStats.
    std::function<std::string()> statsTitle;
    // Where keys and buttons released on focus loss are counted; null keeps a count of its own.
    std::atomic<uint64_t>* heldInputsReleased = nullptr;
  };

  explicit RemoteDesktopWindow(Hooks hooks);
  ~RemoteDesktopWindow() override;

  RemoteInput& Input() { return *input_; }
  RemoteCursor& Cursor() { return *cursor_; }
  RemotePointerState& Pointer() { return pointer_; }

  // Shown for a session: statistics title timer on (its title is set by the caller).
  void StartStatsTitleTimer();
  // Session over: the window's timers stop.
  void StopTimers();
  bool StatsTitleOn() const { return statsTitleOn_.load(); }

  // Help text under the disconnect question: how to move the chord.
  static QString ChordHelpText();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  RemotePoint Map(QPointF logical) const;
  void HandleButton(QMouseEvent* event, bool down);
  void ReportSize(QSize size);
  void AskDisconnect(const QString& text, const QString& help);
  bool Confirm(const QString& text, const QString& help);
  void TickStatsTitle();
  void ApplyLocalCursor();

  Hooks hooks_;
  RemotePointerState pointer_;
  std::unique_ptr<RemoteInput> input_;
  std::unique_ptr<RemoteCursor> cursor_;
  QTimer statsTimer_, moveFlushTimer_, resendTimer_;
  std::atomic<bool> statsTitleOn_{false};
  bool asking_ = false;
};

}  // namespace quennix
