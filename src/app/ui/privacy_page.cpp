/*
 * Derives the "/privacy" address from the API base URL and opens it only if it parses strictly and
 * its scheme is http or https.
 */
#include "app/ui/privacy_page.h"

#include <QDesktopServices>
#include <QUrl>

#include "signaling/web_url.h"

namespace quennix {

bool OpenPrivacyPage(const std::string& apiBaseUrl) {
  const std::string url = DeriveHttpUrl(apiBaseUrl, "/privacy");
  if (url.empty()) return false;
  const QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
  if (!qurl.isValid() || (qurl.scheme() != "http" && qurl.scheme() != "https")) return false;
  return QDesktopServices::openUrl(qurl);
}

}  // namespace quennix
