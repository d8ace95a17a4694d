#include "signaling/host_identity.h"

#include "platform/data_folder.h"
#include "platform/private_file.h"
#include "platform/user_protection.h"
#include "signaling/base64.h"

namespace quennix {

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

void TrimLineEnd(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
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
  identity.nolvetId = content->substr(0, firstEnd);
  std::string tokenLine;
  if (firstEnd != std::string::npos) {
    const size_t secondEnd = content->find('\n', firstEnd + 1);
    tokenLine = content->substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos
                                                                              : secondEnd - firstEnd - 1);
  }
  TrimLineEnd(identity.nolvetId);
  TrimLineEnd(tokenLine);

  identity.token = tokenLine;
  if (const auto sealed = Base64Decode(tokenLine)) {
    if (auto plain = UnprotectForUser(*sealed)) identity.token = std::move(*plain);
  }
  return identity;
}

bool SaveHostIdentity(const std::string& nolvetId, const std::string& token) {
  const std::string path = GetHostIdentityPath();
  if (path.empty() || HasControlCharacter(nolvetId)) return false;
  EnsureDataFolder(DataFolderPath());
  // Never fall back to a plain token: without protection nothing is saved.
  const auto sealed = ProtectForUser(token);
  if (!sealed) return false;
  return WritePrivateFile(path, nolvetId + "\n" + Base64Encode(*sealed) + "\n");
}

std::string LoadHostNolvetId() {
  HostIdentity identity = LoadHostIdentity();
  return identity.token.empty() ? "" : identity.nolvetId;
}

}  // namespace quennix
