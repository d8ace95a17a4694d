/*
 * Builds the self-signed certificate and key that the process presents in DTLS, and turns a
 * certificate into the fingerprint text that SDP carries. The constructor passes its own finished
 * certificate through the same function that DtlsTransport applies to the peer's, so both texts
 * have one format and compare as plain strings.
 */
#include "rtc/impl/certificate.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace quennix::rtc::impl {
namespace {

// Matches the exact lower-case name; null for anything else makes the fingerprint empty.
const EVP_MD* DigestByName(const std::string& algorithm) {
  if (algorithm == "sha-256") return EVP_sha256();
  if (algorithm == "sha-1") return EVP_sha1();
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  return nullptr;
}

}  // namespace

std::string CertificateFingerprint(X509* cert, const std::string& algorithm) {
  const EVP_MD* md = DigestByName(algorithm);
  if (md == nullptr || cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, md, digest, &length) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Bytes 0x0A 0xF3 become "0A:F3".
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

const Certificate& Certificate::Process() {
  // C++ runs this initializer once even when threads race; if the constructor throws, the next
  // call tries again.
  static const Certificate* instance = new Certificate();  // kept for the life of the process
  return *instance;
}

Certificate::Certificate() {
  key_ = EVP_EC_gen("P-256");
  cert_ = X509_new();
  if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("DTLS certificate: key generation failed");
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert_));
  BN_free(bn);
  // The field counts from zero: 2 means X.509 v3.
  X509_set_version(cert_, 2);
  // Starting a day back tolerates a peer whose clock is slow.
  X509_gmtime_adj(X509_getm_notBefore(cert_), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert_), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quennix"), -1, -1, 0);
  X509_set_issuer_name(cert_, name);
  X509_set_pubkey(cert_, key_);
  // The signature covers the fields above and the fingerprint covers the signature, so this order
  // is fixed.
  if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("DTLS certificate: signing failed");
  fingerprint_ = CertificateFingerprint(cert_, "sha-256");
}

}  // namespace quennix::rtc::impl
