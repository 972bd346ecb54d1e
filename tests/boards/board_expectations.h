#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "machine/mapper_protocol.h"
#include "synthetic_cartridge.h"

namespace kestrel::testing {

// The CPU window [start, start + size) shows the PRG bytes from prgOffset on:
// checks the first and last byte of every 8 KB piece of the window.
inline ::testing::AssertionResult prgWindowIs(MapperProtocol& board, std::uint32_t start, std::uint32_t size,
                                              std::size_t prgOffset) {
    const std::uint32_t pieceSize = std::min<std::uint32_t>(size, 8192);
    for (std::uint32_t piece = 0; piece < size; piece += pieceSize) {
        for (std::uint32_t at : {piece, piece + pieceSize - 1}) {
            const auto address = static_cast<std::uint16_t>(start + at);
            const auto got = board.cpuRead(address);
            const auto want = SyntheticCartridge::prgTag(prgOffset + at);
            if (got != want) {
                return ::testing::AssertionFailure() << "cpuRead($" << std::hex << address << std::dec
                                                     << ") = " << int(got) << ", want PRG 8 KB bank " << int(want);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The PPU window [start, start + size) shows the CHR bytes from chrOffset on,
// checked at the first and last byte of every 1 KB piece.
inline ::testing::AssertionResult chrWindowIs(MapperProtocol& board, std::uint32_t start, std::uint32_t size,
                                              std::size_t chrOffset) {
    for (std::uint32_t piece = 0; piece < size; piece += 1024) {
        for (std::uint32_t at : {piece, piece + 1023}) {
            const auto address = static_cast<std::uint16_t>(start + at);
            const auto got = board.ppuRead(address);
            const auto want = SyntheticCartridge::chrTag(chrOffset + at);
            if (got != want) {
                return ::testing::AssertionFailure() << "ppuRead($" << std::hex << address << std::dec
                                                     << ") = " << int(got) << ", want CHR 1 KB bank " << int(want);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Two boards answer every CPU address from $5000 and every pattern address alike.
// Only for boards whose reads have no side effects.
inline ::testing::AssertionResult sameView(MapperProtocol& a, MapperProtocol& b) {
    for (std::uint32_t address = 0x5000; address <= 0xFFFF; ++address) {
        const auto at = static_cast<std::uint16_t>(address);
        if (a.cpuRead(at) != b.cpuRead(at)) {
            return ::testing::AssertionFailure() << "cpuRead($" << std::hex << address << ") differs";
        }
    }
    for (std::uint16_t address = 0; address < 0x2000; ++address) {
        if (a.ppuRead(address) != b.ppuRead(address)) {
            return ::testing::AssertionFailure() << "ppuRead($" << std::hex << address << ") differs";
        }
    }
    if (a.mirroringMode() != b.mirroringMode()) return ::testing::AssertionFailure() << "mirroring differs";
    return ::testing::AssertionSuccess();
}

}  // namespace kestrel::testing
