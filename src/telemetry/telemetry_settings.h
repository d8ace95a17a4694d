#pragma once
// The consent to session reports, the one-time notice flag and the monthly install identifier,
// kept in "settings.ini" (section "telemetry") of the user's data folder. An environment switch
// (QUENNIX_TELEMETRY) turns reports off for one run without touching the file.
//
// A file that is there but cannot be read whole is never overwritten: it is logged once, reports
// are off, and only the user's next choice of the consent switch moves it aside (renamed with a
// suffix) and starts a new file. Every value that cannot be stored is logged with the reason.
#include <atomic>
#include <string>

namespace quennix {

// True for "0", "off", "false" and "no" in any ASCII case; false for a null text.
bool IsFalseValue(const char* text);
// 1 or more characters, each 0-9, a-f or A-F.
bool IsHexString(const std::string& text);
// The UTC year and month as "2026-12".
std::string ThisUtcMonth();
// 2n lower-case hexadecimal characters from the system's random source; "" when it fails.
std::string RandomHex(size_t n);

class TelemetrySettings {
 public:
  // baseDir: the user's data folder, or "" (nothing is then read or written).
  TelemetrySettings(std::string baseDir, bool envDisabled);

  bool EnvDisabled() const { return envDisabled_; }
  // False as well while the file cannot be read whole.
  bool IsEnabled() const;
  // On writes enabled=1; off writes enabled=0, forgets the install identifier and deletes the spool.
  // A file that cannot be read whole is moved aside first: the user has chosen again.
  void SetEnabled(bool on);
  bool NoticeShown() const;
  void MarkNoticeShown();
  // This month's identifier, made when missing or stale; "" when reports are off or nothing can
  // be stored.
  std::string GetInstallMonthId();
  std::string GetSpoolDirectory() const;
  std::string SettingsPath() const;

  // Values are cut to 127 characters. An empty value deletes the key.
  std::string ReadValue(const std::string& key) const;
  void WriteValue(const std::string& key, const std::string& value);

 private:
  // ReadValue, and whether the file is there but cannot be read whole (logged the first time).
  std::string Read(const std::string& key, bool* unreadable) const;
  void KeepUnreadableFileAside();

  std::string baseDir_;
  bool envDisabled_;
  mutable std::atomic<bool> unreadableLogged_{false};
};

}  // namespace quennix
