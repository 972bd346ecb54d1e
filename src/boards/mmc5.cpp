#include "boards/mmc5.h"

#include <algorithm>

#include "machine/wrapped_index.h"

namespace kestrel {

namespace {

constexpr std::size_t prgRamSize = 131072;

Bytes concatenate(const std::vector<Bytes>& blocks) {
    Bytes bytes;
    for (const auto& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// Offsets may come from a save state with any value; folding them into the
// memory first keeps every later sum small and lands on the same byte.
std::int64_t folded(std::int64_t offset, std::size_t size) {
    // An empty memory has nothing to wrap into, so its offset becomes 0 instead of reaching
    // wrapIndex with size 0.
    return size == 0 ? 0 : wrapIndex(offset, size);
}

}  // namespace

Mapper_MMC5::Mapper_MMC5(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      prgRam_(prgRamSize, 0) {
    // With eight 16 KB blocks the length is 131072 and the offsets are 114688, 122880, 122880 and
    // 114688. In the starting mode 2, window 2 therefore shows the last 8 KB at $E000, where the
    // CPU finds its vectors.
    const auto length = static_cast<std::int64_t>(cartridge.prgBlocks().size()) * 16384;
    prgOffsets_ = {length - 16384, length - 8192, length - 8192, length - 16384};
    refreshPrgSlots();
    refreshChrSlots();
    refreshNametableWindows();
    // Comes after the refreshes because a record that is too short is ignored, and the tables must
    // then already describe the starting banks.
    if (state) setMapperState(*state);
}

void Mapper_MMC5::refreshPrgSlots() {
    // Slot j of $8000-$FFFF: the window it belongs to and its 8 KB half inside that window.
    struct Layout {
        std::array<int, 4> window;
        std::array<int, 4> half;
        std::array<bool, 4> ramAllowed;  // writes may reach RAM through the slot
    };
    static constexpr Layout layouts[] = {
        {{0, 0, 0, 0}, {0, 1, 2, 3}, {false, false, false, false}},
        {{0, 0, 1, 1}, {0, 1, 0, 1}, {true, true, false, false}},
        {{0, 0, 1, 2}, {0, 1, 0, 0}, {true, true, true, false}},
        {{0, 1, 2, 3}, {0, 0, 0, 0}, {true, true, true, false}},
    };
    const unsigned mode = prgMode_ & 3;
    const Layout& layout = layouts[mode];
    for (int slot = 0; slot < 4; ++slot) {
        const int window = layout.window[slot];
        // Mode 0 reads ROM whatever the flags say.
        const bool ram = mode != 0 && isPrgRamOffset_[window];
        const auto& memory = ram ? prgRam_ : prg_;
        prgSlots_[slot].ram = ram;
        prgSlots_[slot].writable = ram && layout.ramAllowed[slot];
        prgSlots_[slot].offset = folded(prgOffsets_[window], memory.size()) + layout.half[slot] * 8192;
        prgSlots_[slot].direct = boards::directWindow(memory, prgSlots_[slot].offset, 8192);
        setCpuPages(static_cast<std::uint16_t>(0x8000 + slot * 0x2000), 0x2000, prgSlots_[slot].direct);
    }
    setCpuPages(0x6000, 0x2000, boards::directWindow(prgRam_, std::int64_t{prgRamBank_} * 8192, 8192));
    // Reading the NMI vector leaves the frame (see cpuRead); the registers and the
    // expansion RAM below $6000 stay off the pages too.
    setCpuPages(0xFF00, 0x100, nullptr);
}

void Mapper_MMC5::refreshChrSlots() {
    const auto size = chr_.bytes.size();
    for (int slot = 0; slot < 8; ++slot) {
        std::int64_t offset = 0;
        switch (chrMode_ & 3) {
            case 0:
                offset = folded(chrOffsets_[0], size) + slot * 1024;
                break;
            case 1:
                offset = folded(chrOffsets_[slot >> 2], size) + (slot & 3) * 1024;
                break;
            case 2:
                offset = folded(chrOffsets_[slot >> 1], size) + (slot & 1) * 1024;
                break;
            default:
                offset = folded(chrOffsets_[slot], size);
                break;
        }
        lowerChrSlots_[slot] = offset;
        // The second set only exists in 1 KB mode, where its four banks repeat in both pattern tables.
        upperChrSlots_[slot] = (chrMode_ & 3) == 3 ? folded(chrOffsets_[8 + (slot & 3)], size) : offset;
        lowerChrWindows_[slot] = boards::directWindow(chr_.bytes, lowerChrSlots_[slot], 1024);
        upperChrWindows_[slot] = boards::directWindow(chr_.bytes, upperChrSlots_[slot], 1024);
    }
    refreshPpuPages();
}

void Mapper_MMC5::refreshNametableWindows() {
    for (std::uint16_t i = 0; i < 4; ++i)
        nametableWindows_[i] = nametableByte(static_cast<std::uint16_t>(0x2000 + i * 0x400));
    // Plain reads of the board's VRAM, or of the expansion RAM as a nametable, go on
    // the pages; extended attributes and fill mode stay with the board.
    for (unsigned i = 0; i < 4; ++i) {
        const NameTableMode mode = nameTableModes_[i];
        const bool plain = mode == NameTableMode::onboardVRAMPage0 || mode == NameTableMode::onboardVRAMPage1 ||
                           (mode == NameTableMode::internalExpansionRAM && extendedRamMode_ == 0);
        setBoardNameTablePage(i, plain ? nametableWindows_[i] : nullptr);
    }
    refreshPpuPages();
}

MapperState Mapper_MMC5::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_MMC5::setMapperState(const MapperState& state) {
    if (!board_fields::restore(*this, state)) return;
    for (auto& mode : nameTableModes_) {
        if (static_cast<std::uint8_t>(mode) > 3) mode = NameTableMode::onboardVRAMPage0;
    }
    refreshPrgSlots();
    refreshChrSlots();
    refreshNametableWindows();
}

void Mapper_MMC5::leaveFrame() {
    // Inside a frame the next step sets the flag again: a read off the pages is
    // one after which the PPU asks for the next event anew.
    inFrameFlag_ = false;
}

std::uint8_t Mapper_MMC5::cpuReadBelowRom(std::uint16_t address) {
    // A restored page number may exceed 15; the wrapped read folds it into the 128 KB.
    if (address >= 0x6000) return wrappedRead(prgRam_, std::int64_t{prgRamBank_} * 8192 + (address - 0x6000));
    // Extended RAM is readable by the CPU in modes 2 and 3, and reads as 0 in the others.
    if (address >= 0x5C00) return extendedRamMode_ == 2 || extendedRamMode_ == 3 ? extendedRam_[address - 0x5C00] : 0;
    if (address == 0x5203) return reg5203Value_;
    if (address == 0x5204) {
        // A pending request inside the frame reads as 0xC0, and the frame alone as 0x40.
        const std::uint8_t status = (pendingIRQFlag_ ? 0x80 : 0) | (inFrameFlag_ ? 0x40 : 0);
        // Cleared after the status byte is built, so this read still reports the request and the
        // next step stops returning it.
        pendingIRQFlag_ = false;
        return status;
    }
    return 0;
}

void Mapper_MMC5::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x8000) {
        // Bits 13 and 14 pick the slot: $8000 gives 0, $A000 gives 1, $C000 gives 2 and $E000
        // gives 3.
        const PrgSlot& slot = prgSlots_[(address >> 13) & 3];
        // Direct windows point at these same bytes, so reads see the new value without a refresh.
        if (slot.writable) wrappedWrite(prgRam_, slot.offset + (address & 0x1FFF), value);
        return;
    }
    if (address >= 0x6000) {
        wrappedWrite(prgRam_, std::int64_t{prgRamBank_} * 8192 + (address - 0x6000), value);
        return;
    }
    if (address >= 0x5000) writeRegister(address, value);
}

void Mapper_MMC5::writeRegister(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x5C00) {
        if (extendedRamMode_ != 3) extendedRam_[address - 0x5C00] = value;
        return;
    }
    if (address >= 0x5114 && address <= 0x5117) {
        writePrgBank(address, value);
        return;
    }
    if (address >= 0x5120 && address <= 0x512B) {
        writeChrBank(address, value);
        return;
    }
    switch (address) {
        case 0x5100:
            prgMode_ = value & 3;
            refreshPrgSlots();
            break;
        case 0x5101:
            chrMode_ = value & 3;
            refreshChrSlots();
            break;
        case 0x5104:
            extendedRamMode_ = value & 3;
            refreshNametableWindows();
            break;
        case 0x5105:
            for (int i = 0; i < 4; ++i) nameTableModes_[i] = static_cast<NameTableMode>((value >> (2 * i)) & 3);
            refreshNametableWindows();
            break;
        case 0x5106:
            fillModeTile_ = value;
            break;
        case 0x5107:
            fillModeColor_ = value & 3;
            break;
        case 0x5113:
            prgRamBank_ = value & 0x0F;
            refreshPrgSlots();
            break;
        case 0x5200:
            verticalSplitScreenSide_ = value & 0x40;
            verticalSplitScreenMode_ = value & 0x80;
            verticalSplitStartStopTile_ = value & 0x1F;
            break;
        case 0x5203:
            reg5203Value_ = value;
            break;
        case 0x5204:
            irqEnableFlag_ = value & 0x80;
            break;
        default:
            break;
    }
}

// Stores the bank for the window that the register controls in the current mode. A register
// without a window in that mode changes nothing.
void Mapper_MMC5::writePrgBank(std::uint16_t address, std::uint8_t value) {
    const bool rom = value & 0x80;
    // The 8 KB forms; the RAM form keeps the page number within the 16 pages of prgRam.
    const auto bank8 = static_cast<std::int64_t>(value & (rom ? 0x7F : 0x0F)) * 8192;
    // Bit 0 is dropped to align to 16 KB: 0x85 gives ROM offset 32768 here and 40960 in the 8 KB
    // form.
    const auto bank16 = static_cast<std::int64_t>(value & (rom ? 0x7E : 0x0E)) * 8192;
    const auto set = [&](int window, std::int64_t offset, bool ram) {
        prgOffsets_[window] = offset;
        isPrgRamOffset_[window] = ram;
    };
    const unsigned mode = prgMode_ & 3;
    switch (address) {
        case 0x5114:
            if (mode == 3) set(0, bank8, !rom);
            break;
        case 0x5115:
            if (mode == 1 || mode == 2) set(0, bank16, !rom);
            if (mode == 3) set(1, bank8, !rom);
            break;
        case 0x5116:
            if (mode == 2) set(1, bank8, !rom);
            if (mode == 3) set(2, bank8, !rom);
            break;
        default:  // $5117 always maps ROM
            // Low bits are dropped to match the window size. In mode 0, 0xFF gives 124 * 8192 =
            // 1015808, which folds to 98304 in a 128 KB ROM, its last 32 KB.
            switch (mode) {
                case 0:
                    set(0, static_cast<std::int64_t>(value & 0x7C) * 8192, false);
                    break;
                case 1:
                    set(1, static_cast<std::int64_t>(value & 0x7E) * 8192, false);
                    break;
                case 2:
                    set(2, static_cast<std::int64_t>(value & 0x7F) * 8192, false);
                    break;
                default:
                    set(3, static_cast<std::int64_t>(value & 0x7F) * 8192, false);
                    break;
            }
            break;
    }
    refreshPrgSlots();
}

void Mapper_MMC5::writeChrBank(std::uint16_t address, std::uint8_t value) {
    const unsigned mode = chrMode_ & 3;
    if (address >= 0x5128) {
        // With 8x8 sprites the set written last is the one used.
        if (!sprite8x16ModeEnable_) upperChrBankSet_ = true;
        if (mode == 3) chrOffsets_[8 + (address - 0x5128)] = std::int64_t{value} * 1024;
    } else {
        if (!sprite8x16ModeEnable_) upperChrBankSet_ = false;
        const unsigned index = address - 0x5120;
        switch (mode) {
            case 0:
                // Larger banks listen to the last register of their group: $5127 in mode 0, $5123
                // and $5127 in mode 1, the odd addresses in mode 2.
                if (index == 7) chrOffsets_[0] = static_cast<std::int64_t>(value & 0x7F) * 8192;
                break;
            case 1:
                if (index == 3 || index == 7) chrOffsets_[index >> 2] = std::int64_t{value} * 4096;
                break;
            case 2:
                if (index & 1) chrOffsets_[index >> 1] = std::int64_t{value} * 2048;
                break;
            default:
                chrOffsets_[index] = std::int64_t{value} * 1024;
                break;
        }
    }
    // Needed even when no offset changed, because the set in use may have switched above.
    refreshChrSlots();
}

// Finds the byte behind a nametable address, or null when the source has no memory. $2C05 selects
// nametable 3 and offset 5.
std::uint8_t* Mapper_MMC5::nametableByte(std::uint16_t address) {
    const std::size_t offset = address & 0x3FF;
    switch (nameTableModes_[(address >> 10) & 3]) {
        case NameTableMode::onboardVRAMPage0:
            return &onboardVRamPage0_[offset];
        case NameTableMode::onboardVRAMPage1:
            return &onboardVRamPage1_[offset];
        case NameTableMode::internalExpansionRAM:
            return extendedRamMode_ == 0 || extendedRamMode_ == 1 ? &extendedRam_[offset] : nullptr;
        default:
            return nullptr;  // fill mode is not drawn
    }
}

std::uint8_t Mapper_MMC5::ppuReadSlow(std::uint16_t address) {
    if (address < 0x2000) {
        // With 8x16 sprites the PPU's own timing picks the set: sprites during the sprite fetches, else backgrounds.
        if (sprite8x16ModeEnable_) upperChrBankSet_ = !hBlank_;
        const auto& windows = upperChrBankSet_ ? upperChrWindows_ : lowerChrWindows_;
        if (const std::uint8_t* direct = windows[address >> 10]) return direct[address & 0x3FF];
        const auto& slots = upperChrBankSet_ ? upperChrSlots_ : lowerChrSlots_;
        return wrappedRead(chr_.bytes, slots[address >> 10] + (address & 0x3FF));
    }
    if (address < 0x3000) {
        const std::uint8_t* page = nametableWindows_[(address >> 10) & 3];
        return page ? page[address & 0x3FF] : 0;  // fill mode is not drawn
    }
    return 0;
}

void Mapper_MMC5::refreshPpuPages() {
    const auto& windows = upperChrBankSet_ ? upperChrWindows_ : lowerChrWindows_;
    std::copy(windows.begin(), windows.end(), ppuPages_.begin());
    for (std::size_t i = 0; i < 4; ++i)
        ppuPages_[8 + i] = nametableWindows_[i] ? nametableWindows_[i] : zeroPage_.data();
    std::fill(ppuPages_.begin() + 12, ppuPages_.end(), zeroPage_.data());
    // With 8x16 sprites the set a read uses depends on when it comes (see ppuReadSlow).
    setPatternPages(0x0000, 0x2000, nullptr);
    if (!sprite8x16ModeEnable_) {
        for (std::size_t i = 0; i < 8; ++i) setPatternPages(static_cast<std::uint16_t>(i * 1024), 1024, ppuPages_[i]);
    }
}

void Mapper_MMC5::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x2000) {
        // Through the set a read of the address would use (see ppuReadSlow).
        const bool upper = sprite8x16ModeEnable_ ? !hBlank_ : upperChrBankSet_;
        const auto& slots = upper ? upperChrSlots_ : lowerChrSlots_;
        chr_.write(slots[address >> 10] + (address & 0x3FF), value);
        return;
    }
    if (address >= 0x3000) return;
    if (std::uint8_t* byte = nametableByte(address)) *byte = value;
}

