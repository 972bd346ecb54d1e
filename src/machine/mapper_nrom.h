#pragma once

#include <array>
#include <optional>

#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"
#include "machine/wrapped_index.h"

namespace kestrel {

// Mapper 0: fixed 16 or 32 KB of PRG, 8 KB of CHR ROM (or CHR RAM when the image has none), 8 KB of work RAM.
class Mapper_NROM final : public MapperProtocol {
public:
    Mapper_NROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    // Work RAM when the record holds it; the CHR RAM of an image without CHR ROM.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
        visit.bytesAt(0, self.prgRam_, IfMissing::keep());
        if (self.chrIsRam_) visit.chr(self.chr_, ChrRule::ramWhenWhole);
    }

    Mapper_NROM(const Mapper_NROM&) = delete;  // its pages point into its own memory
    Mapper_NROM& operator=(const Mapper_NROM&) = delete;

    std::uint8_t cpuRead(std::uint16_t address) override {
        if (address >= 0x8000) return prg_[prgWindows_[(address >> 14) & 1] + (address & 0x3FFF)];
        if (address >= 0x6000) return wrappedRead(prgRam_, address - 0x6000);
        return 0;
    }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;

private:
    void refreshPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    Bytes chr_;
    bool chrIsRam_ = false;  // the image has no CHR ROM
    std::int64_t prgBankOffset1_ = 0;
    std::int64_t prgBankOffset2_ = 0;
    std::array<std::size_t, 2> prgWindows_{};  // the two offsets folded into prg
    Bytes prgRam_ = Bytes(8192, 0);
};

}  // namespace kestrel
