#pragma once
// Log lines in the core's format: time="..." level=LEVEL msg="...".
// Every line goes to standard output, whatever its level.
#include <functional>
#include <string>

namespace standin {

// Receives every line logged after it is set (level, message), one at a time,
// in the order they are written; it must not log itself.
using LogListener = std::function<void(const std::string& level, const std::string& message)>;
void setLogListener(LogListener listener);

void logLine(const std::string& level, const std::string& message);
inline void logInfo(const std::string& message) { logLine("info", message); }
inline void logWarning(const std::string& message) { logLine("warning", message); }
inline void logError(const std::string& message) { logLine("error", message); }
inline void logFatal(const std::string& message) { logLine("fatal", message); }

}  // namespace standin
