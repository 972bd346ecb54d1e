#pragma once

// Builds cartridge images in memory for tests.
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrel::fixture {

struct NesImageLayout {
    int prgBlocks = 2;
    int chrBlocks = 1;
    int mapper = 0;
    std::uint8_t flags6Low = 0;  // mirroring, battery, trainer, four-screen bits
    bool trainer = false;
};

// Every PRG byte is prgFill(block, offset), every CHR byte chrFill(block, offset);
// by default each byte holds its block number, so a read tells which bank is mapped.
inline std::vector<std::uint8_t> nesImage(
    const NesImageLayout& layout,
    const std::function<std::uint8_t(int, int)>& prgFill = [](int block, int) { return std::uint8_t(block); },
    const std::function<std::uint8_t(int, int)>& chrFill = [](int block, int) { return std::uint8_t(block); }) {
    std::vector<std::uint8_t> image = {'N', 'E', 'S', 0x1A,
                                       static_cast<std::uint8_t>(layout.prgBlocks),
                                       static_cast<std::uint8_t>(layout.chrBlocks),
                                       static_cast<std::uint8_t>(((layout.mapper & 0x0F) << 4) | layout.flags6Low |
                                                                 (layout.trainer ? 0x04 : 0)),
                                       static_cast<std::uint8_t>(layout.mapper & 0xF0),
                                       0, 0, 0, 0, 0, 0, 0, 0};
    if (layout.trainer) image.insert(image.end(), 512, 0x7E);
    for (int block = 0; block < layout.prgBlocks; ++block)
        for (int offset = 0; offset < 16384; ++offset) image.push_back(prgFill(block, offset));
    for (int block = 0; block < layout.chrBlocks; ++block)
        for (int offset = 0; offset < 8192; ++offset) image.push_back(chrFill(block, offset));
    return image;
}

// A 32 KB NROM image whose PRG holds `program` at $8000, the reset vector
// pointing there, and NMI/IRQ vectors at $9000/$A000.
inline std::vector<std::uint8_t> nromProgram(const std::vector<std::uint8_t>& program) {
    return nesImage({.prgBlocks = 2, .chrBlocks = 1}, [&](int block, int offset) -> std::uint8_t {
        const int address = 0x8000 + block * 16384 + offset;
        if (address - 0x8000 < static_cast<int>(program.size())) return program[address - 0x8000];
        switch (address) {
            case 0xFFFA: return 0x00;
            case 0xFFFB: return 0x90;
            case 0xFFFC: return 0x00;
            case 0xFFFD: return 0x80;
            case 0xFFFE: return 0x00;
            case 0xFFFF: return 0xA0;
            default: return 0xEA;  // NOP
        }
    });
}

}  // namespace kestrel::fixture
