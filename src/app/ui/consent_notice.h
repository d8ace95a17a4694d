#pragma once
// The one-time notice about anonymous quality reports: a balloon above the consent checkbox, shown
// at the first start with reports on, hidden after 20 s or when the checkbox changes. It counts as
// shown only once it has really appeared on the screen, so a start that never gets that far shows
// it next time.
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

  // At start-up, after the main window is shown. At most once per run.
  void Show(QWidget* checkbox);
  void Hide();
  QWidget* Balloon() const { return balloon_.data(); }

 private:
  class ExposeWatch;
  Consent consent_;
  QPointer<QWidget> balloon_;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<ExposeWatch> watch_;
  bool created_ = false;
};

}  // namespace quennix
