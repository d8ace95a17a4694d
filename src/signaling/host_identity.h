#pragma once
// The host's Nolvet ID and server token, kept between runs in "host_identity.txt" in the data
// folder: line 1 the ID, line 2 the token protected for the user and written in Base64 (a plain
// token line is read as well). Every failure reads as "no saved identity"; nothing is logged here.
#include <string>

namespace quennix {

struct HostIdentity {
  std::string nolvetId;
  std::string token;
};

// Empty when there is no data folder.
std::string GetHostIdentityPath();

HostIdentity LoadHostIdentity();

// Writes both lines, replacing the file. False when nothing was written: no location, an ID that
// holds a control character (it would break the two-line layout), no protection available, or a
// failed write; whyNot then says which, with the system's error text where there is one.
bool SaveHostIdentity(const std::string& nolvetId, const std::string& token, std::string* whyNot = nullptr);

// The saved ID, but only when a non-empty token is saved with it.
std::string LoadHostNolvetId();

}  // namespace quennix
