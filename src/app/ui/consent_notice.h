#pragma once
// The one-time notice about anonymous quality reports: a balloon whose tip points at the consent
// checkbox (the middle of its top edge, 2 pixels down), shown at the first start with reports on
// and hidden after 20 s or when the checkbox changes. It waits until the main window is on the
// screen where the window manager put it, follows the window when it moves, and steps aside while
// the window is hidden, minimised or behind another program's. It counts as shown only once it
// has really appeared on the screen, so a start that never gets that far shows it next time.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;

namespace quennix {

class ConsentNotice {
 public:
  static constexpr int kHideMs = 20000;
  static constexpr const char* kTitle = "Anonymous quality data";
  static constexpr const char* kText =
      "After each session Quennix sends an anonymous report on connection quality (no IDs, PINs, screen content, "
      "keystrokes or addresses). Untick to turn it off. Details explains what is sent.";

  struct Consent {
    std::function<bool()> shouldShow;  // settings exist, reports enabled, notice not shown yet
    std::function<void()> markShown;
  };

  explicit ConsentNotice(Consent consent);
  ~ConsentNotice();

  // At start-up, when the main window is shown. At most once per run.
  void Show(QWidget* checkbox);
  void Hide();
  QWidget* Balloon() const { return balloon_.data(); }
  // The screen point the balloon's tip is at: the middle of the checkbox's top edge, 2 down.
  QPoint Anchor() const;

 private:
  class Watch;
  // Places the balloon at the checkbox and shows or hides it with the window.
  void Follow();

  Consent consent_;
  QPointer<QWidget> balloon_;
  QPointer<QWidget> checkbox_;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<Watch> watch_;
  bool created_ = false;
  bool windowActive_ = true;  // until another window takes the focus from the main window
};

}  // namespace quennix
