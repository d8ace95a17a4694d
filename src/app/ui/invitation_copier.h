#pragma once
// "Copy Invitation": the invitation text goes on the clipboard and the button says "Copied!" for
// 1500 ms, but only when the clipboard really took the text (a busy clipboard shows nothing, so the
// user does not paste something else believing it is the invitation).
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

namespace quennix {

class InvitationCopier {
 public:
  static constexpr int kFeedbackMs = 1500;
  static constexpr const char* kCaption = "Copy Invitation";
  static constexpr const char* kCopied = "Copied!";

  // Puts text on the clipboard; true when the clipboard holds it afterwards.
  using ClipboardWriter = std::function<bool(const QString& text)>;
  static bool WriteToSystemClipboard(const QString& text);

  // setCaption changes the button's text.
  explicit InvitationCopier(std::function<void(const QString&)> setCaption,
                            ClipboardWriter writer = WriteToSystemClipboard);

  // Nothing (not even "Copied!") until the host has both its ID and its PIN. True when copied.
  bool Copy(const std::string& nolvetId, const std::string& pin);
  bool FeedbackShown() const { return timer_.isActive(); }

 private:
  std::function<void(const QString&)> setCaption_;
  ClipboardWriter writer_;
  QTimer timer_;
};

}  // namespace quennix
