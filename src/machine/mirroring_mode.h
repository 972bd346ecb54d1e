#pragma once

#include <cstdint>

namespace kestrel {

// How the four logical nametables map onto nametable memory.
enum class MirroringMode : std::uint8_t { horizontal = 0, vertical = 1, single0 = 2, single1 = 3, fourScreen = 4 };

}  // namespace kestrel
