#pragma once
// The network layer logs through a callback so that it depends on nothing else of the project.
#include <functional>
#include <string>

namespace quennix::rtc {

enum class LogSeverity { Debug = 0, Info = 1, Warning = 2, Error = 3 };

using LogCallback = std::function<void(LogSeverity, const std::string&)>;

// Installs the sink and the lowest severity passed to it (the default is Warning).
void SetLogCallback(LogCallback callback, LogSeverity minimum = LogSeverity::Warning);

// Changes only the lowest severity passed on; HasLogCallback tells whether a sink is installed.
void SetLogMinimum(LogSeverity minimum);
bool HasLogCallback();

// Used inside the layer; cheap when the severity is filtered out.
void RtcLog(LogSeverity severity, const std::string& message);

}  // namespace quennix::rtc
