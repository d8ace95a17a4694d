#pragma once
// The footer's "Details" link: blue underlined text, right-aligned, the hand cursor over it. It
// takes the focus with Tab (a dotted frame shows it) and opens on a click, Space or Enter.
#include <QAbstractButton>

namespace quennix {

class LinkButton : public QAbstractButton {
 public:
  LinkButton(const QString& caption, QWidget* parent);
  // The layout's scale: the text is drawn in design units.
  void SetScale(float scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  float scale_ = 1.0f;
};

}  // namespace quennix
