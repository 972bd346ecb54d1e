#pragma once

#include <array>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"
#include "machine/wrapped_index.h"

namespace kestrel {

// Mapper 5: four PRG banking modes with RAM mappable into the ROM area, four
// CHR banking modes with a separate background set for 8x16 sprites, per-
// nametable sources, 128 KB of paged work RAM and a scanline-compare interrupt.
// The multiplier, sound, fill-mode output, the vertical split and extended
// attributes are not provided; their registers are kept and saved.
class Mapper_MMC5 final : public MapperProtocol {
public:
    enum class NameTableMode : std::uint8_t {
        onboardVRAMPage0 = 0,
        onboardVRAMPage1 = 1,
        internalExpansionRAM = 2,
        fillModeData = 3,
    };

    Mapper_MMC5(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);
    Mapper_MMC5(const Mapper_MMC5&) = delete;  // it points into its own memory
    Mapper_MMC5& operator=(const Mapper_MMC5&) = delete;

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return true; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        constexpr std::size_t pagesAt = 131072;
        constexpr std::size_t registersAt = pagesAt + 3 * 1024 + 4;
        visit.mirroring(self.mirroringMode_, MirroringRule::restored);
        visit.intsAt(0, self.prgOffsets_);
        visit.intsAt(4, self.chrOffsets_);
        visit.boolAt(0, self.verticalSplitScreenSide_);
        visit.boolAt(1, self.verticalSplitScreenMode_);
        visit.boolAt(2, self.inFrameFlag_);
        visit.boolAt(3, self.irqEnableFlag_);
        visit.boolAt(4, self.upperChrBankSet_);
        visit.boolAt(5, self.sprite8x16ModeEnable_);
        visit.boolAt(6, self.pendingIRQFlag_);
        visit.boolAt(7, self.hBlank_);
        // After the listed eight, so that readers taking only those are unaffected;
        // records written without them leave the flags as they are.
        visit.boolsAt(8, self.isPrgRamOffset_, IfMissing::keep());
        visit.bytesAt(0, self.prgRam_);
        visit.bytesAt(pagesAt, self.extendedRam_);
        visit.bytesAt(pagesAt + 1024, self.onboardVRamPage0_);
        visit.bytesAt(pagesAt + 2048, self.onboardVRamPage1_);
        visit.bytesAt(pagesAt + 3072, self.nameTableModes_);
        visit.byteAt(registersAt, self.prgMode_);
        visit.byteAt(registersAt + 1, self.chrMode_);
        visit.byteAt(registersAt + 2, self.extendedRamMode_);
        visit.byteAt(registersAt + 3, self.fillModeTile_);
        visit.byteAt(registersAt + 4, self.fillModeColor_);
        visit.byteAt(registersAt + 5, self.verticalSplitStartStopTile_);
        visit.byteAt(registersAt + 6, self.prgRamBank_);
        visit.byteAt(registersAt + 7, self.reg5203Value_);
        if (self.chr_.isRam) visit.chr(self.chr_.bytes, ChrRule::ramWhenWhole);
    }

    std::uint8_t cpuRead(std::uint16_t address) override {
        if (address < 0x8000) return cpuReadBelowRom(address);
        const PrgSlot& slot = prgSlots_[(address >> 13) & 3];
        const std::uint8_t value = slot.direct
                                       ? slot.direct[address & 0x1FFF]
                                       : wrappedRead(slot.ram ? prgRam_ : prg_, slot.offset + (address & 0x1FFF));
        // Fetching the NMI vector ends the frame as far as the status register is concerned.
        if (address == 0xFFFA || address == 0xFFFB) [[unlikely]]
            leaveFrame();
        return value;
    }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    // Inline: with 8x8 sprites a page table covers every address.
    std::uint8_t ppuRead(std::uint16_t address) override {
        if (!sprite8x16ModeEnable_) [[likely]] {
            if (const std::uint8_t* page = ppuPages_[address >> 10]) [[likely]]
                return page[address & 0x3FF];
        }
        return ppuReadSlow(address);
    }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;
    bool irqLine() const override { return pendingIRQFlag_ && irqEnableFlag_; }
    // Steps change something only where a line starts, enters or leaves its blank, or while an interrupt is asked for.
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags flags) const override;
    void catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) override;

private:
    // One 8 KB slot of $8000-$FFFF as the current mode and offsets resolve it.
    struct PrgSlot {
        std::int64_t offset = 0;  // into prgRam when ram, else into prg
        bool ram = false;
        bool writable = false;
        const std::uint8_t* direct = nullptr;  // see boards::directWindow
    };

    std::uint8_t cpuReadBelowRom(std::uint16_t address);
    void leaveFrame();
    void writeRegister(std::uint16_t address, std::uint8_t value);
    void writePrgBank(std::uint16_t address, std::uint8_t value);
    void writeChrBank(std::uint16_t address, std::uint8_t value);
    void refreshPrgSlots();
    void refreshChrSlots();
    void refreshNametableWindows();
    std::uint8_t ppuReadSlow(std::uint16_t address);
    void refreshPpuPages();
    std::uint8_t* nametableByte(std::uint16_t address);

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;  // 8 KB of CHR RAM when the image has no CHR ROM
    std::uint8_t prgMode_ = 2;
    std::uint8_t chrMode_ = 3;
    std::uint8_t extendedRamMode_ = 0;
    std::uint8_t fillModeTile_ = 0;
    std::uint8_t fillModeColor_ = 0;
    std::array<NameTableMode, 4> nameTableModes_{};
    bool verticalSplitScreenSide_ = false;
    bool verticalSplitScreenMode_ = false;
    std::uint8_t verticalSplitStartStopTile_ = 0;
    std::uint8_t prgRamBank_ = 0;
    Bytes prgRam_;
    std::array<std::uint8_t, 1024> extendedRam_{};
    std::array<std::uint8_t, 1024> onboardVRamPage0_{};
    std::array<std::uint8_t, 1024> onboardVRamPage1_{};
    std::uint8_t reg5203Value_ = 0;
    bool inFrameFlag_ = false;
    bool irqEnableFlag_ = false;
    bool upperChrBankSet_ = true;
    bool sprite8x16ModeEnable_ = false;
    bool hBlank_ = false;
    bool pendingIRQFlag_ = false;
    std::array<std::int64_t, 4> prgOffsets_{};
    std::array<std::int64_t, 12> chrOffsets_{};
    std::array<bool, 4> isPrgRamOffset_{};

    // Derived from the registers above whenever they change.
    std::array<PrgSlot, 4> prgSlots_{};
    std::array<std::int64_t, 8> lowerChrSlots_{};  // 1 KB slots of the first register set
    std::array<std::int64_t, 8> upperChrSlots_{};  // the second set ($5128-$512B) in mode 3
    // The slots and the nametable sources as direct windows (see boards::directWindow).
    std::array<const std::uint8_t*, 8> lowerChrWindows_{};
    std::array<const std::uint8_t*, 8> upperChrWindows_{};
    std::array<const std::uint8_t*, 4> nametableWindows_{};
    // What a PPU read of each 1 KB of the 16-bit address space gives while sprites are
    // 8x8: the pattern window of the set in use (null where it folds), the nametable
    // source, and a page of zeros wherever the board answers 0.
    std::array<const std::uint8_t*, 64> ppuPages_{};
    static constexpr std::array<std::uint8_t, 1024> zeroPage_{};
};

}  // namespace kestrel
