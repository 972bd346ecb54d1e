/*
 * Emulates a cartridge board whose bank registers are loaded one bit at a time through CPU writes
 * to $8000-$FFFF. cpuWrite gathers the bits, and the fifth accepted write hands the value to the
 * control, CHR or PRG handler. Handlers update bank numbers and byte offsets, then refreshWindows
 * turns those into the direct pointers and pages that reads use. A change to an offset, RAM bank,
 * RAM enable or mirroring therefore has to be followed by refreshWindows. step times the gap
 * between serial writes and raises no interrupts.
 */
#include "boards/mmc1.h"

#include "boards/board_support.h"
#include "machine/wrapped_index.h"

namespace kestrel {

using boards::addOffset;
using boards::concatenate;

namespace {

constexpr std::int64_t kb4 = 4096;
constexpr std::int64_t kb8 = 8192;
constexpr std::int64_t kb16 = 16384;
// Four 8 KB banks, as many as the two-bit prgRamBank_ can select. visitState in the header repeats
// both RAM sizes as literal positions, so they must change together.
constexpr std::size_t prgRamSize = 32768;
constexpr std::size_t chrRamSize = 8192;

// A serial write closer than this many PPU cycles to the previous accepted one is dropped,
// which filters the second write of a read-modify-write instruction.
constexpr std::uint8_t minimumCyclesBetweenWrites = 3;

std::int64_t times16K(std::uint8_t bank) {
    return bank * kb16;
}
std::int64_t times4K(std::uint8_t bank) {
    return bank * kb4;
}

}  // namespace

Mapper_MMC1::Mapper_MMC1(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      prgRam_(prgRamSize, 0),
      chrRam_(chrRamSize, 0) {
    const std::size_t p = cartridge.prgBlocks().size();
    const std::size_t c = cartridge.chrBlocks().size();
    if (c == 0) {
        // Sixteen 16 KB blocks are 256 KB, the reach of a four-bit bank number; a larger image
        // needs the extra half bit that setPrgHalf supplies. The variant is not part of the saved
        // state, so it always follows from the cartridge.
        variant_ = p <= 16 ? Variant::snrom : Variant::sxrom;
    } else {
        variant_ = (p <= 16 || c == 1) ? Variant::standard : Variant::szrom;
    }
    usesChrRam_ = c == 0;
    // Kept within one 256 KB half: 8 blocks give 7, and 32 blocks give 15 rather than 31. The zero
    // check keeps p - 1 from wrapping around.
    lastPrgBankIndex_ = p > 0 ? static_cast<std::uint8_t>((p - 1) & 0x0F) : 0;
    maxPrgBankLoFor16KBMode_ = lastPrgBankIndex_;
    // Used as an AND mask over 4 KB banks: 16 blocks of 8 KB give 31.
    max4KBChrBank_ = c > 0 ? static_cast<std::uint8_t>(2 * c - 1) : 1;

    // Power-on: first bank at $8000, last bank of the first 256 KB at $C000, although
    // the control register reads 0 until the first control write recomputes everything.
    prgBank1_ = lastPrgBankIndex_;
    prgOffsets_ = {0, times16K(lastPrgBankIndex_)};
    chrOffsets_ = {0, 0};
    refreshWindows();

    // Restored last, so the saved values replace complete power-on values.
    if (state) setMapperState(*state);
}

void Mapper_MMC1::refreshWindows() {
    for (std::size_t i = 0; i < 2; ++i) {
        prgWindows_[i] = boards::directWindow(prg_, prgOffsets_[i], 16384);
        chrWindows_[i] = boards::directWindow(usesChrRam_ ? chrRam_ : chr_, chrOffsets_[i], 4096);
    }
    // Disabled RAM gets a null page, matching cpuRead, which returns 0 there.
    renewCpuPages(0x6000, kb8, prgRamEnabled_ ? boards::directWindow(prgRam_, prgRamBank_ * kb8, kb8) : nullptr);
    renewCpuPages(0x8000, 16384, prgWindows_[0]);
    renewCpuPages(0xC000, 16384, prgWindows_[1]);
    setPatternPages(0x0000, 4096, chrWindows_[0]);
    setPatternPages(0x1000, 4096, chrWindows_[1]);
    setNameTablePages(mirroringMode_);
}

MapperState Mapper_MMC1::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_MMC1::setMapperState(const MapperState& state) {
    if (board_fields::restore(*this, state)) refreshWindows();
}

void Mapper_MMC1::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        if (prgRamEnabled_) wrappedWrite(prgRam_, prgRamBank_ * kb8 + (address - 0x6000), value);
        return;
    }

