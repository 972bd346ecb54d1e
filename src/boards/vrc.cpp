/*
 * Emulates two cartridge boards that switch PRG and CHR banks, and the interrupt counter both of
 * them own. A register write turns a bank number into a byte offset, and a refresh then puts the
 * memory at that offset on the page tables; the read functions reach the same bytes from the
 * offsets. Whatever changes an offset, the mirroring or the RAM choice must therefore refresh
 * afterwards, as the constructors and setMapperState do. The counter advances one step per PPU
 * cycle, or over a whole stretch by arithmetic that must agree with the single step.
 */
#include "boards/vrc.h"

#include <algorithm>

#include "machine/wrapped_index.h"

namespace kestrel {

using boards::foldedWindow;

namespace {

// Exactly $6000-$7FFF, so address - 0x6000 needs no further bound.
constexpr std::size_t sramSize = 8192;
// A power of two, matching the 0x7FF mask in ramAt.
constexpr std::size_t wramSize = 2048;
constexpr std::int64_t scanlineCycles = 341;
// 256 banks of 1 KB, all that an 8-bit bank number can name.
constexpr std::size_t vrc7ChrSize = 262144;

// Keeps the block order, so bank n starts at n times the bank size. No blocks give empty memory,
// which readAt and writeAt check for.
Bytes concatenate(const std::vector<Bytes>& blocks) {
    Bytes bytes;
    for (const auto& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// Offsets may come from a save state with any value: the offset is folded into
// the memory before the address bits are added, so the sum cannot overflow and
// still lands on the byte the wrapped-index rule names.
std::uint8_t readAt(const Bytes& memory, std::int64_t offset, std::int64_t inner) {
    if (memory.empty()) return 0;
    // With 128 KB of memory, offset 139264 folds to 8192, and inner 5 then gives byte 8197. The
    // outer fold matters when the window runs past the end of the memory.
    return memory[static_cast<std::size_t>(wrapIndex(wrapIndex(offset, memory.size()) + inner, memory.size()))];
}

// Folds just as readAt does, so a byte written through a window is the one read back through it.
void writeAt(Bytes& memory, std::int64_t offset, std::int64_t inner, std::uint8_t value) {
    if (memory.empty()) return;
    memory[static_cast<std::size_t>(wrapIndex(wrapIndex(offset, memory.size()) + inner, memory.size()))] = value;
}

MirroringMode vrcMirroring(std::uint8_t value) {
    // The order is the register's encoding: 0 vertical, 1 horizontal, 2 and 3 the single screens.
    // The mask keeps the index in range, so 0x06 selects entry 2.
    constexpr MirroringMode modes[] = {MirroringMode::vertical, MirroringMode::horizontal, MirroringMode::single0,
                                       MirroringMode::single1};
    return modes[value & 3];
}

// For 128 KB this is 131072 - 16384 = 114688. The cast to signed comes before the subtraction, so
// an image under 16 KB goes negative and is clamped to 0 instead of wrapping.
std::int64_t secondLastBank(const Bytes& prg) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(prg.size()) - 16384);
}

std::int64_t lastBank(const Bytes& prg) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(prg.size()) - 8192);
}

}  // namespace

// ---- interrupt counter ----

void VrcIrqCounter::control(std::uint8_t value) {
    // Only stored here; acknowledge later copies it into irqEnable.
    irqEnableAfterAcknowledgement = value & 0x01;
    irqEnable = value & 0x02;
    irqCycleMode = value & 0x04;
    irqLine = false;
    if (irqEnable) {
        // Reloaded only when counting is switched on; a write that disables leaves counter and
        // prescaler where they stood.
        irqCounter = irqLatch;
        // A full prescaler puts the first clock on the 341st step from here.
        irqScaler = scanlineCycles;
    }
    // Makes the first clock in cycle mode fall on the third step after this write.
    cyclePhase = 0;
}

void VrcIrqCounter::acknowledge() {
    irqLine = false;
    // Counting goes on or stops as bit 0 of the last control write asked. The counter is not
    // reloaded, so it continues from its present value.
    irqEnable = irqEnableAfterAcknowledgement;
}

