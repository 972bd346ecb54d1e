/*
 * Cuts a ROM image into trainer, PRG and CHR blocks, copying the bytes so the caller's buffer need
 * not outlive the result. The constructor hashes the content, parses the header, then checks the
 * size it calls for before slicing. Failing either check leaves the block lists empty and isValid
 * false.
 */
#include "machine/cartridge.h"

#include <algorithm>

#include "machine/md5.h"

namespace kestrel {

RomHeader RomHeader::parse(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t magic[4] = {0x4E, 0x45, 0x53, 0x1A};
    if (bytes.size() < headerSize || !std::equal(magic, magic + 4, bytes.begin())) return {};

    const std::uint8_t flags6 = bytes[6];
    const std::uint8_t flags7 = bytes[7];
    RomHeader header;
    header.numPrgBlocks = bytes[4];
    header.numChrBlocks = bytes[5];
    // Byte 6 gives the low nibble and byte 7 the high one: 0x50 in both makes 0x55, mapper 85.
    header.mapperIdentifier = static_cast<MapperIdentifier>((flags7 & 0xF0) | (flags6 >> 4));
    header.hasBattery = (flags6 & 0x02) != 0;
    header.hasTrainer = (flags6 & 0x04) != 0;
    // Bit 3 wins: bit 0 counts only when it is clear.
    if (flags6 & 0x08) {
        header.mirroringMode = MirroringMode::fourScreen;
    } else if (flags6 & 0x01) {
        header.mirroringMode = MirroringMode::vertical;
    } else {
        header.mirroringMode = MirroringMode::horizontal;
    }
    header.isValid = true;
    return header;
}

std::size_t RomHeader::imageSize() const {
    // Two PRG blocks and one CHR block without a trainer need 16 + 32768 + 8192 = 40976 bytes.
    return headerSize + (hasTrainer ? trainerSize : 0) + prgBlockSize * numPrgBlocks + chrBlockSize * numChrBlocks;
}

Cartridge::Cartridge(std::span<const std::uint8_t> content, std::string fileName)
    : md5_(md5Hex(content)),
      header_(RomHeader::parse(content.first(std::min(content.size(), headerSize)))),
      fileName_(std::move(fileName)) {
    if (!header_.isValid) return;

    const std::size_t prgStart = header_.hasTrainer ? headerSize + trainerSize : headerSize;
    const std::size_t chrStart = prgStart + prgBlockSize * header_.numPrgBlocks;
    // Keeps every subspan below in range; surplus bytes at the end are ignored, though the MD5
    // covers them.
    if (content.size() < header_.imageSize()) return;

    if (header_.hasTrainer) trainerData_.assign(content.begin() + headerSize, content.begin() + prgStart);
    prgBlocks_.reserve(header_.numPrgBlocks);
    for (std::size_t i = 0; i < header_.numPrgBlocks; ++i) {
        auto block = content.subspan(prgStart + prgBlockSize * i, prgBlockSize);
        prgBlocks_.emplace_back(block.begin(), block.end());
    }
    chrBlocks_.reserve(header_.numChrBlocks);
    for (std::size_t j = 0; j < header_.numChrBlocks; ++j) {
        auto block = content.subspan(chrStart + chrBlockSize * j, chrBlockSize);
        chrBlocks_.emplace_back(block.begin(), block.end());
    }
    isValid_ = true;
}

}  // namespace kestrel
