#pragma once
// The main window's buttons: a rounded rectangle in the colours of their style and state (normal,
// hovered, pressed, disabled) with a bold centred caption, drawn off-screen and copied in one
// step. A click counts only when released over the button while it is enabled. Tab reaches it
// (a ring shows the focus) and Space or Enter presses it.
#include <QAbstractButton>

namespace quennix {

enum class ButtonStyle { kPrimary = 0, kSecondary = 1, kDanger = 2, kSuccess = 3 };

class StyledButton : public QAbstractButton {
 public:
  StyledButton(const QString& caption, ButtonStyle style, QWidget* parent);

  ButtonStyle Style() const { return style_; }
  // The layout's scale (the corner radius and the caption follow it).
  void SetScale(float scale);

  struct Colours {
    unsigned fill, border, text;
  };
  Colours CurrentColours() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ButtonStyle style_;
  float scale_ = 1.0f;
  bool hovered_ = false;
};

}  // namespace quennix
