#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// The generic board record of a save state. Each board fixes which of its
// values go into which array and in which order; the layout is shared with the phone.
// A board names its slots once, in its visitState list (machine/mapper_state_fields.h).
struct MapperState {
    std::uint8_t mirroringMode = 0;
    std::vector<std::int64_t> ints;
    std::vector<bool> bools;
    std::vector<std::uint8_t> uint8s;
    std::vector<std::uint8_t> chr;

    bool operator==(const MapperState&) const = default;
};

}  // namespace kestrel