    // A dropped write leaves the counter running, so the gap is measured from the last accepted
    // write. RAM writes return earlier and do not affect it.
    if (ppuCyclesSinceLastCPUWrite_ < minimumCyclesBetweenWrites) return;
    ppuCyclesSinceLastCPUWrite_ = 0;

    // Bit 7 abandons a partly filled sequence and forces PRG mode 3, while mirroring and CHR mode
    // stay: control 0x12 becomes 0x1E.
    if (value & 0x80) {
        shiftRegister_ = 0x10;
        writeControl(control_ | 0x0C);
        refreshWindows();
        return;
    }
    const std::uint8_t old = shiftRegister_;
    // Bits arrive lowest first and enter at bit 4, pushing the marker down. Writing 1, 0, 1, 0, 0
    // takes 0x10 through 0x18, 0x0C, 0x16 and 0x0B to the committed value 5.
    shiftRegister_ = static_cast<std::uint8_t>((old >> 1) | ((value & 1) << 4));
    if ((old & 1) == 0) return;

    // Fifth write: the marker bit has reached bit 0.
    const std::uint8_t committed = shiftRegister_;
    // Only the fifth write's address counts; bits 13 and 14 pick $8000, $A000, $C000 or $E000.
    switch ((address >> 13) & 3) {
        case 0:
            writeControl(committed);
            break;
        case 1:
            writeChrBank0(committed);
            break;
        case 2:
            writeChrBank1(committed);
            break;
        default:
            writePrgBank(committed);
            break;
    }
    // Puts the marker back; otherwise leftover bits of the committed value would end the next
    // sequence early.
    shiftRegister_ = 0x10;
    refreshWindows();
}

void Mapper_MMC1::setPrgOffsetsFromBanks() {
    prgOffsets_ = {times16K(prgBank0_), times16K(prgBank1_)};
}

void Mapper_MMC1::writeControl(std::uint8_t value) {
    control_ = value;
    isChr4KBMode_ = (value & 0x10) != 0;
    prgMode_ = (value >> 2) & 3;
    static constexpr MirroringMode mirrorings[4] = {MirroringMode::single0, MirroringMode::single1,
                                                    MirroringMode::vertical, MirroringMode::horizontal};
    mirroringMode_ = mirrorings[value & 3];

    switch (prgMode_) {
        case 0:
        case 1:
            // 32 KB modes use an even and odd pair: bank 5 becomes 4, giving offsets 65536 and
            // 81920.
            prgBank0_ &= 0x1E;
            prgOffsets_ = {times16K(prgBank0_), times16K(prgBank0_ | 1)};
            break;
        case 2:
            // Fixes the first bank of the current 256 KB half at $8000, while $C000 keeps its
            // bank.
            prgBank0_ &= 0x10;
            setPrgOffsetsFromBanks();
            break;
        default:
            prgBank1_ = (prgBank1_ & 0x10) | lastPrgBankIndex_;
            setPrgOffsetsFromBanks();
            break;
    }

    if (isChr4KBMode_) {
        chrOffsets_ = {times4K(chrBank0_), times4K(chrBank1_)};
    } else {
        // The mask clears the 4 KB bit, so bank 5 maps banks 4 and 5 while chrBank0_ itself stays
        // 5 for a later return to 4 KB mode.
        chrOffsets_ = {times4K(chrBank0_) & 0x1E000, times4K(chrBank0_ | 1)};
    }
}

void Mapper_MMC1::writePrgBank(std::uint8_t value) {
    const std::uint8_t m = maxPrgBankLoFor16KBMode_;
    switch (prgMode_) {
        case 0:
        case 1:
            prgBank0_ = (prgBank0_ & 0x10) | (value & m & 0x0E);
            prgOffsets_ = {times16K(prgBank0_), times16K(prgBank0_ | 1)};
            break;
        case 2:
            prgBank0_ &= 0x10;
            prgBank1_ = (prgBank1_ & 0x10) | (value & m);
            setPrgOffsetsFromBanks();
            break;
        case 3:
            // Bit 4, the 256 KB half, survives the write: with 32 blocks, bank 0x10 and value 3
            // give 0x13, offset 311296.
            prgBank0_ = (prgBank0_ & 0x10) | (value & m);
            prgBank1_ = (prgBank1_ & 0x10) | lastPrgBankIndex_;
            setPrgOffsetsFromBanks();
            break;
        default:
            // Only a restored state can hold another mode; the register then does nothing.
            break;
    }
}

