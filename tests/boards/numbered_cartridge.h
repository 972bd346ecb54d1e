#pragma once

#include <cstdint>
#include <vector>

#include "machine/cartridge.h"

namespace kestrel::testing {

// A synthetic cartridge whose every byte names the bank it lies in: byte i of
// the PRG ROM holds i / prgBankSize and byte i of the CHR ROM i / chrBankSize
// (both modulo 256), so a single read tells which bank a window shows.
class NumberedCartridge final : public CartridgeProtocol {
public:
    NumberedCartridge(std::uint8_t mapper, std::size_t prgBlockCount, std::size_t chrBlockCount,
                      std::size_t prgBankSize = 8192, std::size_t chrBankSize = 1024,
                      MirroringMode mirroring = MirroringMode::horizontal) {
        header_.numPrgBlocks = static_cast<std::uint8_t>(prgBlockCount);
        header_.numChrBlocks = static_cast<std::uint8_t>(chrBlockCount);
        header_.mapperIdentifier = static_cast<MapperIdentifier>(mapper);
        header_.mirroringMode = mirroring;
        header_.isValid = true;
        prgBlocks_ = numberedBlocks(prgBlockCount, prgBlockSize, prgBankSize);
        chrBlocks_ = numberedBlocks(chrBlockCount, chrBlockSize, chrBankSize);
    }

    const RomHeader& header() const override { return header_; }
    const std::vector<Bytes>& prgBlocks() const override { return prgBlocks_; }
    const std::vector<Bytes>& chrBlocks() const override { return chrBlocks_; }

private:
    static std::vector<Bytes> numberedBlocks(std::size_t count, std::size_t blockSize, std::size_t bankSize) {
        std::vector<Bytes> blocks(count, Bytes(blockSize));
        for (std::size_t b = 0; b < count; ++b) {
            for (std::size_t i = 0; i < blockSize; ++i) {
                blocks[b][i] = static_cast<std::uint8_t>((b * blockSize + i) / bankSize);
            }
        }
        return blocks;
    }

    RomHeader header_;
    std::vector<Bytes> prgBlocks_;
    std::vector<Bytes> chrBlocks_;
};

}  // namespace kestrel::testing
