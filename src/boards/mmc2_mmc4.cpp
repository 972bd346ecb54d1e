#include "boards/mmc2_mmc4.h"

#include <algorithm>

#include "machine/wrapped_index.h"

namespace kestrel {

namespace {

constexpr std::size_t sramSize = 8192;
constexpr std::int64_t chrBankSize = 4096;

// Joins the blocks in order so that a bank is reached by one linear offset. No blocks give an
// empty memory.
Bytes concatenate(const std::vector<Bytes>& blocks) {
    Bytes bytes;
    for (const auto& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// Bank numbers come unmasked from save states, so they are folded into the
// memory before scaling: the product can then never overflow, and the wrapped
// read that follows lands on the same byte as the unreduced index would.
std::int64_t bankOffset(std::int64_t bank, std::int64_t bankSize, std::size_t memorySize) {
    // With no bytes there is nothing to fold the bank number into.
    if (memorySize == 0) return 0;
    // The fold is by bytes, not by bank count, so the result can still exceed the memory. Bank 40
    // of a 128 KB image gives 163840, which the wrapped read brings to 32768, the start of bank 8.
    return wrapIndex(bank, memorySize) * bankSize;
}

// A latch taken from a save state may hold any value; it selects its bank
// register by the wrapped-index rule like every other computed index.
std::size_t latchIndex(std::int64_t latch) {
    // A latch of 3, for example, selects register 1.
    return static_cast<std::size_t>(wrapIndex(latch, 2));
}

// $B000-$FFFF, the same on both boards apart from the CHR mask.
void writeChrOrMirroring(std::uint16_t address, std::uint8_t value, std::uint8_t chrMask, LatchedChrBanks& banks,
                         MirroringMode& mirroring, std::size_t chrSize) {
    // Index 0 of each pair is used while its latch is 0, after tile $FD, and index 1 after tile
    // $FE. $B000 and $C000 serve the lower half, $D000 and $E000 the upper.
    switch (address >> 12) {
        case 0xB:
            banks.chrBanks1[0] = value & chrMask;
            break;
        case 0xC:
            banks.chrBanks1[1] = value & chrMask;
            break;
        case 0xD:
            banks.chrBanks2[0] = value & chrMask;
            break;
        case 0xE:
            banks.chrBanks2[1] = value & chrMask;
            break;
        case 0xF:
            mirroring = (value & 1) ? MirroringMode::horizontal : MirroringMode::vertical;
            // Mirroring affects no CHR offset, so the refresh is skipped.
            return;
        default:
            return;
    }
    // The register just written may be the one its latch selects now, in which case the new bank
    // must show at once.
    banks.refresh(chrSize);
}

// The upper half latches on the whole rows of tiles $FD ($1FD8-$1FDF) and $FE ($1FE8-$1FEF).
std::uint8_t readUpperHalf(std::uint16_t address, const Bytes& chr, LatchedChrBanks& banks) {
    // The byte is fetched before the latch moves, so the triggering read still comes from the old
    // bank and only later reads see the new one.
    const std::uint8_t value = wrappedRead(chr, banks.offset2 + (address - 0x1000));
    // Clearing the low three bits makes all eight addresses of a row match: $1FDB becomes $1FD8.
    const unsigned row = address & 0xFFF8;
    if (row == 0x1FD8 || row == 0x1FE8) {
        banks.chrLatch2 = row == 0x1FD8 ? 0 : 1;
        banks.refresh(chr.size());
    }
    return value;
}

}  // namespace

void LatchedChrBanks::refresh(std::size_t chrSize) {
    // Picks one register of each pair by its latch. Both halves are recomputed, whichever changed.
    offset1 = bankOffset(chrBanks1[latchIndex(chrLatch1)], chrBankSize, chrSize);
    offset2 = bankOffset(chrBanks2[latchIndex(chrLatch2)], chrBankSize, chrSize);
}

// ---- MMC2 ----

Mapper_MMC2::Mapper_MMC2(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0) {
    const auto prgBlocks = static_cast<std::int64_t>(cartridge.prgBlocks().size());
    const auto chrBlocks = static_cast<std::int64_t>(cartridge.chrBlocks().size());
    prgBank2_ = std::max<std::int64_t>(0, prgBlocks * 16384 - 24576);
    max8KBPrgBankIndex_ = prgBlocks == 0 ? 0 : static_cast<std::uint8_t>((2 * prgBlocks - 1) & 0x0F);
    max4KBChrBankIndex_ = chrBlocks == 0 ? 0 : static_cast<std::uint8_t>((2 * chrBlocks - 1) & 0x1F);
    chrBanks_.chrBanks2 = {1, 0};
    chrBanks_.refresh(chr_.bytes.size());
    refreshPrgOffset();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

// The rows that trip a latch ($0FD8-$0FEF, $1FD8-$1FEF) keep the last 1 KB of each
// half off the pages; a latch or bank change renews the rest.
void Mapper_MMC2::refreshPatternPages() {
    setPatternPages(0x0000, 0x0C00, boards::directWindow(chr_.bytes, chrBanks_.offset1, 0x0C00));
    setPatternPages(0x1000, 0x0C00, boards::directWindow(chr_.bytes, chrBanks_.offset2, 0x0C00));
}

void Mapper_MMC2::refreshPrgOffset() {
    prgBank1Offset_ = bankOffset(prgBank1_, 8192, prg_.size());
    setCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
    setCpuPages(0x8000, 0x2000, boards::directWindow(prg_, prgBank1Offset_, 0x2000));
    setCpuPages(0xA000, 0x6000, boards::directWindow(prg_, prgBank2_, 0x6000));
}

MapperState Mapper_MMC2::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_MMC2::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    chrBanks_.refresh(chr_.bytes.size());
    refreshPrgOffset();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_MMC2::cpuRead(std::uint16_t address) {
    // prgBank2_ is already a byte offset, unlike prgBank1_, which is a bank number.
    if (address >= 0xA000) return wrappedRead(prg_, prgBank2_ + (address - 0xA000));
    if (address >= 0x8000) return wrappedRead(prg_, prgBank1Offset_ + (address & 0x1FFF));
    if (address >= 0x6000) return sram_[address - 0x6000];
    return 0;
}

void Mapper_MMC2::cpuWrite(std::uint16_t address, std::uint8_t value) {
    // $6000-$7FFF is read-only on this board.
    if (address < 0xA000) return;
    if (address < 0xB000) {
        prgBank1_ = value & max8KBPrgBankIndex_;
        refreshPrgOffset();
        return;
    }
    writeChrOrMirroring(address, value, max4KBChrBankIndex_, chrBanks_, mirroringMode_, chr_.bytes.size());
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_MMC2::ppuRead(std::uint16_t address) {
    if (address < 0x1000) {
        // The lower half latches on one exact address per tile.
        const std::uint8_t value = wrappedRead(chr_.bytes, chrBanks_.offset1 + address);
        if (address == 0x0FD8 || address == 0x0FE8) {
            chrBanks_.chrLatch1 = address == 0x0FD8 ? 0 : 1;
            chrBanks_.refresh(chr_.bytes.size());
            refreshPatternPages();
        }
        return value;
    }
    if (address < 0x2000) {
        const std::int64_t before = chrBanks_.offset2;
        const std::uint8_t value = readUpperHalf(address, chr_.bytes, chrBanks_);
        if (chrBanks_.offset2 != before) refreshPatternPages();
        return value;
    }
    return 0;
}

// The latches follow PPU reads only; a write to CHR RAM leaves them.
void Mapper_MMC2::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x1000) {
        chr_.write(chrBanks_.offset1 + address, value);
    } else if (address < 0x2000) {
        chr_.write(chrBanks_.offset2 + (address - 0x1000), value);
    }
}

InterruptRequest Mapper_MMC2::step(int, int, PpuStepFlags) {
    return std::nullopt;
}

// ---- MMC4 ----

Mapper_MMC4::Mapper_MMC4(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0) {
    const auto prgBlocks = static_cast<std::int64_t>(cartridge.prgBlocks().size());
    const auto chrBanks = 2 * static_cast<std::int64_t>(cartridge.chrBlocks().size());
    prgBankingMaxIndex_ = prgBlocks <= 8 ? 7 : 15;
    chrBankingMaxIndex_ = chrBanks <= 8 ? 7 : chrBanks <= 16 ? 15 : 31;
    prgBank2_ = std::max<std::int64_t>(0, prgBlocks * 16384 - 16384);
    chrBanks_.refresh(chr_.bytes.size());
    refreshPrgOffset();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

// The rows that trip a latch ($0FD8-$0FEF, $1FD8-$1FEF) keep the last 1 KB of each
// half off the pages; a latch or bank change renews the rest.
void Mapper_MMC4::refreshPatternPages() {
    setPatternPages(0x0000, 0x0C00, boards::directWindow(chr_.bytes, chrBanks_.offset1, 0x0C00));
    setPatternPages(0x1000, 0x0C00, boards::directWindow(chr_.bytes, chrBanks_.offset2, 0x0C00));
}

void Mapper_MMC4::refreshPrgOffset() {
    prgBank1Offset_ = bankOffset(prgBank1_, 16384, prg_.size());
    setCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
    setCpuPages(0x8000, 0x4000, boards::directWindow(prg_, prgBank1Offset_, 0x4000));
    setCpuPages(0xC000, 0x4000, boards::directWindow(prg_, prgBank2_, 0x4000));
}

MapperState Mapper_MMC4::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_MMC4::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    chrBanks_.refresh(chr_.bytes.size());
    refreshPrgOffset();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_MMC4::cpuRead(std::uint16_t address) {
    if (address >= 0xC000) return wrappedRead(prg_, prgBank2_ + (address - 0xC000));
    if (address >= 0x8000) return wrappedRead(prg_, prgBank1Offset_ + (address & 0x3FFF));
    if (address >= 0x6000) return sram_[address - 0x6000];
    return 0;
}

void Mapper_MMC4::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x6000 && address < 0x8000) {
        sram_[address - 0x6000] = value;
        return;
    }
    if (address < 0xA000) return;
    if (address < 0xB000) {
        prgBank1_ = value & prgBankingMaxIndex_;
        refreshPrgOffset();
        return;
    }
    writeChrOrMirroring(address, value, chrBankingMaxIndex_, chrBanks_, mirroringMode_, chr_.bytes.size());
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_MMC4::ppuRead(std::uint16_t address) {
    if (address < 0x1000) {
        const std::uint8_t value = wrappedRead(chr_.bytes, chrBanks_.offset1 + address);
        const unsigned row = address & 0xFFF8;
        if (row == 0x0FD8 || row == 0x0FE8) {
            chrBanks_.chrLatch1 = row == 0x0FD8 ? 0 : 1;
            chrBanks_.refresh(chr_.bytes.size());
            refreshPatternPages();
        }
        return value;
    }
    if (address < 0x2000) {
        const std::int64_t before = chrBanks_.offset2;
        const std::uint8_t value = readUpperHalf(address, chr_.bytes, chrBanks_);
        if (chrBanks_.offset2 != before) refreshPatternPages();
        return value;
    }
    return 0;
}

// The latches follow PPU reads only; a write to CHR RAM leaves them.
void Mapper_MMC4::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x1000) {
        chr_.write(chrBanks_.offset1 + address, value);
    } else if (address < 0x2000) {
        chr_.write(chrBanks_.offset2 + (address - 0x1000), value);
    }
}

InterruptRequest Mapper_MMC4::step(int, int, PpuStepFlags) {
    return std::nullopt;
}

}  // namespace kestrel
