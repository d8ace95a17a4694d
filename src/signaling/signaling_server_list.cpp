#include "signaling/signaling_server_list.h"

#include "core/env.h"
#include "core/log.h"
#include "platform/data_folder.h"
#include "platform/ini_file.h"

namespace quennix {

// Placeholders until the production servers have their names; a deployment sets
// QUENNIX_SIGNALING_SERVERS or --server.
const char kDefaultSignalingServers[] = "wss://signal1.quennix.example=1-8,wss://signal2.quennix.example=9";

namespace {

constexpr const char* kTag = "Quennix";
constexpr char kAllDigits[] = "123456789";

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// With position 0, rfind can match only at the start and does not scan the rest.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Gives the digits sorted and without duplicates: "7 1-3 2" loses its spaces, marks 7, then 1 to
// 3, then 2 again, and returns "1237". A 0, a reversed range such as "8-3" or any other character
// returns "", which makes the parser drop the item.
std::string ParseHostIdDigits(const std::string& digitSet) {
  std::string text;
  for (char c : digitSet) {
    if (c != ' ') text += c;
  }
  if (text.empty()) return "";
  bool marked[10] = {};
  for (size_t i = 0; i < text.size();) {
    const char a = text[i];
    if (a < '1' || a > '9') return "";
    char b = a;
    if (i + 1 < text.size() && text[i + 1] == '-') {
      // A range without an upper end, such as "4-", is refused before text[i + 2] is read.
      if (i + 2 >= text.size()) return "";
      b = text[i + 2];
      if (b < '1' || b > '9' || b < a) return "";
      i += 3;
    } else {
      i += 1;
    }
    for (char d = a; d <= b; ++d) marked[d - '0'] = true;
  }
  std::string digits;
  for (char d = '1'; d <= '9'; ++d) {
    if (marked[d - '0']) digits += d;
  }
  return digits;
}

std::vector<SignalingServerEntry> ParseSignalingServers(const std::string& text) {
  std::vector<SignalingServerEntry> servers;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = TrimSpaces(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      SignalingServerEntry entry;
      // The last '=' splits the item, so the URL may contain one itself. With none, the server
      // takes all digits; an item that starts with its only '=' is kept whole and then fails the
      // scheme check.
      const size_t eq = item.rfind('=');
      if (eq == std::string::npos || eq == 0) {
        entry.url = item;
        entry.hostIdDigits = kAllDigits;
      } else {
        entry.url = item.substr(0, eq);
        entry.hostIdDigits = ParseHostIdDigits(item.substr(eq + 1));
      }
      while (!entry.url.empty() && (entry.url.back() == '/' || entry.url.back() == ' ')) entry.url.pop_back();
      const bool schemeOk = StartsWith(entry.url, "wss://") || StartsWith(entry.url, "ws://");
      if (schemeOk && entry.url.find_first_of("?#") == std::string::npos && !entry.hostIdDigits.empty()) {
        servers.push_back(std::move(entry));
      }
    }
    // Tested after the item is handled, so the text behind the last comma is parsed too.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return servers;
}

// Returns every URL, the matching ones first and each group in list order. If A serves 1 to 8 and
// B serves 9, the ID "912" gives B, A. A blank ID matches none and keeps the list order, so the
// result is empty only for an empty list.
std::vector<std::string> ServersForNolvetId(const std::vector<SignalingServerEntry>& servers,
                                            const std::string& nolvetId) {
  const size_t at = nolvetId.find_first_not_of(" \t");
  std::vector<std::string> first, others;
  for (const auto& server : servers) {
    const bool serves = at != std::string::npos && server.hostIdDigits.find(nolvetId[at]) != std::string::npos;
    (serves ? first : others).push_back(server.url);
  }
  first.insert(first.end(), others.begin(), others.end());
  return first;
}

std::string SettingsServerList() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return "";
  std::string whyNot;
  const std::string text = ReadIniValue(path, "signaling", "servers", &whyNot);
  if (!whyNot.empty()) {
    Log(kLogWarn, kTag, "Settings file " + path + " cannot be read (" + whyNot + "): its signaling servers are not used.");
  }
  return text;
}

std::vector<SignalingServerEntry> BuildSignalingServerList(const std::optional<std::string>& overrideUrl,
                                                           const std::string& settingsList) {
  std::vector<SignalingServerEntry> servers;
  if (overrideUrl) {
    servers.push_back({*overrideUrl, kAllDigits});
  } else {
    const auto configured = EnvText("QUENNIX_SIGNALING_SERVERS");
    std::string text = kDefaultSignalingServers;
    if (configured && !configured->empty()) {
      text = *configured;
    } else if (!settingsList.empty()) {
      Log(kLogInfo, kTag, "Signaling servers from the settings file: " + settingsList);
      text = settingsList;
    }
    servers = ParseSignalingServers(text);
    if (servers.empty()) {
      servers.push_back({ParseSignalingServers(kDefaultSignalingServers).front().url, kAllDigits});
    }
  }
  for (const auto& server : servers) {
    Log(kLogInfo, kTag, "Signaling server: " + server.url + " (Host IDs " + server.hostIdDigits + ")");
  }
  return servers;
}

}  // namespace quennix
