#pragma once
// The host's Nolvet ID and server token, kept between runs in "host_identity.txt" in the data
// folder: line 1 the ID, line 2 the token protected for the user and written in Base64 (a plain
// token line is read as well). Every failure reads as "no saved identity"; a file that is there but
// cannot give the ID back is logged and kept aside under another name, never overwritten.
//
// The first Quennix of a user that touches the file locks it ("host_identity.txt.lock") for its
// whole run. Another one meanwhile registers for an ID of its own and keeps it in memory only, so
// that two instances never register with one ID over each other.
#include <string>

namespace quennix {

struct HostIdentity {
  std::string nolvetId;
  std::string token;
};

// Empty when there is no data folder.
std::string GetHostIdentityPath();

HostIdentity LoadHostIdentity();

// Writes both lines, replacing the file (or, when another instance holds it, keeps the pair for
// this run only). False when nothing was kept: no location, an ID that holds a control character
// (it would break the two-line layout), no protection available, or a failed write; whyNot then
// says which, with the system's error text where there is one.
bool SaveHostIdentity(const std::string& nolvetId, const std::string& token, std::string* whyNot = nullptr);

// The saved ID, but only when a non-empty token is saved with it.
std::string LoadHostNolvetId();

}  // namespace quennix
