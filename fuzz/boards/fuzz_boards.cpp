// Random save-state records and random bus traffic for every board of the
// factory: no access may leave the board's memory and no record may break it,
// whatever sizes and values it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/cartridge.h"
#include "machine/mapper_factory.h"
#include "video/screen_timing.h"

namespace {

using namespace kestrel;

// The block vectors are filled from the header's own counts, so the two agree. Either count may be
// 0, and the mapper identifier may be any byte, whether or not a board exists for it.
class FuzzCartridge final : public CartridgeProtocol {
public:
    FuzzCartridge(FuzzedDataProvider& input) {
        header_.mapperIdentifier = static_cast<MapperIdentifier>(input.ConsumeIntegral<std::uint8_t>());
        header_.mirroringMode = static_cast<MirroringMode>(input.ConsumeIntegralInRange<int>(0, 4));
        header_.numPrgBlocks = input.ConsumeIntegralInRange<std::uint8_t>(0, 5);
        header_.numChrBlocks = input.ConsumeIntegralInRange<std::uint8_t>(0, 5);
        header_.isValid = true;
        const std::uint8_t seed = input.ConsumeIntegral<std::uint8_t>();
        // PRG fills count up from the seed and CHR fills count down, so neighbouring blocks
        // differ: seed 10 gives PRG 10, 11, 12 and CHR 10, 9, 8.
        for (int b = 0; b < header_.numPrgBlocks; ++b) prgBlocks_.emplace_back(prgBlockSize, seed + b);
        for (int b = 0; b < header_.numChrBlocks; ++b) chrBlocks_.emplace_back(chrBlockSize, seed - b);
    }

    const RomHeader& header() const override { return header_; }
    const std::vector<Bytes>& prgBlocks() const override { return prgBlocks_; }
    const std::vector<Bytes>& chrBlocks() const override { return chrBlocks_; }

private:
    RomHeader header_;
    std::vector<Bytes> prgBlocks_;
    std::vector<Bytes> chrBlocks_;
};

// One selector value in four gives any 64-bit number, one gives -2 to 2 for the edges around zero,
// and the other two give 0 to 1048576, where plausible counters and offsets lie.
std::int64_t fuzzedInt(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return input.ConsumeIntegral<std::int64_t>();
        case 1:
            return input.ConsumeIntegralInRange<std::int64_t>(-2, 2);
        default:
            return input.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20);
    }
}

// A record near the board's own layout (so that it is often accepted), with
// its sizes and values disturbed.
MapperState fuzzedState(FuzzedDataProvider& input, const MapperProtocol& board) {
    MapperState state = board.mapperState();
    // Any byte, not just the 0 to 4 that the bus loop accepts from mirroringMode(), so a restore
    // also meets modes out of range.
    state.mirroringMode = input.ConsumeIntegral<std::uint8_t>();
    const auto resize = [&input](auto& values) {
        const std::size_t size = values.size();
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                // An empty list must skip the draw, because a range from 1 to 0 is invalid and
                // would abort. A list of 5 shrinks to between 0 and 4 entries.
                values.resize(size > 0 ? size - input.ConsumeIntegralInRange<std::size_t>(1, size) : 0);
                break;
            case 1:
                values.resize(size + input.ConsumeIntegralInRange<std::size_t>(1, 8));
                break;
            default:
                break;
        }
    };
    // Sizes change before values, so the edits below index the final lists. The chr list only has
    // its length disturbed.
    resize(state.ints);
    resize(state.bools);
    resize(state.uint8s);
    resize(state.chr);
    for (auto& value : state.ints) {
        if (input.ConsumeBool()) value = fuzzedInt(input);
    }
    for (std::size_t i = 0; i < state.bools.size(); ++i) state.bools[i] = input.ConsumeBool();
    // Small records get every byte disturbed; the big RAM images only a few.
    for (int i = 0; i < 32 && !state.uint8s.empty(); ++i) {
        const auto index = input.ConsumeIntegralInRange<std::size_t>(0, state.uint8s.size() - 1);
        state.uint8s[index] = input.ConsumeIntegral<std::uint8_t>();
    }
    // Covers the last 64 bytes, or all of a shorter list: 100 bytes start at 36, 20 bytes at 0.
    // The comparison keeps the unsigned subtraction from wrapping.
    for (std::size_t i = state.uint8s.size() > 64 ? state.uint8s.size() - 64 : 0; i < state.uint8s.size(); ++i) {
        if (input.ConsumeBool()) state.uint8s[i] = input.ConsumeIntegral<std::uint8_t>();
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const FuzzCartridge cartridge(input);
    auto board = makeMapper(cartridge);
    // Both answers are kept from before any traffic and compared after the loop: neither bus
    // accesses nor restored records may change them.
    const bool hasStep = board->hasStep();
    const bool hasExtendedNametableMapping = board->hasExtendedNametableMapping();

    // Each pass draws at least an address, so the loop ends. If the bytes run out within a pass,
    // the remaining draws return the lowest value of their range.
    while (input.remaining_bytes() > 0) {
        const auto address = input.ConsumeIntegral<std::uint16_t>();
        const auto value = input.ConsumeIntegral<std::uint8_t>();
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                board->cpuRead(address);
                break;
            case 1:
                board->cpuWrite(address | 0x5000, value);
                break;
            case 2:
                board->ppuRead(address & 0x3FFF);
                break;
            case 3:
                board->ppuWrite(address & 0x3FFF, value);
                break;
            case 4: {
                const PpuStepFlags flags{input.ConsumeBool(), input.ConsumeBool(), input.ConsumeBool()};
                const int steps = input.ConsumeIntegralInRange<int>(1, 400);
                // One burst stays on a single line with fixed flags while the dot advances by one
                // per step and wraps at dotsPerLine.
                for (int i = 0; i < steps; ++i) board->step(address % linesPerFrame, (value + i) % dotsPerLine, flags);
                break;
            }
            case 5:
                // The board stays in use whether or not it took the record, so damage from a bad
                // value can still show in later accesses.
                board->setMapperState(fuzzedState(input, *board));
                break;
            case 6: {
                // A record the board wrote itself must restore to the same record.
                const MapperState state = board->mapperState();
                board->setMapperState(state);
                if (!(board->mapperState() == state)) __builtin_trap();
                break;
            }
            default:
                // Checked at random points, so it also holds the board to a valid mode after a
                // disturbed record.
                if (static_cast<std::uint8_t>(board->mirroringMode()) > 4) __builtin_trap();
                break;
        }
    }
    if (board->hasStep() != hasStep || board->hasExtendedNametableMapping() != hasExtendedNametableMapping) {
        __builtin_trap();
    }
    return 0;
}
