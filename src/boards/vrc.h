#pragma once

#include <array>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"

namespace kestrel {

// The Konami interrupt counter shared by VRC4 and VRC7: an 8-bit up-counter
// reloaded from a latch when it overflows, clocked once per scanline through a
// prescaler of 341 PPU cycles, or once per CPU cycle in cycle mode.
struct VrcIrqCounter {
    bool irqEnableAfterAcknowledgement = false;
    bool irqEnable = false;
    bool irqCycleMode = false;
    std::uint8_t irqLatch = 0;
    std::uint8_t irqCounter = 0;
    std::int64_t irqScaler = 341;
    bool irqLine = false;
    // PPU cycles since the last CPU-cycle clock in cycle mode; not part of a save state.
    int cyclePhase = 0;

    void control(std::uint8_t value);
    void acknowledge();
    // Requests the interrupt from the clock that raises the line until it falls.
    InterruptRequest step();
    // The steps up to the one whose clock asks for the interrupt, noEvent while the
    // counter is off; 1 while the line is up or for a prescaler restored below 2.
    int stepsToInterrupt() const;
    // What that many steps before the asking one set.
    void skip(int steps);

    // The board's side of it: the step made at (scanline, cycle), the next event from
    // there, never past the next frame's first cycle, and catching up the steps left
    // out (see boards::LeftOutSteps).
    InterruptRequest stepAt(int scanline, int cycle) {
        leftOut.stepped(scanline, cycle);
        return step();
    }
    int nextEventAt(int scanline, int cycle) const;
    void catchUpTo(int scanline, int cycle, bool includingThisCycle) {
        skip(leftOut.take(scanline, cycle, includingThisCycle));
    }
    boards::LeftOutSteps leftOut;  // not part of a save state
};

// The counter's four flags from bools[first]; the phase of cycle mode is not saved.
template <class V, class C>
void visitIrqFlags(V& visit, C& irq, std::size_t first) {
    visit.boolAt(first, irq.irqEnableAfterAcknowledgement);
    visit.boolAt(first + 1, irq.irqEnable);
    visit.boolAt(first + 2, irq.irqCycleMode);
    visit.boolAt(first + 3, irq.irqLine);
}

// How the two register-index lines are wired to the CPU address bus.
enum class VrcAddressLines : std::uint8_t {
    indexFromA0A2A1A3,  // index bit 0 = A0 | A2, bit 1 = A1 | A3 (mapper 23)
    indexFromA1A3A0A2,  // index bit 0 = A1 | A3, bit 1 = A0 | A2 (mapper 25)
};

// VRC2 and VRC4: 8 KB PRG banks with a swappable fixed bank, eight 1 KB CHR
// banks written in nibbles, 2 KB of internal RAM that may overlay $6000-$6FFF,
// 8 KB of work RAM and the VRC interrupt counter. The two mapper numbers differ
// only in their address-line wiring.
template <VrcAddressLines lines>
class Mapper_VRC2_VRC4 final : public MapperProtocol {
public:
    Mapper_VRC2_VRC4(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // chr holds the whole pattern memory; CHR RAM is taken back only when it is all there.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        constexpr std::size_t sramAt = 16;
        constexpr std::size_t wramAt = sramAt + 8192;
        constexpr std::size_t irqAt = wramAt + 2048;
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intsAt(0, self.chrBankOffsets_);
        visit.intsAt(8, self.prgOffsets_);
        visit.intAt(12, self.irq_.irqScaler);
        visit.intAt(13, self.prgBank800XRegOffset_);
        visit.boolAt(0, self.swapMode_);
        visitIrqFlags(visit, self.irq_, 1);
        visit.boolAt(5, self.useWram_);
        visit.bytesAt(0, self.chrBankLowHigh_);
        visit.bytesAt(sramAt, self.sram_);
        visit.bytesAt(wramAt, self.wram_);
        visit.byteAt(irqAt, self.irq_.irqLatch);
        visit.byteAt(irqAt + 1, self.irq_.irqCounter);
        visit.chr(self.chr_.bytes, self.chr_.isRam ? ChrRule::ramWhenWhole : ChrRule::asStored);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;
    bool irqLine() const override { return irq_.irqLine; }
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const override;
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) override;

private:
    static unsigned registerIndex(std::uint16_t address);
    void writeRegister(std::uint16_t address, std::uint8_t value);
    std::uint8_t* ramAt(std::uint16_t address);
    void refreshPages();
    void refreshPrgPages();
    void refreshChrPage(unsigned window);

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;  // 8 KB of CHR RAM when the image has no CHR ROM
    std::array<std::int64_t, 8> chrBankOffsets_{};
    std::array<std::uint8_t, 16> chrBankLowHigh_{};
    std::array<std::int64_t, 4> prgOffsets_{};
    std::int64_t prgBank800XRegOffset_ = 0;
    Bytes sram_;
    Bytes wram_;
    bool swapMode_ = false;
    bool useWram_ = false;
    VrcIrqCounter irq_;
    std::uint8_t prgBankMask_ = 15;
    std::int64_t secondLastBankOffset_ = 0;
};

extern template class Mapper_VRC2_VRC4<VrcAddressLines::indexFromA0A2A1A3>;
extern template class Mapper_VRC2_VRC4<VrcAddressLines::indexFromA1A3A0A2>;

using Mapper_VRC2b_VRC4e_VRC4f = Mapper_VRC2_VRC4<VrcAddressLines::indexFromA0A2A1A3>;  // mapper 23
using Mapper_VRC2c_VRC4b_VRC4d = Mapper_VRC2_VRC4<VrcAddressLines::indexFromA1A3A0A2>;  // mapper 25

// Mapper 85: three switchable 8 KB PRG banks, eight 1 KB banks of writable
// pattern memory, 8 KB of work RAM and the VRC interrupt counter. The sound
// chip is not emulated; only its enable bit is kept.
class Mapper_VRC7 final : public MapperProtocol {
public:
    Mapper_VRC7(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        constexpr std::size_t irqAt = 8192;
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intsAt(0, self.prgOffsets_);
        visit.intsAt(4, self.chrOffsets_);
        visit.intAt(12, self.irq_.irqScaler);
        visit.boolAt(0, self.audioEnabled_);
        visitIrqFlags(visit, self.irq_, 1);
        visit.bytesAt(0, self.sram_);
        visit.byteAt(irqAt, self.irq_.irqLatch);
        visit.byteAt(irqAt + 1, self.irq_.irqCounter);
        visit.chr(self.chr_, ChrRule::sameSizeNeeded);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;
    bool irqLine() const override { return irq_.irqLine; }
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const override;
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) override;

private:
    void refreshPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    std::array<std::int64_t, 4> prgOffsets_{};
    std::array<std::int64_t, 8> chrOffsets_{};
    Bytes sram_;
    bool audioEnabled_ = true;
    VrcIrqCounter irq_;
};

}  // namespace kestrel
