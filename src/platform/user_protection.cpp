/*
 * Encrypts short texts with AES-256-GCM under a random key kept in the data folder. ProtectForUser
 * creates the key on first use, and its output is the magic, the nonce, the ciphertext and the
 * tag, in that order. UnprotectForUser takes the same layout apart and needs the same key file, so
 * losing that file makes earlier output unreadable.
 */
#include "platform/user_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "platform/data_folder.h"
#include "platform/private_file.h"

namespace quennix {

namespace {

// Marks the format and is also authenticated as associated data, so both directions must pass the
// same bytes.
constexpr std::string_view kMagic = "QNX1";
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

bool FillRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Empty when there is no data folder path; callers must check before use.
std::string KeyPath() {
  const std::string folder = DataFolderPath();
  return folder.empty() ? "" : folder + "/user.key";
}

std::optional<Key> ReadKey(const std::string& path) {
  // A longer file is refused by the size limit, a shorter one by the length check.
  const auto content = ReadPrivateFile(path, kKeySize);
  if (!content || content->size() != kKeySize) return std::nullopt;
  Key key;
  std::copy(content->begin(), content->end(), key.begin());
  return key;
}

// The key file appears whole or not at all: written under a temporary name, then linked into
// place, which fails when another process made it first (its key then wins).
std::optional<Key> MakeKey(const std::string& path) {
  Key key;
  if (!FillRandom(key.data(), key.size())) return std::nullopt;
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Unlike rename, link does not replace an existing file, so a key already in use is kept.
  const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  if (linked) return key;
  // Picks up the key of a process that was faster. An existing file of the wrong size also ends
  // here and gives nothing; it is not overwritten.
  return ReadKey(path);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::optional<std::string> ProtectForUser(std::string_view plain) {
  const std::string path = KeyPath();
  if (path.empty() || !EnsureDataFolder(DataFolderPath())) return std::nullopt;
  auto key = ReadKey(path);
  if (!key) key = MakeKey(path);
  if (!key) return std::nullopt;

  std::string out(kMagic);
  unsigned char nonce[kNonceSize];
  // GCM must not see the same nonce twice under one key, so each call draws a new one and stores
  // it in the output.
  if (!FillRandom(nonce, sizeof nonce)) return std::nullopt;
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as the plain text, with the tag placed after it. Five bytes of text
  // make 4 + 12 + 5 + 16 = 37 bytes of output.
  std::string cipher(plain.size() + kTagSize, '\0');
  int len = 0, tail = 0;
  auto* cipherBytes = reinterpret_cast<unsigned char*>(cipher.data());
  // The call with a null output buffer feeds the magic as associated data and must come before the
  // text. The tag exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipherBytes, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipherBytes + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherBytes + plain.size()) != 1) {
    return std::nullopt;
  }
  out += cipher;
  return out;
}

std::optional<std::string> UnprotectForUser(std::string_view data) {
  // At least 32 bytes are needed, the size for an empty text; this also keeps the subtraction of
  // the tag size below from wrapping.
  if (data.size() < kMagic.size() + kNonceSize + kTagSize || data.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const std::string path = KeyPath();
  if (path.empty()) return std::nullopt;
  // Only reads the key: a newly made one could not open existing data.
  const auto key = ReadKey(path);
  if (!key) return std::nullopt;

  const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + kMagic.size());
  const std::string_view body = data.substr(kMagic.size() + kNonceSize);
  const size_t plainSize = body.size() - kTagSize;
  std::string tag(body.substr(plainSize));
  std::string plain(plainSize, '\0');
  auto* plainBytes = reinterpret_cast<unsigned char*>(plain.data());
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  // The tag must be set before the final step, which compares it. A wrong key or changed data
  // fails there, and the decrypted bytes are dropped instead of returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plainBytes, &len, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(plainSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plainBytes + len, &tail) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace quennix
