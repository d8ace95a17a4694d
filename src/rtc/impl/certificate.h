#pragma once
// The process's DTLS identity: one ECDSA P-256 key and self-signed certificate, made on first use
// (milliseconds, where an RSA key would cost hundreds).
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace quennix::rtc::impl {

class Certificate {
 public:
  static const Certificate& Process();

  EVP_PKEY* Key() const { return key_; }
  X509* Cert() const { return cert_; }
  // "sha-256" fingerprint as SDP writes it: upper-case hex pairs joined by ':'.
  const std::string& Fingerprint() const { return fingerprint_; }

  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

 private:
  Certificate();
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string fingerprint_;
};

// Digest of cert with the SDP algorithm name ("sha-256", "sha-1", "sha-384", "sha-512") in the SDP
// form; empty for an unknown algorithm.
std::string CertificateFingerprint(X509* cert, const std::string& algorithm);

}  // namespace quennix::rtc::impl
