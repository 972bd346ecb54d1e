#pragma once

#include <QString>

#include "phonelink/watch_error.h"

namespace kestrel {

// What the list says when the watch refuses a transfer, one text per cause.
inline constexpr const char* kRefusedChunkText =
    "Transferencia rechazada: un bloque llegó fuera de orden. Vuelve a intentarlo.";
inline constexpr const char* kChecksumMismatchText = "La ROM recibida no coincide con su MD5. Vuelve a intentarlo.";
inline constexpr const char* kSizeMismatchText = "La ROM recibida no tiene el tamaño anunciado. Vuelve a intentarlo.";
// Each followed by the error's own description: another refusal of the chunk receiver, and a
// failure of the file system.
inline constexpr const char* kOtherRefusalText = "Transferencia rechazada: ";
inline constexpr const char* kStoreFailedText = "No se pudo guardar la ROM en el reloj: ";

// The user's text for an error that ended a transfer.
QString transferFailureText(const WatchError& error);

}  // namespace kestrel
