#pragma once

#include <cstdint>
#include <vector>

#include "machine/cartridge.h"

namespace kestrel::testing {

// A cartridge made in the test. Every 8 KB of PRG holds its 8 KB index and every
// 1 KB of CHR its 1 KB index (both modulo 256), so a read names the bank it came from.
class SyntheticCartridge final : public CartridgeProtocol {
public:
    SyntheticCartridge(MapperIdentifier mapper, std::size_t prgBlocks, std::size_t chrBlocks,
                       MirroringMode mirroring = MirroringMode::horizontal) {
        header_.numPrgBlocks = static_cast<std::uint8_t>(prgBlocks);
        header_.numChrBlocks = static_cast<std::uint8_t>(chrBlocks);
        header_.mapperIdentifier = mapper;
        header_.mirroringMode = mirroring;
        header_.isValid = true;
        for (std::size_t b = 0; b < prgBlocks; ++b) {
            Bytes block(prgBlockSize);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = prgTag(b * prgBlockSize + i);
            prg_.push_back(std::move(block));
        }
        for (std::size_t b = 0; b < chrBlocks; ++b) {
            Bytes block(chrBlockSize);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = chrTag(b * chrBlockSize + i);
            chr_.push_back(std::move(block));
        }
    }

    static std::uint8_t prgTag(std::size_t offset) { return static_cast<std::uint8_t>(offset >> 13); }
    static std::uint8_t chrTag(std::size_t offset) { return static_cast<std::uint8_t>(offset >> 10); }

    const RomHeader& header() const override { return header_; }
    const std::vector<Bytes>& prgBlocks() const override { return prg_; }
    const std::vector<Bytes>& chrBlocks() const override { return chr_; }

private:
    RomHeader header_;
    std::vector<Bytes> prg_;
    std::vector<Bytes> chr_;
};

}  // namespace kestrel::testing
