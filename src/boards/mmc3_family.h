#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"
#include "machine/wrapped_index.h"

// Boards sharing the MMC3 programming model: $8000 selects one of eight bank
// registers, $8001 writes it; they map four 8 KB PRG and eight 1 KB pattern windows.

namespace kestrel {

namespace mmc3 {

// The bank-select/bank-data pair and the offsets it produces.
struct BankRegisters {
    std::uint8_t selected = 0;  // the bank register $8001 writes, 0-7
    std::array<std::uint8_t, 8> registers{};
    std::uint8_t prgMode = 0;
    std::uint8_t chrMode = 0;
    std::array<std::int64_t, 4> prgOffsets{};  // $8000, $A000, $C000, $E000
    std::array<std::int64_t, 8> chrOffsets{};  // $0000, $0400, ... $1C00
    // prgOffsets as direct windows into prg (see directWindow); renewed by refreshPrgWindows.
    std::array<const std::uint8_t*, 4> prgWindows{};

    void refreshPrgWindows(const Bytes& prg) {
        for (std::size_t i = 0; i < prgWindows.size(); ++i)
            prgWindows[i] = boards::directWindow(prg, prgOffsets[i], 8192);
    }

    void select(std::uint8_t value);
    // $8000-$FFFF through the PRG windows, $6000-$7FFF from sram, 0 below.
    std::uint8_t cpuRead(const Bytes& prg, const Bytes& sram, std::uint16_t address) const {
        if (address >= 0x8000) {
            const std::size_t window = (address >> 13) & 3;
            if (const std::uint8_t* direct = prgWindows[window]) [[likely]]
                return direct[address & 0x1FFF];
            return wrappedRead(prg, boards::addOffset(prgOffsets[window], address & 0x1FFF));
        }
        if (address >= 0x6000) return wrappedRead(sram, address - 0x6000);
        return 0;
    }
};

// Clocked once per rendered scanline, at PPU cycle 260.
struct ScanlineCounter {
    std::uint8_t reload = 0;
    std::uint8_t counter = 0;
    bool irqEnable = false;
    // Set by the clock that asks for the interrupt (the step returning it); held
    // until $E000 acknowledges it, whatever the counter does meanwhile.
    bool irqPending = false;

    // Frame position (scanline * 341 + cycle) of the last step or catching up, -1 if unknown
    // (after power-on or a state): the clocks of the steps left out since are counted from it.
    int lastPosition = -1;

    void write(std::uint16_t address, std::uint8_t value);
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags);
    // Only the clocks at cycle 260 of a rendered line do anything, and all but one asking
    // for the interrupt can be caught up: they follow from the positions passed.
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const;
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle);

private:
    InterruptRequest clock(PpuStepFlags flags);
    void clockTimes(int clocks, PpuStepFlags flags);
    void clocksSinceLastStep(int scanline, int cycle, bool including, PpuStepFlags flags);
};

// The bank registers' slots of every board of the family: the selector and R0-R7,
// prgMode and chrMode at uint8s 0-10, the twelve offsets at ints 0-11.
template <class V, class B>
void visitBankRegisters(V& visit, B& banks) {
    visit.byteAt(0, banks.selected);
    visit.bytesAt(1, banks.registers);
    visit.byteAt(9, banks.prgMode);
    visit.byteAt(10, banks.chrMode);
    visit.intsAt(0, banks.prgOffsets);
    visit.intsAt(4, banks.chrOffsets);
}

// The counter's slots on the boards that have one: reload and counter after the bank
// registers, the enable in bools[0]. The selector needs three bits of its byte; bit 7
// carries the pending interrupt, for which the record has no field of its own.
template <class V, class C>
void visitCounter(V& visit, C& irq) {
    visit.flagAt(0, 0x80, irq.irqPending);
    visit.byteAt(11, irq.reload);
    visit.byteAt(12, irq.counter);
    visit.boolAt(0, irq.irqEnable);
}

// The first uint8s slot after the bank registers and the counter.
inline constexpr std::size_t savedRegisterCount = 13;

// A board of the family with the scanline counter: its steps, next events and
// interrupt line are the counter's.
class CountingBoard : public MapperProtocol {
public:
    bool hasStep() const override { return true; }
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override {
        return irq_.step(scanline, cycle, flags);
    }
    bool irqLine() const override { return irq_.irqPending; }
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const override {
        return irq_.nextEvent(scanline, cycle, flags);
    }
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) override {
        irq_.catchUp(scanline, cycle, flags, includingThisCycle);
    }

protected:
    ScanlineCounter irq_;
};

}  // namespace mmc3

