/*
 * Builds the inside of a JSON object as plain text, one field at a time. The typed helpers turn
 * their value into raw text and pass it to AppendJsonField, the one place that writes commas and
 * keys. A nested object is first built as its own content string and then added through
 * AppendJsonObject.
 */
#include "telemetry/report_json_writer.h"

#include "core/number_text.h"

namespace quennix {

bool IsReportText(std::string_view value, size_t maxLength) {
  if (value.empty() || value.size() > maxLength) return false;
  for (char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Neither part is checked or escaped here, so both must already be valid JSON text. content must
// not hold the opening brace, or a comma would follow it.
void AppendJsonField(std::string& content, std::string_view key, std::string_view rawValue) {
  if (!content.empty()) content += ',';
  content += '"';
  content.append(key);
  content += "\":";
  content.append(rawValue);
}

bool AppendJsonString(std::string& content, std::string_view key, std::string_view value, size_t maxLength) {
  if (!IsReportText(value, maxLength)) return false;
  AppendJsonField(content, key, "\"" + std::string(value) + "\"");
  return true;
}

void AppendJsonBool(std::string& content, std::string_view key, bool value) {
  AppendJsonField(content, key, value ? "true" : "false");
}

void AppendJsonInt(std::string& content, std::string_view key, int64_t value) {
  std::string text;
  AppendDecimal(text, value);
  AppendJsonField(content, key, text);
}

void AppendJsonUInt(std::string& content, std::string_view key, uint64_t value) {
  std::string text;
  AppendDecimal(text, value);
  AppendJsonField(content, key, text);
}

void AppendJsonNumber(std::string& content, std::string_view key, double value, int decimals) {
  AppendJsonField(content, key, FormatFixed(value, decimals));
}

void AppendJsonObject(std::string& content, std::string_view key, const std::string& fields) {
  if (fields.empty()) return;
  AppendJsonField(content, key, "{" + fields + "}");
}

std::string FormatFixed(double value, int decimals) {
  std::string text;
  AppendFixed(text, value, decimals);
  // Without a point the zeros are significant: "100" must not shrink to "1", while "2.50" becomes
  // "2.5".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

}  // namespace quennix
