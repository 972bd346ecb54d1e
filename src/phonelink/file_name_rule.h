#pragma once

#include <QString>

namespace kestrel {

// A name received from the phone becomes part of a file name only through this check: no path
// separator (it would leave the folder) and no NUL (the name would be cut short by the system).
bool isSafeFileNameComponent(const QString& text);

// rename(2): replaces `to` atomically, so a failure leaves whatever was there before intact.
// On failure returns false and sets `error` to the system's description.
bool replaceFile(const QString& from, const QString& to, QString* error);

}  // namespace kestrel
