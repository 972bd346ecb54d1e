#pragma once

#include <string>

#include "machine/cartridge.h"
#include "machine/cpu.h"
#include "machine/settings_store.h"

namespace kestrel {

// The whole emulated machine: the one entry point for every front end.
struct Console {
    // Builds a powered-on, reset console from a valid cartridge.
    Console(const Cartridge& cartridge, const SettingsStore& settings);

    void reset() { cpu.reset(); }
    std::uint64_t step(bool render) { return cpu.step(render); }
    // Steps until the PPU's frame counter changes.
    void runFrame(bool render) { cpu.runFrame(render); }
    void setButton(ControllerButton button, bool pressed) {
        cpu.controllers[0].buttons[static_cast<int>(button)] = pressed;
    }
    const PictureBuffer& frontBuffer() const { return cpu.ppu.picture(); }

    std::string fileName;
    CPU cpu;
};

}  // namespace kestrel
