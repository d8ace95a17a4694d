#pragma once
// The signaling servers and the Nolvet IDs each one serves, by first digit.
// List text: items separated by ',', each "url" or "url=digits" with digits like "1-8", "9" or "135".
#include <optional>
#include <string>
#include <vector>

namespace quennix {

struct SignalingServerEntry {
  std::string url;           // "wss://..." or "ws://..."
  std::string hostIdDigits;  // first digits served, '1'..'9' ascending, never empty
};

// Used when QUENNIX_SIGNALING_SERVERS is unset or empty.
extern const char kDefaultSignalingServers[];

// The digits in ascending order, each once, or "" when the digit set is invalid.
std::string ParseHostIdDigits(const std::string& digitSet);

// The valid entries of a list text, in order; invalid items are dropped silently.
std::vector<SignalingServerEntry> ParseSignalingServers(const std::string& text);

// The URLs to try for a Nolvet ID: first the servers that serve its first non-blank character,
// then the others, each group in list order.
std::vector<std::string> ServersForNolvetId(const std::vector<SignalingServerEntry>& servers,
                                            const std::string& nolvetId);

// The list text of "servers" under [signaling] in the settings file, or "" (a file that cannot be
// read whole is logged and gives "").
std::string SettingsServerList();

// The start-up list: the override alone when there is one (taken as it is), else the parsed list
// text (QUENNIX_SIGNALING_SERVERS when set and not empty, else settingsList when not empty, else
// the built-in list), else the first built-in server for every ID. Logs every entry.
std::vector<SignalingServerEntry> BuildSignalingServerList(const std::optional<std::string>& overrideUrl,
                                                           const std::string& settingsList = "");

}  // namespace quennix
