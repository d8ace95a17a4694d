/*
 * Keeps the host's ID and token across runs in one small file. Saving seals the token first and
 * then encodes it so that it fits on a line; loading undoes both steps and keeps the raw line when
 * either fails. Asking for the ID alone goes through the full load too, because an ID without a
 * token counts as absent.
 */
#include "signaling/host_identity.h"

#include <cerrno>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/private_file.h"
#include "platform/user_protection.h"
#include "signaling/base64.h"

namespace quennix {

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// Splitting at '\n' leaves the '\r' of a CRLF file behind, which would become part of the ID or
// make the token line fail to decode.
void TrimLineEnd(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

bool HasControlCharacter(const std::string& text) {
  // As unsigned char, UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The text of errno as the failed call left it, or the fallback when it set none.
std::string SystemReason(const char* fallback) {
  return errno != 0 ? std::system_category().message(errno) : fallback;
}

}  // namespace

std::string GetHostIdentityPath() {
  const std::string folder = DataFolderPath();
  return folder.empty() ? "" : folder + "/host_identity.txt";
}

HostIdentity LoadHostIdentity() {
  HostIdentity identity;
  const std::string path = GetHostIdentityPath();
  if (path.empty()) return identity;
  const auto content = ReadPrivateFile(path, kMaxFileBytes);
  if (!content) return identity;

  const size_t firstEnd = content->find('\n');
  // Without a newline firstEnd is npos, so the whole content becomes the ID and the token stays
  // empty.
  identity.nolvetId = content->substr(0, firstEnd);
  std::string tokenLine;
  if (firstEnd != std::string::npos) {
    const size_t secondEnd = content->find('\n', firstEnd + 1);
    tokenLine = content->substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos
                                                                              : secondEnd - firstEnd - 1);
  }
  TrimLineEnd(identity.nolvetId);
  TrimLineEnd(tokenLine);

  // The raw line is replaced only when decoding and unprotecting both succeed, so a plain token
  // that happens to be valid Base64, such as "abcd", survives when UnprotectForUser refuses it.
  identity.token = tokenLine;
  if (const auto sealed = Base64Decode(tokenLine)) {
    if (auto plain = UnprotectForUser(*sealed)) identity.token = std::move(*plain);
  }
  return identity;
}

bool SaveHostIdentity(const std::string& nolvetId, const std::string& token, std::string* whyNot) {
  auto refuse = [whyNot](std::string reason) {
    if (whyNot != nullptr) *whyNot = std::move(reason);
    return false;
  };
  const std::string path = GetHostIdentityPath();
  if (path.empty()) return refuse("no data folder (neither XDG_DATA_HOME nor HOME is set)");
  // The token needs no such check, since Base64 text holds no line breaks.
  if (HasControlCharacter(nolvetId)) return refuse("the ID holds a control character");
  EnsureDataFolder(DataFolderPath());
  // Never fall back to a plain token: without protection nothing is saved.
  errno = 0;
  const auto sealed = ProtectForUser(token);
  if (!sealed) return refuse("the token cannot be protected: " + SystemReason("no key"));
  // Cleared again so that an error left over from protecting the token is not reported as the
  // cause of a failed write.
  errno = 0;
  if (!WritePrivateFile(path, nolvetId + "\n" + Base64Encode(*sealed) + "\n")) {
    return refuse(SystemReason("the file was not written"));
  }
  return true;
}

std::string LoadHostNolvetId() {
  HostIdentity identity = LoadHostIdentity();
  return identity.token.empty() ? "" : identity.nolvetId;
}

}  // namespace quennix
