#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"

// Boards whose registers are single latches written by any store to a fixed range.
// None models bus conflicts: a register takes the value exactly as written. A board
// whose image has no CHR ROM gets 8 KB of CHR RAM in its place, saved in the state's chr.

namespace kestrel {

// Mapper 2: switchable 16 KB at $8000, last 16 KB fixed at $C000; CHR ROM or 8 KB CHR RAM.
class Mapper_UNROM final : public MapperProtocol {
public:
    Mapper_UNROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // The CHR RAM is empty, and so its slots, when the image has CHR ROM.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.intAt(0, self.prgBankOffset1_);
        visit.bytesAt(0, self.chrRam_);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void refreshPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    std::int64_t prgBanks_ = 0;
    std::int64_t prgBankOffset1_ = 0;
    std::int64_t prgBankOffset2_ = 0;
    bool chrRamEnabled_ = false;
    Bytes chrRam_;
};

// Mapper 3: 32 KB of PRG, one of up to four 8 KB CHR ROM banks.
class Mapper_CNROM final : public MapperProtocol {
public:
    Mapper_CNROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.intAt(0, self.chrBankOffset_);
        if (self.chr_.isRam) visit.chr(self.chr_.bytes, ChrRule::ramWhenWhole);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void refreshPages();
    void refreshPatternPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;
    std::int64_t chrBankOffset_ = 0;
    std::int64_t numChrBanks_ = 0;
    std::int64_t prgBankOffset1_ = 0;
    std::int64_t prgBankOffset2_ = 0;
};

// Mapper 7: 32 KB PRG bank and one-screen mirroring in one latch; 8 KB CHR RAM.
class Mapper_AxROM final : public MapperProtocol {
public:
    Mapper_AxROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intAt(0, self.prgBank_);
        visit.bytesAt(0, self.chrRam_);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void setPrgBank(std::int64_t bank);

    MirroringMode mirroringMode_;
    std::int64_t prgBank_ = 0;
    Bytes prg_;
    Bytes chrRam_;
    std::uint8_t max32KBPrgBankIndex_ = 0;
    std::int64_t prgOffset_ = 0;  // prgBank_ × 32 KB
};

// Mappers 11 and 66: a 32 KB PRG bank and an 8 KB CHR bank in one latch, 8 KB RAM at $6000.
// The two differ only in where the latch keeps its fields.
class LatchedPrgChrBoard : public MapperProtocol {
public:
    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.intAt(0, self.prgBank_, IfMissing::orElse(0));
        visit.intAt(1, self.chrBank_, IfMissing::orElse(0));
        if (self.chr_.isRam) visit.chr(self.chr_.bytes, ChrRule::ramWhenWhole);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

protected:
    LatchedPrgChrBoard(const CartridgeProtocol& cartridge, std::uint8_t max8KBChrBankIndex);
    void setBanks(std::int64_t prgBank, std::int64_t chrBank);
    void writeSram(std::uint16_t address, std::uint8_t value);

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;
    Bytes sram_;
    std::int64_t prgBank_ = 0;
    std::int64_t chrBank_ = 0;
    std::uint8_t max32KBPrgBankIndex_ = 0;
    std::uint8_t max8KBChrBankIndex_ = 0;
    std::int64_t prgOffset_ = 0;  // prgBank_ × 32 KB
    std::int64_t chrOffset_ = 0;  // chrBank_ × 8 KB
};

// Mapper 11: PRG bank in bits 0-1, CHR bank in bits 4-7.
class Mapper_ColorDreams final : public LatchedPrgChrBoard {
public:
    Mapper_ColorDreams(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
};

// Mapper 66: PRG bank in bits 4-5, CHR bank in bits 0-1.
class Mapper_GxROM final : public LatchedPrgChrBoard {
public:
    Mapper_GxROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
};

// Mapper 40: 8 KB switchable at $C000, the rest fixed, an interrupt every 4096 CPU cycles.
class Mapper_NTDEC2722 final : public MapperProtocol {
public:
    Mapper_NTDEC2722(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // The record always carries the whole pattern memory.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intAt(0, self.prgBank_, IfMissing::orElse(0));
        visit.intAt(1, self.cycles_, IfMissing::orElse(0));
        visit.chr(self.chr_.bytes, ChrRule::asStored);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;
    bool irqLine() const override { return irqLine_; }
    // The counter runs whatever the PPU does: its one event is the cycle it asks on.
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const override;
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) override;

private:
    void setPrgBank(std::int64_t bank);
    void refreshPpuPages();

    boards::LeftOutSteps counted_;
    // Held from the counter's interrupt until a write to $8000-$9FFF stops it; not saved.
    bool irqLine_ = false;
    MirroringMode mirroringMode_;
    std::int64_t prgBank_ = 0;
    std::int64_t cycles_ = 0;  // PPU cycles since the counter started; negative when stopped
    Bytes prg_;
    boards::SubstitutableChr chr_;
    std::int64_t prgOffset_ = 0;  // prgBank_ × 8 KB
};

// Mapper 78: 16 KB PRG bank, 8 KB CHR bank and a mirroring bit whose two choices depend on the header.
class Mapper_78 final : public MapperProtocol {
public:
    Mapper_78(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intAt(0, self.chrBank_, IfMissing::orElse(0));
        visit.intAt(1, self.prgBank_, IfMissing::orElse(0));
        if (self.chr_.isRam) visit.chr(self.chr_.bytes, ChrRule::ramWhenWhole);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void setBanks(std::int64_t chrBank, std::int64_t prgBank);

    MirroringMode mirroringMode_;
    std::array<MirroringMode, 2> availableMirroringModes_;
    Bytes prg_;
    boards::SubstitutableChr chr_;
    std::int64_t chrBank_ = 0;
    std::int64_t prgBank_ = 0;
    std::int64_t max16KBPrgBankOffset_ = 0;
    std::uint8_t max16KBPrgBankIndexU8_ = 0;
    std::uint8_t max8KBChrBankIndexU8_ = 0;
    std::int64_t prgOffset_ = 0;  // prgBank_ × 16 KB
    std::int64_t chrOffset_ = 0;  // chrBank_ × 8 KB
};

// Mapper 87: fixed 32 KB of PRG; the CHR bank is written at $6000-$7FFF with its two bits swapped.
class Mapper_87 final : public MapperProtocol {
public:
    Mapper_87(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.intAt(0, self.chrBank_);
        if (self.chr_.isRam) visit.chr(self.chr_.bytes, ChrRule::ramWhenWhole);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void setChrBank(std::int64_t bank);

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;
    std::int64_t chrBank_ = 0;
    std::uint8_t max8KBChrBankIndex_ = 0;
    std::int64_t chrOffset_ = 0;  // chrBank_ × 8 KB
};

// Mapper 232: a 64 KB outer PRG block and a 16 KB inner page; 8 KB CHR RAM.
class Mapper_CamericaQuattro final : public MapperProtocol {
public:
    Mapper_CamericaQuattro(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.intAt(0, self.prg16KBPageOffset_);
        visit.intAt(1, self.prg64KBBlockOffset_);
        visit.bytesAt(0, self.chrRam_);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    void refreshPrgPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    std::int64_t prg64KBBlockOffset_ = 0;
    std::int64_t prg16KBPageOffset_ = 0;
    Bytes chrRam_;
};

}  // namespace kestrel
