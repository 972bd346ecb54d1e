#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/wrapped_index.h"
#include "video/screen_timing.h"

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

// The same for reads that fold offset plus address into memory (wrappedRead of their
// sum): the window at the folded offset gives the bytes those reads give. Offsets so
// large that the sum could pass 2^63 stay off it, as does empty memory.
inline const std::uint8_t* foldedWindow(const Bytes& memory, std::int64_t offset, std::size_t size) {
    constexpr std::int64_t limit = std::int64_t{1} << 62;
    if (memory.empty() || offset >= limit || offset <= -limit) return nullptr;
    return directWindow(memory, wrapIndex(offset, memory.size()), size);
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

// The steps left out of a board whose counter runs on every PPU cycle wherever the
// PPU is. Such a board puts no event beyond the next frame's first cycle (see
// untilNextFrame), so the only frame end passed without a step is that of a frame
// one cycle short, which then shows as a position going back. (While its counter
// stands still it has no event and may pass any; the steps counted then do nothing.)
class LeftOutSteps {
public:
    // The step at (scanline, cycle) was made.
    void stepped(int scanline, int cycle) { last_ = framePosition(scanline, cycle); }

    // The steps since the last one counted, up to the one at (scanline, cycle) or the one
    // before it; they count as made from now on. None when nothing was counted yet.
    int take(int scanline, int cycle, bool includingThisCycle) {
        const int target = framePosition(scanline, cycle) - (includingThisCycle ? 0 : 1);
        int steps = 0;
        if (last_ != unknown) {
            steps = target - last_;
            if (steps < 0) steps = framePosition(preRenderScanline, oddFrameSkipDot) - last_ + target + 1;
        }
        last_ = target;
        return steps;
    }

    // The farthest such a board's next event may be: the next frame's first cycle,
    // or the cycle before it when the frame turns out to be full.
    static int untilNextFrame(int scanline, int cycle) { return cyclesUntil(scanline, cycle, 0, 0); }

private:
    static constexpr int unknown = std::numeric_limits<int>::min();
    int last_ = unknown;
};

}  // namespace kestrel::boards
