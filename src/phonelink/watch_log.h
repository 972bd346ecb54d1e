#pragma once

#include <QString>
#include <functional>

namespace kestrel {

// Receives one whole log line, prefix included. The default writes it to standard output;
// tests hand in their own to read the lines back.
using WatchLogFunction = std::function<void(const QString& line)>;

inline constexpr const char* kWatchLogPrefix = "[Kestrel Watch] ";

WatchLogFunction standardOutputLog();

// Prefixes `text` and hands the line to `log` (or to standard output when `log` is empty).
void watchLog(const WatchLogFunction& log, const QString& text);

}  // namespace kestrel
