#pragma once

#include <cstdint>

namespace kestrel {

// How the four logical nametables map onto nametable memory.
enum class MirroringMode : std::uint8_t { horizontal = 0, vertical = 1, single0 = 2, single1 = 3, fourScreen = 4 };

// Where logical nametable `table` (0-3) lies in the console's 2 KB of nametable
// memory; four-screen is folded into it like vertical.
constexpr std::uint16_t nameTableOffset(MirroringMode mode, unsigned table) {
    switch (mode) {
        case MirroringMode::vertical:
        case MirroringMode::fourScreen:
            return (table & 1) ? 0x400 : 0;
        case MirroringMode::single0:
            return 0;
        case MirroringMode::single1:
            return 0x400;
        default:  // horizontal, and a byte that names no mode
            return (table & 2) ? 0x400 : 0;
    }
}

}  // namespace kestrel
