/*
 * Builds the balloon, places it over the checkbox and reports it as shown through an event filter
 * on its native window. Show creates the balloon, installs the filter, shows the widget and starts
 * the hide timer, in that order. The close button, the timer and Hide only hide the balloon; the
 * destructor closes it, which also deletes it. The balloon belongs to the checkbox's window, so
 * the QPointer turns null if that window goes first.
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

// Marks the notice shown at its balloon's first expose on the screen.
class ConsentNotice::ExposeWatch : public QObject {
 public:
  explicit ExposeWatch(std::function<void()> onExposed) : onExposed_(std::move(onExposed)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWindow*>(watched);
    // Qt also sends an expose event when a window stops being visible, hence the isExposed test.
    if (event->type() == QEvent::Expose && window != nullptr && window->isExposed() && onExposed_) {
      // The callback is taken out and cleared before it runs, so later exposes find nothing to
      // call.
      auto done = std::move(onExposed_);
      onExposed_ = nullptr;
      done();
    }
    // False lets the window handle the event as usual; the filter only watches.
    return false;
  }

 private:
  std::function<void()> onExposed_;
};

namespace {

QWidget* MakeBalloon(QWidget* owner) {
  auto* balloon = new QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint);
  balloon->setAttribute(Qt::WA_DeleteOnClose);
  balloon->setStyleSheet(QStringLiteral(
      "QWidget { background: #FFFFE1; color: #0F172A; } QLabel#title { font-weight: bold; }"
      " QWidget#balloon { border: 1px solid #64748B; }"));
  balloon->setObjectName(QStringLiteral("balloon"));
  auto* title = new QLabel(QString::fromUtf8(ConsentNotice::kTitle));
  title->setObjectName(QStringLiteral("title"));
  auto* close = new QToolButton;
  close->setText(QStringLiteral("\u00D7"));
  close->setAutoRaise(true);
  QObject::connect(close, &QToolButton::clicked, balloon, &QWidget::hide);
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
  balloon->adjustSize();
  return balloon;
}

}  // namespace

ConsentNotice::ConsentNotice(Consent consent) : consent_(std::move(consent)) {}

ConsentNotice::~ConsentNotice() {
  if (balloon_) balloon_->close();
}

void ConsentNotice::Show(QWidget* checkbox) {
  // created_ is set only after shouldShow agreed, so a refused call does not use up the one
  // showing of this run.
  if (created_ || checkbox == nullptr || !consent_.shouldShow || !consent_.shouldShow()) return;
  created_ = true;
  QWidget* balloon = MakeBalloon(checkbox->window());
  balloon_ = balloon;
  // Its bottom edge points at the checkbox: centred on it, just below its top edge.
  const QPoint anchor = checkbox->mapToGlobal(QPoint(checkbox->width() / 2, 2));
  // A checkbox 214 wide at (500, 600) gives the anchor (607, 602); a balloon of 340 by 90 then
  // goes to (437, 512).
  balloon->move(anchor.x() - balloon->width() / 2, anchor.y() - balloon->height());
  watch_ = std::make_unique<ExposeWatch>([this] {
    if (consent_.markShown) consent_.markShown();
  });
  // Forces the native window into existence. Without it windowHandle() could be null, and the
  // filter has to be in place before show() to see the first expose.
  balloon->winId();
  balloon->windowHandle()->installEventFilter(watch_.get());
  balloon->show();
  timer_ = std::make_unique<QTimer>();
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Hide(); });
  timer_->start(kHideMs);
}

void ConsentNotice::Hide() {
  if (timer_) timer_->stop();
  if (balloon_) balloon_->hide();
}

}  // namespace quennix
