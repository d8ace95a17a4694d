/*
 * Shows a consent balloon that points at a checkbox and moves with its window. Show builds the
 * balloon and installs Watch as event filter; Watch queues Follow, which places, shows or hides
 * the balloon. The running timer is the sign that the notice is still due: once Hide stops it,
 * Follow does nothing.
 */
#include "app/ui/consent_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace quennix {

// Marks the notice shown at its balloon's first expose on the screen, and follows the main window
// and the checkbox.
class ConsentNotice::Watch : public QObject {
 public:
  Watch(ConsentNotice& notice, std::function<void()> onExposed) : notice_(notice), onExposed_(std::move(onExposed)) {}
  QWindow* balloonWindow = nullptr;
  QObject* mainWidget = nullptr;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == balloonWindow) {
      // Expose events also arrive when a window stops being exposed, hence the isExposed test.
      if (event->type() == QEvent::Expose && balloonWindow->isExposed() && onExposed_) {
        // Moved out and cleared before the call, so that it runs at most once, even if it leads to
        // another expose.
        auto done = std::move(onExposed_);
        onExposed_ = nullptr;
        done();
      }
      // Leaving here keeps the balloon's own move and show events from queuing Follow, which
      // causes them.
      return false;
    }
    switch (event->type()) {
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        if (watched == mainWidget) notice_.windowActive_ = event->type() == QEvent::WindowActivate;
        [[fallthrough]];
      case QEvent::Expose:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        // After the event has reached its widget, which only then has its new place.
        QTimer::singleShot(0, this, [this] { notice_.Follow(); });
        break;
      default:
        break;
    }
    return false;
  }

 private:
  ConsentNotice& notice_;
  std::function<void()> onExposed_;
};

namespace {

QWidget* MakeBalloon(QWidget* owner) {
  auto* balloon = new QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint);
  balloon->setAttribute(Qt::WA_DeleteOnClose);
  // The #title and #balloon selectors match the object names set below; changing only one side
  // loses the bold title or the border.
  balloon->setStyleSheet(QStringLiteral(
      "QWidget { background: #FFFFE1; color: #0F172A; } QLabel#title { font-weight: bold; }"
      " QWidget#balloon { border: 1px solid #64748B; }"));
  balloon->setObjectName(QStringLiteral("balloon"));
  auto* title = new QLabel(QString::fromUtf8(ConsentNotice::kTitle));
  title->setObjectName(QStringLiteral("title"));
  auto* close = new QToolButton;
  close->setText(QStringLiteral("\u00D7"));
  close->setAutoRaise(true);
  auto* head = new QHBoxLayout;
  head->addWidget(title, 1);
  head->addWidget(close);
  auto* text = new QLabel(QString::fromUtf8(ConsentNotice::kText));
  text->setWordWrap(true);
  text->setMaximumWidth(320);
  auto* layout = new QVBoxLayout(balloon);
  layout->setContentsMargins(10, 6, 10, 10);
  layout->addLayout(head);
  layout->addWidget(text);
  // Follow places the balloon by its width and height, so the size is settled before the first
  // move.
  balloon->adjustSize();
  return balloon;
}

}  // namespace

ConsentNotice::ConsentNotice(Consent consent) : consent_(std::move(consent)) {}

ConsentNotice::~ConsentNotice() {
  if (balloon_) balloon_->close();
}

void ConsentNotice::Show(QWidget* checkbox) {
  // A refused call leaves created_ false, so a later one may still succeed. After a success
  // further calls do nothing, even once the notice is hidden.
  if (created_ || checkbox == nullptr || !consent_.shouldShow || !consent_.shouldShow()) return;
  created_ = true;
  checkbox_ = checkbox;
  QWidget* window = checkbox->window();
  QWidget* balloon = MakeBalloon(window);
  balloon_ = balloon;
  QObject::connect(balloon->findChild<QToolButton*>(), &QToolButton::clicked, [this] { Hide(); });
  watch_ = std::make_unique<Watch>(*this, [this] {
    if (consent_.markShown) consent_.markShown();
  });
  // Forces the native window into being; before that windowHandle() may be null. The filter must
  // be in place before the balloon is first shown, or its first expose would be missed.
  balloon->winId();
  watch_->balloonWindow = balloon->windowHandle();
  watch_->balloonWindow->installEventFilter(watch_.get());
  watch_->mainWidget = window;
  window->installEventFilter(watch_.get());
  checkbox->installEventFilter(watch_.get());
  // The widget and its native window are both watched, as Expose is delivered to the QWindow.
  window->winId();
  window->windowHandle()->installEventFilter(watch_.get());
  timer_ = std::make_unique<QTimer>();
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Hide(); });
  // Started before Follow, which returns at once while the timer is inactive. The time also runs
  // while the balloon is hidden because its window is inactive or minimised.
  timer_->start(kHideMs);
  Follow();
}

QPoint ConsentNotice::Anchor() const {
  if (!checkbox_) return {};
  return checkbox_->mapToGlobal(QPoint(checkbox_->width() / 2, 2));
}

void ConsentNotice::Follow() {
  if (!balloon_ || !checkbox_ || !timer_ || !timer_->isActive()) return;
  QWidget* window = checkbox_->window();
  const bool onScreen = window->isVisible() && !window->isMinimized() && window->windowHandle() != nullptr &&
                        window->windowHandle()->isExposed() && checkbox_->isVisible();
  if (!onScreen || !windowActive_) {
    balloon_->hide();
    return;
  }
  // Its bottom edge points at the checkbox: centred on it, just below its top edge.
  const QPoint anchor = Anchor();
  // With the anchor at (500, 300) and a balloon of 340 x 100, it moves to (330, 200), so its
  // bottom edge lies at y = 300.
  balloon_->move(anchor.x() - balloon_->width() / 2, anchor.y() - balloon_->height());
  if (!balloon_->isVisible()) balloon_->show();
}

void ConsentNotice::Hide() {
  // Stopping the timer also keeps a Follow already queued from showing the balloon again.
  if (timer_) timer_->stop();
  if (balloon_) balloon_->hide();
}

}  // namespace quennix