InterruptRequest VrcIrqCounter::step() {
    if (!irqEnable) return std::nullopt;
    bool clock = false;
    if (irqCycleMode) {
        // One CPU cycle is three PPU cycles: the third call since the last clock clocks.
        if (++cyclePhase >= 3) {
            cyclePhase = 0;
            clock = true;
        }
    } else if (irqScaler > 1) {
        --irqScaler;
    } else {
        // Written so that no stored scaler value can overflow: scaler - 1 + 341.
        irqScaler += scanlineCycles - 1;
        clock = true;
    }
    if (clock) {
        // The clock that finds $FF reloads and raises the line, so an interrupt takes 256 - latch
        // clocks: latch $FE gives one every 2 clocks, latch $FF one at each clock.
        if (irqCounter == 0xFF) {
            irqCounter = irqLatch;
            irqLine = true;
        } else {
            ++irqCounter;
        }
    }
    // The line stays up between clocks, so the request repeats at every step until control or
    // acknowledge lowers it.
    if (irqLine) return Interrupt::irq;
    return std::nullopt;
}

int VrcIrqCounter::nextEventAt(int scanline, int cycle) const {
    const int steps = stepsToInterrupt();
    if (steps == MapperProtocol::noEvent) return steps;
    return std::min(steps, boards::LeftOutSteps::untilNextFrame(scanline, cycle));
}

// Foretells how many step calls it takes until one returns an interrupt, that call included,
// without changing any state. It has to follow the same rules as step.
int VrcIrqCounter::stepsToInterrupt() const {
    if (!irqEnable) return MapperProtocol::noEvent;
    // Every step asks while the line is up.
    if (irqLine) return 1;
    // A counter at $FE needs 2 clocks. In scanline mode with a full prescaler that is 341 + 341 =
    // 682 steps.
    const int clocks = 256 - irqCounter;  // the one finding the counter at $FF asks
    if (irqCycleMode) {
        // The formula below holds only for phases 0 to 2; for others the answer 1 leaves the work
        // to step itself.
        if (cyclePhase < 0 || cyclePhase > 2) return 1;
        // Phase 1 with the counter at $FE: the first clock comes after 2 steps and the second 3
        // later, so 5 in all.
        return 3 - cyclePhase + (clocks - 1) * 3;
    }
    // The very next step clocks. The answer may come before the interrupt, as the counter need not
    // be at $FF yet.
    if (irqScaler < 2) return 1;
    // The first clock at the step finding the prescaler at 1, then one every 341 steps
    // (a prescaler restored far above 341 first counts down for a long time).
    return static_cast<int>(std::min<std::int64_t>(irqScaler + (clocks - 1) * scanlineCycles, MapperProtocol::noEvent));
}

// Does the work of that many step calls at once. The arithmetic neither reloads the counter nor
// raises the line, so steps must be fewer than stepsToInterrupt gives.
void VrcIrqCounter::skip(int steps) {
    if (!irqEnable || steps <= 0) return;
    int clocks = 0;
    if (irqCycleMode && cyclePhase >= 0 && cyclePhase <= 2) {
        // From phase 2, 5 steps make 7 / 3 = 2 clocks and leave phase 1.
        clocks = (cyclePhase + steps) / 3;
        cyclePhase = (cyclePhase + steps) % 3;
    } else if (!irqCycleMode && irqScaler >= 2) {
        // The clock falls on step number irqScaler, so fewer steps only count down and leave at
        // least 1.
        if (steps < irqScaler) {
            irqScaler -= steps;
            return;
        }
        // A clock at the step that finds the prescaler at 1, then one every 341 steps.
        const std::int64_t after = steps - irqScaler;
        // Prescaler 10 and 360 steps: 350 remain after the first clock, so 1 + 350 / 341 = 2
        // clocks, and the prescaler ends at 341 - 9 = 332. A stretch ending right on a clock
        // leaves a full 341, not 0.
        clocks = static_cast<int>(1 + after / scanlineCycles);
        irqScaler = scanlineCycles - after % scanlineCycles;
    } else {
        // Phases or prescalers outside the formulas' range are replayed one step at a time.
        for (int i = 0; i < steps; ++i) step();
        return;
    }
    irqCounter = static_cast<std::uint8_t>(irqCounter + clocks);
}

// ---- VRC2 / VRC4 ----

template <VrcAddressLines lines>
Mapper_VRC2_VRC4<lines>::Mapper_VRC2_VRC4(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0),
      wram_(wramSize, 0) {
    secondLastBankOffset_ = secondLastBank(prg_);
    // Slots 0 to 3 are $8000, $A000, $C000 and $E000. No register moves slot 3, so the last bank
    // stays at $E000.
    prgOffsets_ = {0, 0, secondLastBankOffset_, lastBank(prg_)};
    // Up to 128 KB there are at most 16 banks of 8 KB, hence 4 bits; larger images use 5.
    prgBankMask_ = prg_.size() <= 131072 ? 15 : 31;
    refreshPages();
    if (state) setMapperState(*state);
}

