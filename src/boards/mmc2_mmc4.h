#pragma once

#include <array>
#include <optional>

#include "boards/board_support.h"
#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"

namespace kestrel {

// The pattern memory of MMC2 and MMC4: each 4 KB half has two bank registers
// and a latch that the PPU trips by fetching the rows of tiles $FD and $FE.
// The byte offsets of the selected banks are kept up to date so a fetch is one
// add and one load.
struct LatchedChrBanks {
    std::int64_t chrLatch1 = 1;
    std::int64_t chrLatch2 = 1;
    std::array<std::int64_t, 2> chrBanks1{0, 0};
    std::array<std::int64_t, 2> chrBanks2{0, 0};
    std::int64_t offset1 = 0;  // byte offset in chr of the bank chrLatch1 selects
    std::int64_t offset2 = 0;

    void refresh(std::size_t chrSize);
};

// The record of both boards. Every entry is optional: a missing one takes its power-on
// value, chrBanks2[0]'s being the board's. Values are taken as stored, without masking.
template <class V, class Board>
void visitLatchedState(V& visit, Board& board, std::int64_t chrBanks2Default) {
    visit.mirroring(board.mirroringMode_, MirroringRule::restored);
    auto& banks = board.chrBanks_;
    visit.intAt(0, banks.chrLatch1, IfMissing::orElse(1));
    visit.intAt(1, banks.chrLatch2, IfMissing::orElse(1));
    visit.intAt(2, banks.chrBanks1[0], IfMissing::orElse(0));
    visit.intAt(3, banks.chrBanks1[1], IfMissing::orElse(0));
    visit.intAt(4, banks.chrBanks2[0], IfMissing::orElse(chrBanks2Default));
    visit.intAt(5, banks.chrBanks2[1], IfMissing::orElse(0));
    visit.intAt(6, board.prgBank1_, IfMissing::orElse(0));
    visit.bytesAt(0, board.sram_, IfMissing::orElse(0));
    if (board.chr_.isRam) visit.chr(board.chr_.bytes, ChrRule::ramWhenWhole);
}

// Mapper 9: 8 KB switchable PRG at $8000 and the last 24 KB fixed; read-only work RAM.
class Mapper_MMC2 final : public MapperProtocol {
public:
    Mapper_MMC2(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visitLatchedState(visit, self, 1);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;

private:
    template <class V, class Board>
    friend void visitLatchedState(V& visit, Board& board, std::int64_t chrBanks2Default);

    void refreshPrgOffset();  // and the CPU pages
    void refreshPatternPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;  // 8 KB of CHR RAM when the image has no CHR ROM
    Bytes sram_;
    LatchedChrBanks chrBanks_;
    std::int64_t prgBank1_ = 0;
    std::int64_t prgBank2_ = 0;  // byte offset of the fixed area at $A000
    std::uint8_t max8KBPrgBankIndex_ = 0;
    std::uint8_t max4KBChrBankIndex_ = 0;
    std::int64_t prgBank1Offset_ = 0;
};

// Mapper 10: 16 KB switchable PRG at $8000 and the last 16 KB fixed; writable work RAM.
class Mapper_MMC4 final : public MapperProtocol {
public:
    Mapper_MMC4(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state);

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override;
    void setMapperState(const MapperState& state) override;

    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visitLatchedState(visit, self, 0);
    }

    std::uint8_t cpuRead(std::uint16_t address) override;
    void cpuWrite(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ppuRead(std::uint16_t address) override;
    void ppuWrite(std::uint16_t address, std::uint8_t value) override;
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override;

private:
    template <class V, class Board>
    friend void visitLatchedState(V& visit, Board& board, std::int64_t chrBanks2Default);

    void refreshPrgOffset();  // and the CPU pages
    void refreshPatternPages();

    MirroringMode mirroringMode_;
    Bytes prg_;
    boards::SubstitutableChr chr_;  // 8 KB of CHR RAM when the image has no CHR ROM
    std::uint8_t prgBankingMaxIndex_ = 7;
    std::uint8_t chrBankingMaxIndex_ = 7;
    Bytes sram_;
    LatchedChrBanks chrBanks_;
    std::int64_t prgBank1_ = 0;
    std::int64_t prgBank2_ = 0;  // byte offset of the fixed 16 KB at $C000
    std::int64_t prgBank1Offset_ = 0;
};

}  // namespace kestrel
