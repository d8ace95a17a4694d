#pragma once
// Small files that belong to the user alone: never read through a link, always written whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quennix {

// The content of a regular file, opened without following a link at its name; nothing when it is
// missing, is not a regular file, cannot be read or holds more than maxBytes. whyNot, when given,
// is left empty for a missing file and otherwise says why the file could not be read whole.
std::optional<std::string> ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* whyNot = nullptr);

// Renames whatever is at path (a file, a link, a folder) to path + ".unreadable-" + the UTC time,
// never over something that exists. The new name, or "" with errno set when it could not be moved.
std::string KeepAside(const std::string& path);

// Writes content to a new 0600 file beside path and renames it over path, so a reader sees the
// old or the new content, never a part. False on any failure, with errno from the call that
// failed; the old file then stays.
bool WritePrivateFile(const std::string& path, std::string_view content);

// The same through a temporary file of the caller's naming (created or truncated, never through
// a link), for folders whose pruning knows that name. The temporary file is removed on failure.
bool WritePrivateFileVia(const std::string& path, const std::string& tempPath, std::string_view content);

}  // namespace quennix