// Mapper 4: mirroring register, scanline counter, 8 KB PRG RAM, CHR ROM or 8 KB unbanked CHR RAM.
class Mapper_MMC3 final : public mmc3::CountingBoard {
public:
    Mapper_MMC3(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    Mapper_MMC3(const Mapper_MMC3&) = delete;  // it points into its own memory
    Mapper_MMC3& operator=(const Mapper_MMC3&) = delete;

    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restoredEvenIfRefused);
        mmc3::visitBankRegisters(visit, self.banks_);
        mmc3::visitCounter(visit, self.irq_);
        visit.bytesAt(mmc3::savedRegisterCount, self.sram_);
        visit.bytesAt(mmc3::savedRegisterCount + 8192, self.chrRam_);
    }

    std::uint8_t cpuRead(std::uint16_t address) override { return banks_.cpuRead(prg_, sram_, address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    // Inline: a direct window for each 1 KB of pattern memory.
    std::uint8_t ppuRead(std::uint16_t address) override {
        if (const std::uint8_t* direct = chrWindows_[(address >> 10) & 7]) [[likely]]
            return direct[address & 0x3FF];
        return ppuReadFolded(address);
    }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;

private:
    // The PRG windows, and sram at $6000, as read pages.
    void refreshPrgPages() {
        banks_.refreshPrgWindows(prg_);
        renewCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
        for (std::size_t i = 0; i < 4; ++i)
            renewCpuPages(static_cast<std::uint16_t>(0x8000 + i * 0x2000), 0x2000, banks_.prgWindows[i]);
    }
    std::uint8_t ppuReadFolded(std::uint16_t address);
    void refreshWindows();
    void refreshPatternPages();
    void recomputeOffsets();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    Bytes chrRam_;
    Bytes sram_;
    mmc3::BankRegisters banks_;
    bool isChrRamEnabled_ = false;
    std::array<const std::uint8_t*, 8> chrWindows_{};  // see boards::directWindow
};

// Mapper 119: CHR ROM and 8 KB CHR RAM side by side, told apart by the size of the bank offset.
class Mapper_TQROM final : public mmc3::CountingBoard {
public:
    Mapper_TQROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    Mapper_TQROM(const Mapper_TQROM&) = delete;  // it points into its own memory
    Mapper_TQROM& operator=(const Mapper_TQROM&) = delete;

    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        mmc3::visitBankRegisters(visit, self.banks_);
        mmc3::visitCounter(visit, self.irq_);
        visit.bytesAt(mmc3::savedRegisterCount, self.chrRam_);
    }

    std::uint8_t cpuRead(std::uint16_t address) override { return banks_.cpuRead(prg_, sram_, address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;

private:
    // The PRG windows, and sram at $6000, as read pages.
    void refreshPrgPages() {
        banks_.refreshPrgWindows(prg_);
        renewCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
        for (std::size_t i = 0; i < 4; ++i)
            renewCpuPages(static_cast<std::uint16_t>(0x8000 + i * 0x2000), 0x2000, banks_.prgWindows[i]);
    }
    void recomputeOffsets();
    void refreshPatternPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    Bytes chrRam_;
    Bytes sram_;
    std::int64_t last8KBPrgOffset_ = 0;
    std::int64_t last16KBPrgOffset_ = 0;
    mmc3::BankRegisters banks_;
};

// Mapper 118: no mirroring register; bit 7 of the CHR bank values picks which of two
// on-board 1 KB nametable pages each PPU nametable uses.
class Mapper_TxSROM final : public mmc3::CountingBoard {
public:
    Mapper_TxSROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    Mapper_TxSROM(const Mapper_TxSROM&) = delete;  // it points into its own memory
    Mapper_TxSROM& operator=(const Mapper_TxSROM&) = delete;

    bool hasExtendedNametableMapping() const override { return true; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // The mirroring is saved but never restored: it only serves the PPU's $3000-$3EFF.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        mmc3::visitBankRegisters(visit, self.banks_);
        visit.intsAt(12, self.nameTables_);
        mmc3::visitCounter(visit, self.irq_);
        visit.bytesAt(mmc3::savedRegisterCount, self.nametable_);
        visit.chr(self.chr_, ChrRule::asStored);
    }

    std::uint8_t cpuRead(std::uint16_t address) override { return banks_.cpuRead(prg_, sram_, address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;

private:
    // The PRG windows, and sram at $6000, as read pages.
    void refreshPrgPages() {
        banks_.refreshPrgWindows(prg_);
        renewCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
        for (std::size_t i = 0; i < 4; ++i)
            renewCpuPages(static_cast<std::uint16_t>(0x8000 + i * 0x2000), 0x2000, banks_.prgWindows[i]);
    }
    void recomputeOffsets();
    // The pattern windows and the two on-board nametable pages.
    void refreshPpuPages();
    std::size_t nametableIndex(std::uint16_t address) const {
        return static_cast<std::size_t>(nameTables_[(address >> 10) & 3]) * 1024 + (address & 0x3FF);
    }

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    Bytes sram_;
    mmc3::BankRegisters banks_;
    std::array<std::uint8_t, 2048> nametable_{};
    std::array<std::int64_t, 4> nameTables_{};  // page 0 or 1 for $2000, $2400, $2800, $2C00
};

// Mapper 206: the bank registers alone; fixed header mirroring and no counter.
class Mapper_Namcot118_TengenMimic1 final : public MapperProtocol {
public:
    Mapper_Namcot118_TengenMimic1(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    Mapper_Namcot118_TengenMimic1(const Mapper_Namcot118_TengenMimic1&) = delete;  // it points into its own memory
    Mapper_Namcot118_TengenMimic1& operator=(const Mapper_Namcot118_TengenMimic1&) = delete;

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restoredEvenIfRefused);
        mmc3::visitBankRegisters(visit, self.banks_);
        visit.chr(self.chr_, ChrRule::asStored);
    }

    std::uint8_t cpuRead(std::uint16_t address) override { return banks_.cpuRead(prg_, sram_, address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    // The PRG windows, and sram at $6000, as read pages.
    void refreshPrgPages() {
        banks_.refreshPrgWindows(prg_);
        renewCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
        for (std::size_t i = 0; i < 4; ++i)
            renewCpuPages(static_cast<std::uint16_t>(0x8000 + i * 0x2000), 0x2000, banks_.prgWindows[i]);
    }
    void recomputeOffsets();
    void refreshPatternPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    Bytes sram_;
    mmc3::BankRegisters banks_;
};

}  // namespace kestrel
