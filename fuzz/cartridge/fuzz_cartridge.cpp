// Arbitrary bytes as a ROM image: the parser must map every defect to its
// validity flags, and a console built from any valid result must run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const Cartridge cartridge({data, size}, "fuzz.nes");
    if (cartridge.md5().size() != 32) __builtin_trap();
    if (!cartridge.isValid()) {
        if (!cartridge.prgBlocks().empty() || !cartridge.chrBlocks().empty()) __builtin_trap();
        return 0;
    }
    if (cartridge.prgBlocks().size() != cartridge.header().numPrgBlocks ||
        cartridge.chrBlocks().size() != cartridge.header().numChrBlocks) {
        __builtin_trap();
    }

    static const InMemorySettings settings;
    auto console = std::make_unique<Console>(cartridge, settings);
    // Both kinds of frame run, and a reset in between.
    console->runFrame(false);
    console->runFrame(true);
    console->reset();
    console->runFrame(true);
    return 0;
}
