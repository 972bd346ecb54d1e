#pragma once

#include <cstdint>

#include "machine/interrupt.h"
#include "machine/mapper_state.h"
#include "machine/mirroring_mode.h"

namespace kestrel {

// The PPU flags a board sees on every step.
struct PpuStepFlags {
    bool showBackground = false;  // PPUMASK bit 3
    bool showSprites = false;     // PPUMASK bit 4
    bool spriteSize8x16 = false;  // PPUCTRL bit 5
};

// The cartridge-board contract. The PPU owns the board; the CPU bus reaches it
// through the PPU. hasStep and hasExtendedNametableMapping are read once, when
// the PPU is created, and must never change afterwards.
class MapperProtocol {
public:
    virtual ~MapperProtocol() = default;

    virtual bool hasStep() const = 0;
    virtual bool hasExtendedNametableMapping() const = 0;
    virtual MirroringMode mirroringMode() const = 0;

    virtual MapperState mapperState() const = 0;
    virtual void setMapperState(const MapperState& state) = 0;

    virtual std::uint8_t cpuRead(std::uint16_t address) = 0;
    virtual void cpuWrite(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t ppuRead(std::uint16_t address) = 0;
    virtual void ppuWrite(std::uint16_t address, std::uint8_t value) = 0;

    // Called once per PPU cycle when hasStep is true, after the PPU's own work.
    virtual InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) = 0;

    // Whether the board holds the CPU's IRQ line: from a step that requested the
    // interrupt until the board's acknowledgement. Asked only after such a step.
    virtual bool irqLine() const { return false; }
};

}  // namespace kestrel