void Mapper_MMC1::refreshPrgOffsets() {
    if (prgMode_ <= 1) {
        // Clears the 16 KB bit, rounding bank 0x13 down to 0x12 without altering the field.
        prgOffsets_ = {times16K(prgBank0_) & 0x78000, times16K(prgBank0_ | 1)};
    } else {
        setPrgOffsetsFromBanks();
    }
}

// SUROM, SOROM and SXROM: bit 4 of a CHR bank value picks the 256 KB half of PRG.
void Mapper_MMC1::setPrgHalf(std::uint8_t value) {
    // Both banks move, even the one the mode holds fixed: 0x03 and 0x0F become 0x13 and 0x1F.
    // Offsets stay stale until the caller recomputes them.
    const std::uint8_t half = value & 0x10;
    prgBank0_ = (prgBank0_ & ~0x10) | half;
    prgBank1_ = (prgBank1_ & ~0x10) | half;
}

void Mapper_MMC1::writeChrBank0(std::uint8_t value) {
    switch (variant_) {
        case Variant::snrom:
            prgRamEnabled_ = (value & 0x10) == 0;
            chrBank0_ = value & 1;
            // In 8 KB mode writeControl yields 0 and 4096 for either bank value, so nothing needs
            // updating here.
            if (isChr4KBMode_) chrOffsets_[0] = times4K(chrBank0_);
            break;
        case Variant::surom:
        case Variant::sorom:
        case Variant::sxrom:
            setPrgHalf(value);
            prgRamBank_ = (value >> 2) & 3;
            chrBank0_ = value & 1;
            refreshPrgOffsets();
            if (isChr4KBMode_) chrOffsets_[0] = times4K(chrBank0_);
            break;
        case Variant::standard:
        case Variant::szrom: {
            std::uint8_t eightKBMask = 0x1E;
            if (variant_ == Variant::szrom) {
                // Bit 4 selects the RAM bank here, so the narrower mask keeps it out of the 8 KB
                // CHR bank number.
                prgRamBank_ = (value >> 4) & 1;
                eightKBMask = 0x0E;
            }
            if (isChr4KBMode_) {
                chrBank0_ = value & max4KBChrBank_;
                chrOffsets_[0] = times4K(chrBank0_);
            } else {
                chrBank0_ = value & max4KBChrBank_ & eightKBMask;
                chrOffsets_ = {times4K(chrBank0_), times4K(chrBank0_ | 1)};
            }
            break;
        }
    }
}

void Mapper_MMC1::writeChrBank1(std::uint8_t value) {
    switch (variant_) {
        case Variant::snrom:
            prgRamEnabled_ = (value & 0x10) == 0;
            chrBank1_ = value & 1;
            if (isChr4KBMode_) chrOffsets_[1] = times4K(chrBank1_);
            break;
        case Variant::surom:
        case Variant::sorom:
        case Variant::sxrom:
            setPrgHalf(value);
            // The RAM bank is not held as an offset, so it takes effect in both CHR modes.
            prgRamBank_ = (value >> 2) & 3;
            chrBank1_ = value & 1;
            // In 8 KB mode the fields change but no offset moves.
            if (isChr4KBMode_) {
                refreshPrgOffsets();
                chrOffsets_[1] = times4K(chrBank1_);
            }
            break;
        case Variant::standard:
        case Variant::szrom:
            if (!isChr4KBMode_) break;  // 8 KB mode ignores this register
            if (variant_ == Variant::szrom) prgRamBank_ = (value >> 4) & 1;
            chrBank1_ = value & max4KBChrBank_;
            chrOffsets_[1] = times4K(chrBank1_);
            break;
    }
}

std::uint8_t Mapper_MMC1::ppuReadFolded(std::uint16_t address) {
    if (address >= 0x2000) return 0;
    // Serves pattern reads that have no direct window; the index is wrapped into the memory.
    const std::int64_t index = addOffset(chrOffsets_[address >> 12], address & 0xFFF);
    return usesChrRam_ ? wrappedRead(chrRam_, index) : wrappedRead(chr_, index);
}

void Mapper_MMC1::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x2000 || !usesChrRam_) return;
    wrappedWrite(chrRam_, addOffset(chrOffsets_[address >> 12], address & 0xFFF), value);
}

InterruptRequest Mapper_MMC1::step(int, int, PpuStepFlags) {
    // Stops at 255, since wrapping to 0 would make a long-delayed write look too close and be
    // dropped.
    if (ppuCyclesSinceLastCPUWrite_ != 255) ++ppuCyclesSinceLastCPUWrite_;
    return std::nullopt;
}

}  // namespace kestrel
