#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "machine/cartridge.h"
#include "machine/mapper_state.h"
#include "machine/mirroring_mode.h"

namespace kestrel::boards {

// The first maxBlocks blocks of a cartridge part, back to back.
inline Bytes concatenate(const std::vector<Bytes>& blocks,
                         std::size_t maxBlocks = std::numeric_limits<std::size_t>::max()) {
    Bytes out;
    std::size_t total = 0;
    for (std::size_t i = 0; i < blocks.size() && i < maxBlocks; ++i) total += blocks[i].size();
    out.reserve(total);
    for (std::size_t i = 0; i < blocks.size() && i < maxBlocks; ++i)
        out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    return out;
}

// A stored mirroring byte counts only when it names a mode.
inline std::optional<MirroringMode> mirroringFromRaw(std::uint8_t raw) {
    if (raw > static_cast<std::uint8_t>(MirroringMode::fourScreen)) return std::nullopt;
    return static_cast<MirroringMode>(raw);
}

inline std::uint8_t rawMirroring(MirroringMode mode) {
    return static_cast<std::uint8_t>(mode);
}

// Offsets and bank numbers restored from a state are untrusted 64-bit values.
// Index arithmetic on them is done modulo 2^64 so that no value can overflow;
// for every value a running board can produce the result is the plain sum or product.
inline std::int64_t addOffset(std::int64_t offset, std::int64_t inner) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(inner));
}

inline std::int64_t bankOffset(std::int64_t bank, std::int64_t bankSize) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(bank) * static_cast<std::uint64_t>(bankSize));
}

// The first byte of the `size` bytes at `offset` in memory when all of them lie
// inside, so that reads of the window need no folding; null otherwise (those reads
// fold, see wrappedRead). A board keeping such pointers into its own memory must
// renew them whenever an offset changes, and is not copied.
inline const std::uint8_t* directWindow(const Bytes& memory, std::int64_t offset, std::size_t size) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > memory.size() ||
        memory.size() - static_cast<std::uint64_t>(offset) < size)
        return nullptr;
    return memory.data() + offset;
}

// Entry i of a state's ints, or 0 when the record is shorter.
inline std::int64_t intOrZero(const MapperState& state, std::size_t i) {
    return i < state.ints.size() ? state.ints[i] : 0;
}

}  // namespace kestrel::boards
