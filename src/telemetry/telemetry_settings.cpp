#include "telemetry/telemetry_settings.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "platform/data_folder.h"
#include "platform/ini_file.h"
#include "platform/private_file.h"
#include "platform/random_bytes.h"
#include "signaling/web_url.h"

namespace quennix {

namespace {

constexpr const char* kTag = "Quennix";
constexpr const char* kSection = "telemetry";
constexpr size_t kMaxValueLength = 127;

std::string AsciiOnly(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) > 127) c = '?';
  }
  return text;
}

}  // namespace

std::string ThisUtcMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 give "2026-01".
  std::snprintf(text, sizeof text, "%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
  return text;
}

bool IsFalseValue(const char* text) {
  if (text == nullptr) return false;
  const std::string lower = ToLowerAscii(text);
  return lower == "0" || lower == "off" || lower == "false" || lower == "no";
}

bool IsHexString(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string RandomHex(size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> bytes(n);
  if (!FillRandomBytes(bytes.data(), n)) return "";
  std::string text;
  text.reserve(2 * n);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7".
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

TelemetrySettings::TelemetrySettings(std::string baseDir, bool envDisabled)
    : baseDir_(std::move(baseDir)), envDisabled_(envDisabled) {}

std::string TelemetrySettings::SettingsPath() const { return baseDir_.empty() ? "" : baseDir_ + "/settings.ini"; }

std::string TelemetrySettings::GetSpoolDirectory() const { return baseDir_.empty() ? "" : baseDir_ + "/telemetry"; }

std::string TelemetrySettings::Read(const std::string& key, bool* unreadable) const {
  *unreadable = false;
  if (baseDir_.empty()) return "";
  std::string whyNot;
  std::string value = ReadIniValue(SettingsPath(), kSection, key, &whyNot);
  if (!whyNot.empty()) {
    *unreadable = true;
    if (!unreadableLogged_.exchange(true)) {
      Log(kLogWarn, kTag, "Settings file " + SettingsPath() + " cannot be read (" + whyNot +
                              "): it is kept as it is, and session reports are off until you switch them on or off.");
    }
  }
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  return value;
}

std::string TelemetrySettings::ReadValue(const std::string& key) const {
  bool unreadable = false;
  return Read(key, &unreadable);
}

void TelemetrySettings::WriteValue(const std::string& key, const std::string& value) {
  if (baseDir_.empty()) return;
  EnsureDataFolder(baseDir_);
  std::string whyNot;
  if (!WriteIniValue(SettingsPath(), kSection, key, value, &whyNot)) {
    Log(kLogWarn, kTag, "Setting " + key + " not stored in " + SettingsPath() + ": " + whyNot + ".");
  }
}

void TelemetrySettings::KeepUnreadableFileAside() {
  bool unreadable = false;
  Read("enabled", &unreadable);
  if (!unreadable) return;
  errno = 0;
  const std::string aside = KeepAside(SettingsPath());
  if (aside.empty()) {
    Log(kLogWarn, kTag, "Settings file " + SettingsPath() + " could not be moved aside: " +
                            std::system_category().message(errno) + ".");
    return;
  }
  Log(kLogInfo, kTag, "Settings file " + SettingsPath() + " kept as " + aside + "; a new one holds your choice.");
  unreadableLogged_ = false;
}

bool TelemetrySettings::IsEnabled() const {
  if (envDisabled_) return false;
  bool unreadable = false;
  const std::string enabled = Read("enabled", &unreadable);
  return !unreadable && enabled != "0";
}

void TelemetrySettings::SetEnabled(bool on) {
  KeepUnreadableFileAside();
  if (on) {
    WriteValue("enabled", "1");
    return;
  }
  WriteValue("enabled", "0");
  WriteValue("month", "");
  WriteValue("installId", "");
  const std::string spool = GetSpoolDirectory();
  if (spool.empty()) return;
  std::error_code error;
  if (!std::filesystem::remove(spool, error) && error) std::filesystem::remove_all(spool, error);
}

bool TelemetrySettings::NoticeShown() const { return ReadValue("notice") == "1"; }

void TelemetrySettings::MarkNoticeShown() { WriteValue("notice", "1"); }

std::string TelemetrySettings::GetInstallMonthId() {
  if (baseDir_.empty() || !IsEnabled()) return "";
  const std::string month = ThisUtcMonth();
  const std::string stored = AsciiOnly(ReadValue("installId"));
  if (AsciiOnly(ReadValue("month")) == month && stored.size() == 16 && IsHexString(stored)) return stored;
  const std::string fresh = RandomHex(8);
  if (fresh.size() != 16) return "";
  WriteValue("month", month);
  WriteValue("installId", fresh);
  return ReadValue("installId") == fresh ? fresh : "";
}

}  // namespace quennix