InterruptRequest Mapper_MMC5::step(int scanline, int cycle, PpuStepFlags flags) {
    if (sprite8x16ModeEnable_ != flags.spriteSize8x16) {
        sprite8x16ModeEnable_ = flags.spriteSize8x16;
        refreshPpuPages();  // the set in use may have changed while sprites were 8x16
    }
    if (cycle == 0) {
        // The request is recorded even while interrupts are disabled. A compare value of 0 matches
        // no line.
        if (reg5203Value_ != 0 && reg5203Value_ == scanline) pendingIRQFlag_ = true;
        hBlank_ = false;
    } else {
        hBlank_ = cycle >= 256 && cycle <= 320;
    }
    inFrameFlag_ = scanline >= 0 && scanline <= 240;
    // Returned on each step until a status read clears the request or $5204 disables it.
    if (pendingIRQFlag_ && irqEnableFlag_) return Interrupt::irq;
    return std::nullopt;
}

int Mapper_MMC5::nextEvent(int scanline, int cycle, PpuStepFlags flags) const {
    if (pendingIRQFlag_ && irqEnableFlag_) return 1;
    if (scanline < 0 || scanline > 261 || cycle < 0 || cycle > 340) return 1;
    if (flags.spriteSize8x16) {
        // Pattern reads see hBlank, which turns on at 256 and off at 321.
        if (cycle < 256) return cyclesUntil(scanline, cycle, scanline, 256);
        if (cycle < 321) return cyclesUntil(scanline, cycle, scanline, 321);
    }
    // Otherwise hBlank is caught up, and only the start of a line that compares equal or
    // enters or leaves the frame changes anything.
    int line = (scanline + 1) % 262;
    while (line != 0 && line != 241 && !(reg5203Value_ != 0 && line == reg5203Value_)) line = (line + 1) % 262;
    return cyclesUntil(scanline, cycle, line, 0);
}

void Mapper_MMC5::catchUp(int, int cycle, PpuStepFlags, bool includingThisCycle) {
    // Before a step the step itself sets the flag.
    if (includingThisCycle) hBlank_ = cycle >= 256 && cycle <= 320;
}

}  // namespace kestrel
