/*
 * Formats the invitation, hands it to the writer and drives the button's caption. A successful
 * Copy starts a one-shot timer whose timeout puts the normal caption back, so setCaption_ also
 * runs after Copy has returned and whatever it captures must live as long as the copier.
 */
#include "app/ui/invitation_copier.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/ui/invitation_text.h"

namespace quennix {

bool InvitationCopier::WriteToSystemClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(text, QClipboard::Clipboard);
  // setText reports no failure, so ownership and the text are read back.
  return clipboard->ownsClipboard() && clipboard->text(QClipboard::Clipboard) == text;
}

InvitationCopier::InvitationCopier(std::function<void(const QString&)> setCaption, ClipboardWriter writer)
    : setCaption_(std::move(setCaption)), writer_(std::move(writer)) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { setCaption_(QString::fromUtf8(kCaption)); });
}

bool InvitationCopier::Copy(const std::string& nolvetId, const std::string& pin) {
  if (nolvetId.empty() || pin.empty()) return false;
  if (!writer_(QString::fromStdU16String(InvitationText(nolvetId, pin)))) return false;
  setCaption_(QString::fromUtf8(kCopied));
  timer_.start(kFeedbackMs);  // a second copy restarts the 1500 ms
  return true;
}

}  // namespace quennix
