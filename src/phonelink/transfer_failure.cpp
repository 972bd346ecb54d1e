/*
 * Turns the error that ended a transfer into the user's text: fixed wording for three known kinds,
 * a prefix plus the error's own description for the rest.
 */
#include "phonelink/transfer_failure.h"

namespace kestrel {

namespace {
bool sameKind(const WatchError& a, const WatchError& b) {
    return a.domain() == b.domain() && a.code() == b.code();
}
}  // namespace

QString transferFailureText(const WatchError& error) {
    if (sameKind(error, WatchError::outOfOrder())) return QString::fromUtf8(kRefusedChunkText);
    if (sameKind(error, WatchError::missingData())) return QString::fromUtf8(kSizeMismatchText);
    if (sameKind(error, WatchError::checksumMismatch())) return QString::fromUtf8(kChecksumMismatchText);
    // Tested after the exact kinds, because an out-of-order error has this domain too.
    if (error.domain() == WatchError::outOfOrder().domain()) {
        return QString::fromUtf8(kOtherRefusalText) + error.description();
    }
    return QString::fromUtf8(kStoreFailedText) + error.description();
}

}  // namespace kestrel
