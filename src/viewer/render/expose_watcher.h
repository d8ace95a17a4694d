#pragma once
// Tells the renderer when its window lost what it showed (shown again, uncovered): the renderer
// presents only what changed, so such a window needs one whole frame.
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace quennix {

class ExposeWatcher : public QObject {
 public:
  explicit ExposeWatcher(std::function<void()> onExpose) : onExpose_(std::move(onExpose)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) onExpose_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onExpose_;
};

}  // namespace quennix
