#include "signaling/host_identity.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "platform/data_folder.h"
#include "platform/file_lock.h"
#include "platform/private_file.h"
#include "platform/user_protection.h"
#include "signaling/base64.h"

namespace quennix {

namespace {

constexpr const char* kTag = "Quennix";
constexpr size_t kMaxFileBytes = 64 * 1024;
// Base64 of the protected form's leading "QNX1": a token line that starts so was saved protected.
constexpr std::string_view kProtectedLinePrefix = "UU5YM";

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

// Printable UTF-8 (tabs allowed where the caller says): what a server issues and this code saves.
bool IsPlainText(const std::string& text, bool tabs) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(tabs && c == '\t')) || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t length = 0;
    if (c >= 0xc2 && c <= 0xdf) length = 2;
    if (c >= 0xe0 && c <= 0xef) length = 3;
    if (c >= 0xf0 && c <= 0xf4) length = 4;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The text of errno as the failed call left it, or the fallback when it set none.
std::string SystemReason(const char* fallback) {
  return errno != 0 ? std::system_category().message(errno) : fallback;
}

// Which process owns the identity file. The first Quennix of a user to touch it locks it for its
// whole run; another one meanwhile keeps the identity the server gives it in memory only, so the
// two never register with one ID over each other.
struct IdentityClaim {
  std::mutex mutex;
  std::string path;  // the file this state is about
  FileLock lock;
  bool heldElsewhere = false;
  HostIdentity thisRunOnly;
};

IdentityClaim& Claim() {
  static IdentityClaim claim;
  return claim;
}

// True when this process may use the file at path; called with the claim's mutex held.
bool OwnsIdentityFileLocked(IdentityClaim& claim, const std::string& path) {
  if (claim.path == path) return !claim.heldElsewhere;
  claim.lock.Unlock();
  claim.path = path;
  claim.heldElsewhere = false;
  claim.thisRunOnly = {};
  EnsureDataFolder(DataFolderPath());
  std::string whyNot;
  switch (claim.lock.TryLock(path + ".lock", &whyNot)) {
    case FileLock::Result::kLocked:
      return true;
    case FileLock::Result::kHeldElsewhere:
      claim.heldElsewhere = true;
      Log(kLogWarn, kTag, "Another Quennix of this user is using " + path +
                              ": this one registers with a new Nolvet ID for this run and does not save it.");
      return false;
    case FileLock::Result::kFailed:
      break;
  }
  Log(kLogWarn, kTag, "Cannot lock " + path + ".lock (" + whyNot + "): another Quennix of this user could share its Nolvet ID.");
  return true;
}

// Why a file that was read whole still cannot give this host its ID back, or "".
std::string ContentProblem(const std::string& content, const std::string& nolvetId, const std::string& tokenLine,
                           bool tokenUnprotected) {
  if (content.empty()) return "it is empty";
  if (nolvetId.empty() || !IsPlainText(nolvetId, false)) return "its first line is not a Nolvet ID";
  if (tokenLine.empty()) return "it has no token line";
  if (!IsPlainText(tokenLine, true)) return "its second line is not a token";
  if (!tokenUnprotected && tokenLine.rfind(kProtectedLinePrefix, 0) == 0) {
    return "its token does not unlock for this user on this computer";
  }
  return "";
}

// Moves a file that cannot be used out of the way, so that saving the new ID does not destroy it.
void SetAside(const std::string& path, const std::string& why) {
  errno = 0;
  const std::string aside = KeepAside(path);
  const std::string kept = aside.empty() ? "it could not be moved aside (" + SystemReason("unknown") + ")"
                                         : "it is kept as " + aside;
  Log(kLogWarn, kTag, "Host identity " + path + " cannot be used (" + why + "); " + kept +
                          ", and this host registers for a new Nolvet ID.");
}

HostIdentity LoadFromFile(const std::string& path) {
  HostIdentity identity;
  std::string whyNot;
  const auto content = ReadPrivateFile(path, kMaxFileBytes, &whyNot);
  if (!content) {
    if (!whyNot.empty()) SetAside(path, whyNot);  // empty: there is no file yet
    return identity;
  }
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
  bool unprotected = false;
  if (const auto sealed = Base64Decode(tokenLine)) {
    if (auto plain = UnprotectForUser(*sealed)) {
      identity.token = std::move(*plain);
      unprotected = true;
    }
  }
  const std::string problem = ContentProblem(*content, identity.nolvetId, tokenLine, unprotected);
  if (!problem.empty()) {
    SetAside(path, problem);
    identity.token.clear();  // registers without the ID: the server issues a new one
  }
  return identity;
}

}  // namespace

std::string GetHostIdentityPath() {
  const std::string folder = DataFolderPath();
  return folder.empty() ? "" : folder + "/host_identity.txt";
}

HostIdentity LoadHostIdentity() {
  const std::string path = GetHostIdentityPath();
  if (path.empty()) return {};
  IdentityClaim& claim = Claim();
  std::lock_guard<std::mutex> lock(claim.mutex);
  if (!OwnsIdentityFileLocked(claim, path)) return claim.thisRunOnly;
  return LoadFromFile(path);
}

bool SaveHostIdentity(const std::string& nolvetId, const std::string& token, std::string* whyNot) {
  auto refuse = [whyNot](std::string reason) {
    if (whyNot != nullptr) *whyNot = std::move(reason);
    return false;
  };
  const std::string path = GetHostIdentityPath();
  if (path.empty()) return refuse("no data folder (neither XDG_DATA_HOME nor HOME is set)");
  if (HasControlCharacter(nolvetId)) return refuse("the ID holds a control character");
  IdentityClaim& claim = Claim();
  std::lock_guard<std::mutex> lock(claim.mutex);
  if (!OwnsIdentityFileLocked(claim, path)) {
    claim.thisRunOnly = {nolvetId, token};
    return true;
  }
  EnsureDataFolder(DataFolderPath());
  // Never fall back to a plain token: without protection nothing is saved.
  errno = 0;
  const auto sealed = ProtectForUser(token);
  if (!sealed) return refuse("the token cannot be protected: " + SystemReason("no key"));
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
