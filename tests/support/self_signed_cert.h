#pragma once
// A throw-away self-signed certificate for 127.0.0.1 and localhost, made with the openssl tool.
#include <string>

namespace quennix::test {

struct SelfSignedCert {
  std::string certFile, keyFile;
};

// Files in folder; false when the tool failed.
bool MakeSelfSignedCert(const std::string& folder, SelfSignedCert& out);

}  // namespace quennix::test
