#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "phonelink/watch_log.h"

namespace kestrel {

// Why a save state cannot be restored, or nothing when it can: it must decode, and restore into a
// console built from `rom` when the ROM is at hand (otherwise into one of a blank cartridge, which
// checks the machine's lengths).
std::optional<QString> whyStateIsRefused(const QByteArray& state, const std::optional<QByteArray>& rom);

enum class StateReceipt { stored, refused, ignored };

// Takes a save-state file received from the phone for `<saveStates>/<romMD5>.watchstate`. A state
// that restores (checked against `romsDirectory/<romMD5>.nes` when that ROM is in the library)
// replaces the old file atomically; one that does not is moved aside as
// `<romMD5>.watchstate.rejected`, with one log line, and the old file stays. A "romMD5" that is not
// text counts as empty; one that may not name a file is ignored, as is an unreadable file.
StateReceipt receiveStateFromPhone(const QString& saveStatesDirectory, const QString& romsDirectory,
                                   const QString& file, const QVariantMap& metadata, const WatchLogFunction& log);

}  // namespace kestrel
