#pragma once
// The session report's own JSON writer. Its rules are narrow on purpose: keys in the caller's
// order, no blanks, strings only from a safe alphabet (so nothing ever needs escaping), numbers
// with a fixed number of decimals, and empty objects and unset values left out. Each function
// appends one field to the content of an object (the comma comes before every field but the first).
#include <cstdint>
#include <string>
#include <string_view>

namespace quennix {

constexpr size_t kMaxReportTextLength = 64;

// 1 to maxLength characters, each A-Z, a-z, 0-9, ".", "_" or "-".
bool IsReportText(std::string_view value, size_t maxLength = kMaxReportTextLength);

// "," (unless content is empty), "\"key\":" and the value as given.
void AppendJsonField(std::string& content, std::string_view key, std::string_view rawValue);
// Leaves the field out (and returns false) when the value is not report text of maxLength.
bool AppendJsonString(std::string& content, std::string_view key, std::string_view value,
                      size_t maxLength = kMaxReportTextLength);
void AppendJsonBool(std::string& content, std::string_view key, bool value);
void AppendJsonInt(std::string& content, std::string_view key, int64_t value);
void AppendJsonUInt(std::string& content, std::string_view key, uint64_t value);
void AppendJsonNumber(std::string& content, std::string_view key, double value, int decimals);
// "{" + fields + "}", only when fields is not empty.
void AppendJsonObject(std::string& content, std::string_view key, const std::string& fields);

// Fixed notation with `decimals` digits, then trailing zeros and a trailing point removed; NaN
// and infinities give "0", and so does "-0".
std::string FormatFixed(double value, int decimals);

}  // namespace quennix
