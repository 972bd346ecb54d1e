/*
 * Builds the board, PPU, APU and CPU, then resets, which loads pc through the board's $FFFC
 * vector.
 */
#include "machine/console.h"

#include "machine/mapper_factory.h"

namespace kestrel {

Console::Console(const Cartridge& cartridge, const SettingsStore& settings)
    : cpu(APU(SampleRate::_12000Hz, false), PPU(makeMapper(cartridge), settings), false) {
    cpu.reset();
    fileName = cartridge.fileName();
}

}  // namespace kestrel