// No read has an effect: the 8 KB PRG windows, the RAM, the 1 KB pattern windows and the
// nametables as mirrored are all on the pages.
template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::refreshPages() {
    refreshPrgPages();
    for (unsigned window = 0; window < 8; ++window) refreshChrPage(window);
}

// With its RAM and mirroring, which the same register switches.
template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::refreshPrgPages() {
    for (unsigned window = 0; window < 4; ++window) {
        renewCpuPages(static_cast<std::uint16_t>(0x8000 + window * 0x2000), 0x2000,
                      foldedWindow(prg_, prgOffsets_[window], 0x2000));
    }
    if (useWram_) {
        // The 2 KB show twice in $6000-$6FFF.
        setCpuPages(0x6000, 0x800, wram_.data());
        setCpuPages(0x6800, 0x800, wram_.data());
        // $7000-$7FFF stays on the upper half of sram_, as ramAt resolves it.
        setCpuPages(0x7000, 0x1000, sram_.data() + 0x1000);
    } else {
        setCpuPages(0x6000, 0x2000, sram_.data());
    }
    setNameTablePages(mirroringMode_);
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::refreshChrPage(unsigned window) {
    setPatternPages(static_cast<std::uint16_t>(window * 0x400), 0x400,
                    foldedWindow(chr_.bytes, chrBankOffsets_[window], 0x400));
}

// Either line of a pair sets the same bit, and the template argument decides which pair is the low
// one. $9004 has only A2 set: index 1 when A0/A2 come first, index 2 otherwise.
template <VrcAddressLines lines>
unsigned Mapper_VRC2_VRC4<lines>::registerIndex(std::uint16_t address) {
    const unsigned a0a2 = (address | (address >> 2)) & 1;
    const unsigned a1a3 = ((address >> 1) | (address >> 3)) & 1;
    if constexpr (lines == VrcAddressLines::indexFromA0A2A1A3) {
        return a0a2 | (a1a3 << 1);
    } else {
        return a1a3 | (a0a2 << 1);
    }
}

// Gives reads and writes one shared mapping, and null outside $6000-$7FFF. It must agree with the
// pages set in refreshPrgPages.
template <VrcAddressLines lines>
std::uint8_t* Mapper_VRC2_VRC4<lines>::ramAt(std::uint16_t address) {
    if (address < 0x6000 || address >= 0x8000) return nullptr;
    if (useWram_ && address < 0x7000) return &wram_[address & 0x7FF];
    return &sram_[address - 0x6000];
}

template <VrcAddressLines lines>
MapperState Mapper_VRC2_VRC4<lines>::mapperState() const {
    return board_fields::capture(*this);
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::setMapperState(const MapperState& state) {
    // The phase of cycle mode starts afresh.
    if (board_fields::restore(*this, state)) irq_.cyclePhase = 0;
    // This and the refresh also run when restore returns false; only the phase reset depends on
    // its result.
    irq_.leftOut = {};
    refreshPages();
}

template <VrcAddressLines lines>
std::uint8_t Mapper_VRC2_VRC4<lines>::cpuRead(std::uint16_t address) {
    // Bits 13 and 14 choose the slot: $C123 is slot 2, byte 0x123.
    if (address >= 0x8000) return readAt(prg_, prgOffsets_[(address >> 13) & 3], address & 0x1FFF);
    if (const auto* ram = ramAt(address)) return *ram;
    return 0;
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x8000) {
        writeRegister(address, value);
    } else if (auto* ram = ramAt(address)) {
        *ram = value;
    }
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::writeRegister(std::uint16_t address, std::uint8_t value) {
    const unsigned group = address >> 12;
    const unsigned index = registerIndex(address);
    switch (group) {
        case 0x8:
            // Remembered apart from the slot, so that a later change of swap mode can move the
            // bank without a new write here.
            prgBank800XRegOffset_ = static_cast<std::int64_t>(value & prgBankMask_) * 8192;
            prgOffsets_[swapMode_ ? 2 : 0] = prgBank800XRegOffset_;
            refreshPrgPages();
            break;
        case 0x9:
            if (index == 0) {
                mirroringMode_ = vrcMirroring(value);
            } else if (index == 2) {
                swapMode_ = value & 0x02;
                useWram_ = value & 0x01;
                // Both slots are rewritten because the mode may just have flipped. With swap on,
                // $8000 shows the second-last bank and $C000 the switchable one; with swap off,
                // the reverse.
                prgOffsets_[swapMode_ ? 0 : 2] = secondLastBankOffset_;
                prgOffsets_[swapMode_ ? 2 : 0] = prgBank800XRegOffset_;
            }
            refreshPrgPages();
            break;
        case 0xA:
            prgOffsets_[1] = static_cast<std::int64_t>(value & prgBankMask_) * 8192;
            refreshPrgPages();
            break;
        case 0xB:
        case 0xC:
        case 0xD:
        case 0xE: {
            // Each group holds two windows: index bit 1 picks the window and bit 0 the nibble.
            // Group $D with index 3 is the high nibble of window 5.
            const unsigned window = 2 * (group - 0xB) + (index >> 1);
            if (index & 1) {
                chrBankLowHigh_[2 * window + 1] = static_cast<std::uint8_t>(value << 4);
            } else {
                chrBankLowHigh_[2 * window] = value & 0x0F;
            }
            // A write brings only one nibble, so the other comes from the stored pair. Low 5 and
            // high 3 give bank 0x35, offset 53 * 1024 = 54272.
            const unsigned bank = (chrBankLowHigh_[2 * window + 1] & 0xF0) | chrBankLowHigh_[2 * window];
            chrBankOffsets_[window] = static_cast<std::int64_t>(bank) * 1024;
            refreshChrPage(window);
            break;
        }
        case 0xF:
            switch (index) {
                case 0:
                    // Each write replaces half of the latch and keeps the other half. The running
                    // counter sees the new value only at its next reload.
                    irq_.irqLatch = (irq_.irqLatch & 0xF0) | (value & 0x0F);
                    break;
                case 1:
                    irq_.irqLatch = static_cast<std::uint8_t>((value << 4) | (irq_.irqLatch & 0x0F));
                    break;
                case 2:
                    irq_.control(value);
                    break;
                default:
                    irq_.acknowledge();
                    break;
            }
            break;
        default:
            break;
    }
}

template <VrcAddressLines lines>
std::uint8_t Mapper_VRC2_VRC4<lines>::ppuRead(std::uint16_t address) {
    if (address >= 0x2000) return 0;
    return readAt(chr_.bytes, chrBankOffsets_[address >> 10], address & 0x3FF);
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::ppuWrite(std::uint16_t address, std::uint8_t value) {
    // The isRam test keeps CHR ROM unchanged; writes to it are dropped.
    if (address < 0x2000 && chr_.isRam) writeAt(chr_.bytes, chrBankOffsets_[address >> 10], address & 0x3FF, value);
}

template <VrcAddressLines lines>
InterruptRequest Mapper_VRC2_VRC4<lines>::step(int scanline, int cycle, PpuStepFlags) {
    return irq_.stepAt(scanline, cycle);
}

template <VrcAddressLines lines>
int Mapper_VRC2_VRC4<lines>::nextEvent(int scanline, int cycle, PpuStepFlags) const {
    return irq_.nextEventAt(scanline, cycle);
}

template <VrcAddressLines lines>
void Mapper_VRC2_VRC4<lines>::catchUp(int scanline, int cycle, PpuStepFlags, bool includingThisCycle) {
    irq_.catchUpTo(scanline, cycle, includingThisCycle);
}

// The member templates are defined in this source file, so each line order needs its instantiation
// here for other files to link against it.
template class Mapper_VRC2_VRC4<VrcAddressLines::indexFromA0A2A1A3>;
template class Mapper_VRC2_VRC4<VrcAddressLines::indexFromA1A3A0A2>;

// ---- VRC7 ----

Mapper_VRC7::Mapper_VRC7(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0) {
    // Images without CHR ROM get 256 KB of pattern RAM; smaller CHR ROMs are padded in 8 KB blocks.
    while (chr_.size() < vrc7ChrSize) chr_.resize(chr_.size() + chrBlockSize, 0);
    // Registers reach slots 0 to 2 only; $E000 keeps the last bank.
    prgOffsets_ = {0, 0, secondLastBank(prg_), lastBank(prg_)};
    refreshPages();
    if (state) setMapperState(*state);
}

// No read has an effect: every window, the RAM and the nametables as mirrored are on the pages.
void Mapper_VRC7::refreshPages() {
    setCpuPages(0x6000, 0x2000, sram_.data());
    for (unsigned window = 0; window < 4; ++window) {
        renewCpuPages(static_cast<std::uint16_t>(0x8000 + window * 0x2000), 0x2000,
                      foldedWindow(prg_, prgOffsets_[window], 0x2000));
    }
    for (unsigned window = 0; window < 8; ++window) {
        setPatternPages(static_cast<std::uint16_t>(window * 0x400), 0x400,
                        foldedWindow(chr_, chrOffsets_[window], 0x400));
    }
    setNameTablePages(mirroringMode_);
}

MapperState Mapper_VRC7::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_VRC7::setMapperState(const MapperState& state) {
    // The phase of cycle mode starts afresh.
    if (board_fields::restore(*this, state)) irq_.cyclePhase = 0;
    irq_.leftOut = {};
    refreshPages();
}

std::uint8_t Mapper_VRC7::cpuRead(std::uint16_t address) {
    if (address >= 0x8000) return readAt(prg_, prgOffsets_[(address >> 13) & 3], address & 0x1FFF);
    if (address >= 0x6000) return sram_[address - 0x6000];
    return 0;
}

// Registers answer to exact addresses, most of them to a pair ending in $08 and $10. Any other
// address from $8000 up, such as $8001, is ignored.
void Mapper_VRC7::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        sram_[address - 0x6000] = value;
        return;
    }
    // Six bits name up to 64 banks of 8 KB. A number beyond the image folds back into it when the
    // window is read or put on the pages.
    const auto prgBank = static_cast<std::int64_t>(value & 0x3F) * 8192;
    const auto chrBank = static_cast<std::int64_t>(value) * 1024;
    switch (address) {
        case 0x8000:
            prgOffsets_[0] = prgBank;
            break;
        case 0x8008:
        case 0x8010:
            prgOffsets_[1] = prgBank;
            break;
        case 0x9000:
            prgOffsets_[2] = prgBank;
            break;
        case 0xA000:
            chrOffsets_[0] = chrBank;
            break;
        case 0xA008:
        case 0xA010:
            chrOffsets_[1] = chrBank;
            break;
        case 0xB000:
            chrOffsets_[2] = chrBank;
            break;
        case 0xB008:
        case 0xB010:
            chrOffsets_[3] = chrBank;
            break;
        case 0xC000:
            chrOffsets_[4] = chrBank;
            break;
        case 0xC008:
        case 0xC010:
            chrOffsets_[5] = chrBank;
            break;
        case 0xD000:
            chrOffsets_[6] = chrBank;
            break;
        case 0xD008:
        case 0xD010:
            chrOffsets_[7] = chrBank;
            break;
        case 0xE000:
            // The bit is inverted: set means off. The same write carries the mirroring in its two
            // lowest bits.
            audioEnabled_ = !(value & 0x40);
            mirroringMode_ = vrcMirroring(value);
            break;
        case 0xE008:
        case 0xE010:
            irq_.irqLatch = value;
            break;
        case 0xF000:
            irq_.control(value);
            break;
        case 0xF008:
        case 0xF010:
            irq_.acknowledge();
            // Nothing on the pages depends on an acknowledgement, so the refresh is left out.
            return;
        default:
            return;
    }
    refreshPages();
}

std::uint8_t Mapper_VRC7::ppuRead(std::uint16_t address) {
    if (address >= 0x2000) return 0;
    return readAt(chr_, chrOffsets_[address >> 10], address & 0x3FF);
}

void Mapper_VRC7::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x2000) return;
    // Goes through the same offset as ppuRead, so a written byte shows in every window that holds
    // the same bank.
    writeAt(chr_, chrOffsets_[address >> 10], address & 0x3FF, value);
}

InterruptRequest Mapper_VRC7::step(int scanline, int cycle, PpuStepFlags) {
    return irq_.stepAt(scanline, cycle);
}

int Mapper_VRC7::nextEvent(int scanline, int cycle, PpuStepFlags) const {
    return irq_.nextEventAt(scanline, cycle);
}

void Mapper_VRC7::catchUp(int scanline, int cycle, PpuStepFlags, bool includingThisCycle) {
    irq_.catchUpTo(scanline, cycle, includingThisCycle);
}

}  // namespace kestrel
