#pragma once

#include <QString>

#include "phonelink/watch_log.h"

namespace kestrel {

// Why a state was refused, for the log line.
inline constexpr const char* kStateDoesNotDecode = "it does not decode";
inline constexpr const char* kStateDoesNotFit = "its records do not fit the machine";

// `<saveStates>/<md5>.watchstate.rejected`: where a save state that could not be restored is kept,
// so that no later save replaces the player's progress unseen. Empty when `md5` may not name a file.
QString refusedStatePath(const QString& saveStatesDirectory, const QString& md5);

// Moves `stateFile` to the refused-state place of `md5`, replacing an older one there (the newest is
// kept), and writes one log line with `reason`. False when it could not be moved; the file then
// stays where it was.
bool moveRefusedStateAside(const QString& stateFile, const QString& saveStatesDirectory, const QString& md5,
                           const QString& reason, const WatchLogFunction& log);

}  // namespace kestrel
