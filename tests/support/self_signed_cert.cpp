/*
 * Runs openssl through the shell to write an unencrypted P-256 key and a certificate valid for one
 * day.
 */
#include "support/self_signed_cert.h"

#include <cstdlib>

namespace quennix::test {

bool MakeSelfSignedCert(const std::string& folder, SelfSignedCert& out) {
  // Both paths are set even when the command then fails.
  out.certFile = folder + "/cert.pem";
  out.keyFile = folder + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" + out.keyFile + "' -out '" + out.certFile +
      "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace quennix::test
