/*
 * Builds error values from a domain, a code and a text; the code alone does not identify an error,
 * since -1 occurs in several domains.
 */
#include "phonelink/watch_error.h"

namespace kestrel {

// what_ is built from the member description_, because the parameter has already been moved from;
// description_ must stay declared before what_.
WatchError::WatchError(QString domain, int code, QString description)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      what_(description_.toStdString()) {}

WatchError WatchError::outOfOrder() {
    return {QStringLiteral("WatchROMChunk"), -1, QStringLiteral("ROM chunks arrived out of order")};
}

WatchError WatchError::missingData() {
    return {QStringLiteral("WatchROMChunk"), -2, QStringLiteral("ROM transfer finished with missing data")};
}

WatchError WatchError::checksumMismatch() {
    return {QStringLiteral("WatchROMStore"), -1, QStringLiteral("Transferred ROM checksum did not match")};
}

WatchError WatchError::platform(const QString& description) {
    return {QStringLiteral("Platform"), -1, description};
}

}  // namespace kestrel
