#include "machine/console.h"

#include "machine/mapper_factory.h"

namespace kestrel {

Console::Console(const Cartridge& cartridge, const SettingsStore& settings)
    : cpu(APU(SampleRate::_12000Hz, false), PPU(makeMapper(cartridge), settings), false) {
    cpu.reset();
    fileName = cartridge.fileName();
}

void Console::runFrame(bool render) {
    const std::uint64_t frame = cpu.ppu.frame;
    while (cpu.ppu.frame == frame) cpu.step(render);
    cpu.ppu.catchUp();  // whoever looks at the machine between frames sees every dot run
}

}  // namespace kestrel
