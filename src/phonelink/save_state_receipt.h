#pragma once

#include <QString>
#include <QVariantMap>

namespace kestrel {

// Stores a save-state file received from the phone as `<saveStates>/<romMD5>.watchstate`, replacing
// the old one atomically. The content is not examined. A "romMD5" that is not text counts as empty;
// one that may not name a file is refused. True when stored.
bool receiveStateFromPhone(const QString& saveStatesDirectory, const QString& file, const QVariantMap& metadata);

}  // namespace kestrel
