#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"
#include "machine/wrapped_index.h"

namespace kestrel {

// Mapper 1. Programmed through a serial port: five writes to $8000-$FFFF fill a
// shift register whose value the fifth write commits to the register its address selects.
class Mapper_MMC1 final : public MapperProtocol {
public:
    // How the spare bits of the CHR bank registers are wired; derived from the image sizes.
    enum class Variant : std::uint8_t { standard = 0, snrom = 1, surom = 2, sorom = 3, sxrom = 4, szrom = 5 };

    Mapper_MMC1(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // PRG RAM, CHR RAM, then the nine registers; the offsets are taken as stored.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        constexpr std::size_t registersAt = 32768 + 8192;
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intsAt(0, self.prgOffsets_);
        visit.intsAt(2, self.chrOffsets_);
        visit.boolAt(0, self.prgRamEnabled_);
        visit.boolAt(1, self.isChr4KBMode_);
        visit.bytesAt(0, self.prgRam_);
        visit.bytesAt(32768, self.chrRam_);
        visit.byteAt(registersAt, self.shiftRegister_);
        visit.byteAt(registersAt + 1, self.control_);
        visit.byteAt(registersAt + 2, self.prgMode_);
        visit.byteAt(registersAt + 3, self.prgRamBank_);
        visit.byteAt(registersAt + 4, self.prgBank0_);
        visit.byteAt(registersAt + 5, self.prgBank1_);
        visit.byteAt(registersAt + 6, self.chrBank0_);
        visit.byteAt(registersAt + 7, self.chrBank1_);
        visit.byteAt(registersAt + 8, self.ppuCyclesSinceLastCPUWrite_);
    }

    Mapper_MMC1(const Mapper_MMC1&) = delete;  // it points into its own memory
    Mapper_MMC1& operator=(const Mapper_MMC1&) = delete;

    // Through direct windows where the offsets allow; the same windows are its read pages.
    std::uint8_t cpuRead(std::uint16_t address) override {
        if (address >= 0x8000) {
            if (const std::uint8_t* direct = prgWindows_[(address >> 14) & 1]) [[likely]]
                return direct[address & 0x3FFF];
            return wrappedRead(prg_, boards::addOffset(prgOffsets_[(address >> 14) & 1], address & 0x3FFF));
        }
        if (address >= 0x6000 && prgRamEnabled_) return wrappedRead(prgRam_, prgRamBank_ * 8192 + (address - 0x6000));
        return 0;
    }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override {
        if (address < 0x2000) {
            if (const std::uint8_t* direct = chrWindows_[address >> 12]) [[likely]]
                return direct[address & 0xFFF];
        }
        return ppuReadFolded(address);
    }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;
    // Once the count since the last write has saturated, steps change nothing until the next write.
    bool hasNextEvent() const override { return true; }
    int nextEvent(int, int, PpuStepFlags) const override { return ppuCyclesSinceLastCPUWrite_ == 255 ? noEvent : 1; }

    Variant variant() const { return variant_; }

private:
    std::uint8_t ppuReadFolded(std::uint16_t address);
    void refreshWindows();  // and the read pages
    void writeControl(std::uint8_t value);
    void writeChrBank0(std::uint8_t value);
    void writeChrBank1(std::uint8_t value);
    void writePrgBank(std::uint8_t value);
    void refreshPrgOffsets();
    void setPrgOffsetsFromBanks();
    void setPrgHalf(std::uint8_t value);

    MirroringMode mirroringMode_;
    Variant variant_ = Variant::standard;
    std::uint8_t lastPrgBankIndex_ = 0;
    bool usesChrRam_ = false;
    Bytes prg_;
    Bytes chr_;
    Bytes prgRam_;
    Bytes chrRam_;
    std::uint8_t shiftRegister_ = 0x10;
    std::uint8_t control_ = 0;
    std::uint8_t prgMode_ = 0;
    bool prgRamEnabled_ = true;
    bool isChr4KBMode_ = false;
    std::uint8_t prgRamBank_ = 0;
    std::uint8_t prgBank0_ = 0;
    std::uint8_t prgBank1_ = 0;
    std::uint8_t chrBank0_ = 0;
    std::uint8_t chrBank1_ = 0;
    std::uint8_t ppuCyclesSinceLastCPUWrite_ = 0;
    std::array<std::int64_t, 2> prgOffsets_{};
    std::array<std::int64_t, 2> chrOffsets_{};
    // The offsets as direct windows (see boards::directWindow), renewed whenever they change.
    std::array<const std::uint8_t*, 2> prgWindows_{};
    std::array<const std::uint8_t*, 2> chrWindows_{};
    std::uint8_t maxPrgBankLoFor16KBMode_ = 0;
    std::uint8_t max4KBChrBank_ = 1;
};

}  // namespace kestrel
