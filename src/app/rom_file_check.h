#pragma once

#include <QString>
#include <optional>

namespace kestrel {

// Texts shown in place of the picture when a ROM cannot be played.
inline constexpr const char* kROMNotFoundText = "ROM no encontrada.\nEnvíala desde el iPhone.";
inline constexpr const char* kInvalidROMText = "ROM inválida o formato no soportado";
QString unsupportedMapperText(int mapperNumber);

// What keeps a ROM file from being played, as the game screen would say it; nothing when the file
// would load. Reads only the header and the file's size.
enum class ROMFileProblem { none, missing, invalid, unsupportedMapper };
struct ROMFileCheck {
    ROMFileProblem problem = ROMFileProblem::none;
    int mapperNumber = -1;  // for unsupportedMapper
    QString text() const;   // empty for none
};
ROMFileCheck checkROMFile(const QString& path);

}  // namespace kestrel
