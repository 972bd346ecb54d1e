#pragma once

#include <QString>
#include <optional>

#include "phonelink/watch_link.h"
#include "savestate/console_state.h"

namespace kestrel {

// `<saveStates>/<md5>.watchstate`; empty when `md5` may not name a file.
QString autoStatePath(const QString& saveStatesDirectory, const QString& md5);

// The ROM's state, or nothing when the file is missing, unreadable or does not decode.
std::optional<ConsoleState> loadAutoState(const QString& saveStatesDirectory, const QString& md5);

// Replaces the ROM's state file as a whole; failures are dropped (false), leaving the old file.
bool writeAutoState(const ConsoleState& state, const QString& saveStatesDirectory, const QString& md5);

// Writes the outgoing copy `<md5>.watchstate` in `outgoingDirectory` and queues it on the link with
// "romMD5", "fileType" "savestate" and "timestamp". Nothing is sent when encoding or writing fails.
bool sendStateToPhone(const ConsoleState& state, const QString& md5, WatchLink& link,
                      const QString& outgoingDirectory);

}  // namespace kestrel
