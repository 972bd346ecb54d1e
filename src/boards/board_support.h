#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "machine/cartridge.h"
#include "machine/wrapped_index.h"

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

// A board whose image has no CHR ROM gets this much CHR RAM in its place.
inline constexpr std::size_t substituteChrRamSize = 8192;

// Pattern memory that is the image's CHR ROM, or 8 KB of CHR RAM when the image
// has none: written by the PPU and saved in the state's chr only in that case (see
// ChrRule::ramWhenWhole).
struct SubstitutableChr {
    explicit SubstitutableChr(Bytes rom) : bytes(std::move(rom)), isRam(bytes.empty()) {
        if (isRam) bytes.assign(substituteChrRamSize, 0);
    }
    Bytes bytes;
    bool isRam = false;

    void write(std::int64_t index, std::uint8_t value) {
        if (isRam) wrappedWrite(bytes, index, value);
    }
};

}  // namespace kestrel::boards
