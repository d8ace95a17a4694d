// Fuzz target: any text a hostile signaling server can send, handed to the signaling client's
// message handling (JSON parsing, the ICE list, identities, tickets). The identity it may save
// goes to a folder of its own, removed when the run ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "signaling/signaling_client.h"

namespace {

std::string g_home;

void RemoveHome() {
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quennix-signaling-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  g_home = pattern;
  setenv("XDG_DATA_HOME", g_home.c_str(), 1);
  std::atexit(RemoveHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quennix::SignalingClient client;
  client.HandleMessage(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
