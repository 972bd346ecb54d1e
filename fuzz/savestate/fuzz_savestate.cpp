// Arbitrary bytes as a save-state file (first byte even) or as the property
// list inside one (first byte odd, where the binary reader must agree with
// libplist); whatever decodes is restored into a running console, which then
// runs on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "binary_plist_mutator.h"
#include "machine/console.h"
#include "savestate/lzfse/lzfse.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"

namespace {

// A 16 KB NROM program that loops at its reset vector with the picture on.
std::vector<std::uint8_t> tinyRom() {
    std::vector<std::uint8_t> rom = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> prg(16384, 0xEA);
    const std::uint8_t program[] = {0xA9, 0x1E, 0x8D, 0x01, 0x20, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x0A, 0x80};
    std::copy(std::begin(program), std::end(program), prg.begin());
    prg[0x3FFA] = 0x0A, prg[0x3FFB] = 0x80;  // NMI: the loop
    prg[0x3FFC] = 0x00, prg[0x3FFD] = 0x80;  // reset
    prg[0x3FFE] = 0x0A, prg[0x3FFF] = 0x80;
    rom.insert(rom.end(), prg.begin(), prg.end());
    for (int k = 0; k < 8192; ++k) rom.push_back(static_cast<std::uint8_t>(k * 37));
    return rom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<std::uint8_t> rom = tinyRom();
    static const kestrel::Cartridge cartridge(rom, "fuzz");
    static const kestrel::InMemorySettings settings;

    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::optional<kestrel::ConsoleState> state =
        (data[0] & 1) ? kestrel::decodeStatePropertyList(bytes) : kestrel::decodeState(bytes);
    if (data[0] & 1) {
        // The binary reader and the libplist path agree: the same record (NaNs
        // compared by their encoding) or both refused.
        const std::optional<kestrel::ConsoleState> reference = kestrel::decodeStatePropertyListWithLibplist(bytes);
        const bool alike = state.has_value() == reference.has_value() &&
                           (!state || *state == *reference ||
                            kestrel::encodeStatePropertyList(*state) == kestrel::encodeStatePropertyList(*reference));
        if (!alike) __builtin_trap();
    }
    if (!state) return 0;

    kestrel::Console console(cartridge, settings);
    if (kestrel::restoreState(console, *state, settings)) {
        for (int k = 0; k < 3000; ++k) console.step(k % 2 == 0);
        (void)kestrel::encodeState(kestrel::captureState(console, true));
    }
    return 0;
}

// One time in three, the object graph of the list is edited: the list itself, or the one a
// save-state file decompresses to, compressed again.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    if (seed % 3 == 0 && size > 1) {
        const std::span<const std::uint8_t> rest(data + 1, size - 1);
        std::optional<std::vector<std::uint8_t>> list;
        if (data[0] & 1) {
            list = kestrel::fuzz::mutateBinaryPlist(rest, seed);
        } else if (const auto plain = kestrel::lzfse::decode(rest, kestrel::maximumStatePropertyListSize)) {
            if (auto edited = kestrel::fuzz::mutateBinaryPlist(plain.value(), seed)) {
                if (auto packed = kestrel::lzfse::encode(*edited)) list = std::move(packed).value();
            }
        }
        if (list) {
            list->insert(list->begin(), data[0]);
            if (const std::size_t written = kestrel::fuzz::replaceInput(*list, data, maxSize)) return written;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
