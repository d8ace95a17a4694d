// Fuzz target: any text a hostile signaling server can send, handed to the signaling client's
// message handling (JSON parsing, the ICE list, identities, tickets). The identity it may save
// goes to a folder of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signaling/signaling_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string home = "/tmp/quennix-signaling-fuzz-XXXXXX";
  if (mkdtemp(home.data()) != nullptr) setenv("XDG_DATA_HOME", home.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quennix::SignalingClient client;
  client.HandleMessage(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
