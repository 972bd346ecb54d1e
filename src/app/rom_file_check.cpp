/*
 * Finds the first obstacle to loading a ROM file, asking in turn whether it opens, whether its
 * header and length fit, and whether its mapper has a board. The answer travels as a small struct
 * that text() turns into the Spanish message for the screen.
 */
#include "app/rom_file_check.h"

#include <QFile>
#include <array>
#include <cstdint>

#include "machine/cartridge.h"
#include "machine/mapper_factory.h"

namespace kestrel {

QString unsupportedMapperText(int mapperNumber) {
    return QStringLiteral("Mapper %1 no soportado.\nEsta ROM no se puede jugar.").arg(mapperNumber);
}

QString ROMFileCheck::text() const {
    switch (problem) {
        case ROMFileProblem::none:
            return {};
        case ROMFileProblem::missing:
            return QString::fromUtf8(kROMNotFoundText);
        case ROMFileProblem::invalid:
            return QString::fromUtf8(kInvalidROMText);
        case ROMFileProblem::unsupportedMapper:
            return unsupportedMapperText(mapperNumber);
    }
    return {};
}

ROMFileCheck checkROMFile(const QString& path) {
    QFile file(path);
    // A file that exists but cannot be opened counts as missing too.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {ROMFileProblem::missing};
    std::array<std::uint8_t, headerSize> bytes{};
    if (file.read(reinterpret_cast<char*>(bytes.data()), bytes.size()) != qint64(bytes.size())) {
        return {ROMFileProblem::invalid};
    }
    const RomHeader header = RomHeader::parse(bytes);
    // Only a file shorter than its header announces is refused; extra bytes at the end pass.
    if (!header.isValid || std::size_t(file.size()) < header.imageSize()) return {ROMFileProblem::invalid};
    if (!header.mapperIdentifier || !hasBoard(*header.mapperIdentifier)) {
        // The number stays -1 when the header yields no mapper identifier at all.
        return {ROMFileProblem::unsupportedMapper, header.mapperIdentifier ? int(*header.mapperIdentifier) : -1};
    }
    return {};
}

}  // namespace kestrel
