#pragma once

#include <QString>

#include "phonelink/watch_error.h"

namespace kestrel {

// What the list says when the watch refuses a transfer, one text per cause.
inline constexpr const char* kRefusedChunkText =
    "Transfer refused: a chunk arrived out of order. Try syncing this ROM again.";
inline constexpr const char* kChecksumMismatchText = "The received ROM does not match its checksum. Try syncing this ROM again.";
inline constexpr const char* kSizeMismatchText = "The received ROM is not the size announced. Try syncing this ROM again.";
// Each followed by the error's own description: another refusal of the chunk receiver, and a
// failure of the file system.
inline constexpr const char* kOtherRefusalText = "Transfer refused: ";
inline constexpr const char* kStoreFailedText = "Could not store the ROM on the watch: ";

// The user's text for an error that ended a transfer.
QString transferFailureText(const WatchError& error);

}  // namespace kestrel
