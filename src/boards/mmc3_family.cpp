/*
 * Emulates four cartridge boards that share one set of eight bank registers, turning CPU writes
 * into byte offsets for the PRG and pattern windows. A write to $8000-$9FFF passes from cpuWrite
 * into BankRegisters, recomputeOffsets derives the offsets, and the refresh functions hand the
 * matching memory to the base class as pages. Those pages point into the board's own arrays, so
 * the offsets must be settled before a refresh, and an accepted state restore must be followed by
 * one. Three of the boards also own a ScanlineCounter, which is either stepped or skipped ahead
 * with nextEvent and catchUp, both relying on the last recorded frame position.
 */
#include "boards/mmc3_family.h"

#include <algorithm>

#include "boards/board_support.h"
#include "machine/wrapped_index.h"

namespace kestrel {

using boards::addOffset;
using boards::concatenate;

namespace mmc3 {

namespace {

constexpr std::int64_t prgBankSize = 8192;
constexpr std::int64_t chrBankSize = 1024;
constexpr std::size_t sramSize = 8192;
constexpr std::size_t chrRamSize = 8192;
constexpr std::int64_t chrRamLength = 8192;

// A bank value read as a signed byte, reduced into the n whole banks of the array.
std::int64_t reducedOffset(std::uint8_t value, std::size_t length, std::int64_t bankSize) {
    const std::int64_t n = static_cast<std::int64_t>(length) / bankSize;
    // An array shorter than one bank has no whole bank to choose, and the modulo below would
    // divide by zero.
    if (n == 0) return 0;
    // C++ gives a remainder the sign of its dividend, so n is added to bring negative banks back
    // into 0..n-1. With 48 banks, 0xFF is -1 and lands on bank 47, the last one, where an unsigned
    // reading would give 255 % 48 = 15.
    const std::int64_t bank = ((static_cast<std::int8_t>(value) % n) + n) % n;
    return bank * bankSize;
}

std::int64_t secondLastPrgOffset(std::size_t length) {
    const std::int64_t n = static_cast<std::int64_t>(length) / prgBankSize;
    // With one or two banks the answer is offset 0, which for two banks is also the true
    // second-last bank.
    return n > 2 ? (n - 2) * prgBankSize : 0;
}

std::int64_t lastPrgOffset(std::size_t length) {
    const std::int64_t n = static_cast<std::int64_t>(length) / prgBankSize;
    return n > 0 ? (n - 1) * prgBankSize : 0;
}

// Power-on layout of the reducing boards, in force until the first bank write.
std::array<std::int64_t, 4> powerOnPrgOffsets(std::size_t length) {
    // A 32 KB array gives {0, 8192, 16384, 24576}, a plain linear layout. With a single bank the
    // four windows fall back to offset 0.
    const std::int64_t second = static_cast<std::int64_t>(length) / prgBankSize >= 2 ? prgBankSize : 0;
    return {0, second, secondLastPrgOffset(length), lastPrgOffset(length)};
}

void computeReducedPrgOffsets(BankRegisters& b, std::size_t prgLength) {
    const auto r6 = reducedOffset(b.registers[6], prgLength, prgBankSize);
    const auto r7 = reducedOffset(b.registers[7], prgLength, prgBankSize);
    const auto secondLast = secondLastPrgOffset(prgLength);
    const auto last = lastPrgOffset(prgLength);
    // The mode bit swaps what $8000 and $C000 show: R6 sits in one and the second-last bank in the
    // other. $A000 keeps R7 and $E000 keeps the last bank in both modes.
    if (b.prgMode == 0) {
        b.prgOffsets = {r6, r7, secondLast, last};
    } else {
        b.prgOffsets = {secondLast, r7, r6, last};
    }
}

void computeReducedChrOffsets(BankRegisters& b, std::size_t chrLength) {
    const auto& r = b.registers;
    auto bank = [chrLength](std::uint8_t value) { return reducedOffset(value, chrLength, chrBankSize); };
    // R0 and R1 each cover 2 KB, so their lowest bit is replaced by the window's position in the
    // pair: a value of 5 maps banks 4 and 5.
    const std::array<std::int64_t, 4> pairs = {bank(r[0] & 0xFE), bank(r[0] | 1), bank(r[1] & 0xFE), bank(r[1] | 1)};
    const std::array<std::int64_t, 4> singles = {bank(r[2]), bank(r[3]), bank(r[4]), bank(r[5])};
    // chrMode decides which 4 KB half of pattern memory gets the two pairs; the four single banks
    // take the other half.
    const auto& low = b.chrMode == 0 ? pairs : singles;
    const auto& high = b.chrMode == 0 ? singles : pairs;
    for (std::size_t i = 0; i < 4; ++i) {
        b.chrOffsets[i] = low[i];
        b.chrOffsets[i + 4] = high[i];
    }
}

// After a restore: only eight registers exist, so a stored selector beyond them is
// folded in, and the counter's position is unknown until its next step.
void restoredRegisters(BankRegisters& banks) {
    banks.selected &= 7;
}

void restoredRegisters(BankRegisters& banks, ScanlineCounter& irq) {
    restoredRegisters(banks);
    // With -1 here, the next catch-up counts no clocks and just records where it is, and nextEvent
    // asks for a step one cycle ahead until a position is known.
    irq.lastPosition = -1;
}

}  // namespace

// Splits the $8000 byte: 0x46 gives prgMode 1, chrMode 0 and register 6. The offsets are left as
// they were, so the caller has to run recomputeOffsets even if no register value changed, because
// the mode bits move windows.
void BankRegisters::select(std::uint8_t value) {
    prgMode = (value >> 6) & 1;
    chrMode = (value >> 7) & 1;
    selected = value & 7;
}

void ScanlineCounter::write(std::uint16_t address, std::uint8_t value) {
    const bool odd = (address & 1) != 0;
    // Ranges are tested from the top down and address parity picks the register within each.
    // Addresses below $C000 change nothing here.
    if (address >= 0xE000) {
        irqEnable = odd;
        if (!odd) irqPending = false;  // the acknowledge
    } else if (address >= 0xC000) {
        if (odd) {
            counter = 0;  // the next clock reloads it
        } else {
            // The running count is not disturbed; the new value is used at the next reload.
            reload = value;
        }
    }
}

namespace {
constexpr bool isCountedLine(int scanline) {
    return scanline < 240 || scanline > 260;
}
}  // namespace

namespace {
constexpr int lineLength = 341;
constexpr int frameLength = 262 * lineLength;

// The clocks (cycle 260 of a counted line) at frame positions up to and including `position`.
int clocksUpTo(int position) {
    const int visible = position < 260 ? 0 : std::min(240, (position - 260) / lineLength + 1);
    return visible + (position >= 261 * lineLength + 260 ? 1 : 0);
}
}  // namespace

InterruptRequest ScanlineCounter::clock(PpuStepFlags flags) {
    // With both background and sprites off the counter stands still, and neither a reload nor a
    // request happens.
    if (!flags.showBackground && !flags.showSprites) return std::nullopt;
    if (counter == 0) {
        // A counter at 0 spends this clock on the reload. From 0 with a reload value of 3 it goes
        // 3, 2, 1, 0, so the request comes on the fourth clock.
        counter = reload;
    } else {
        --counter;
    }
    // The later chip revision: a counter left at 0 by a reload asks too, so a
    // reload value of 0 asks on every clock.
    if (counter != 0 || !irqEnable) return std::nullopt;
    irqPending = true;
    return Interrupt::irq;
}

// `clocks` clocks in one go: the counter runs down to 0, then from the reload value
// down again, every reload + 1 clocks.
void ScanlineCounter::clockTimes(int clocks, PpuStepFlags flags) {
    if (!flags.showBackground && !flags.showSprites) return;
    const int period = reload + 1;
    // From a counter already at 0, the first clock only reloads, so a full period is needed to be
    // at 0 again; a reload value of 0 makes that period one clock.
    const bool reachesZero = counter != 0 ? clocks >= counter : clocks >= period;
    if (clocks <= counter) {
        counter = static_cast<std::uint8_t>(counter - clocks);
    } else {
        // Clocks left after the first arrival at 0 are taken modulo the period. With counter 2,
        // reload 3 and 5 clocks the count runs 1, 0, 3, 2, 1: past is (5 - 2) % 4 = 3 and the
        // result is 4 - 3 = 1.
        const int past = (clocks - counter) % period;
        counter = static_cast<std::uint8_t>(past == 0 ? 0 : period - past);
    }
    // The pending flag is raised without returning a request, since a catch-up has no way to
    // deliver one. nextEvent therefore has to keep the asking clock out of the skipped range.
    if (reachesZero && irqEnable) irqPending = true;
}

void ScanlineCounter::clocksSinceLastStep(int scanline, int cycle, bool including, PpuStepFlags flags) {
    const int position = scanline * lineLength + cycle;
    // Without a valid position at both ends there is no distance to count, so the counter is left
    // alone.
    const bool known = lastPosition >= 0 && position >= 0 && position < frameLength;
    // Positions repeat after a frame, so a gap must be shorter than one frame: a gap of exactly
    // one frame looks like no gap.
    if (known && position != lastPosition) {
        const int upTo = clocksUpTo(position) - (including || cycle != 260 || !isCountedLine(scanline) ? 0 : 1);
        int clocks = upTo - clocksUpTo(lastPosition);
        // A smaller position means the frame wrapped, so a whole frame's 241 clocks are added to
        // make the difference right.
        if (position < lastPosition) clocks += clocksUpTo(frameLength - 1);
        if (clocks > 0) clockTimes(clocks, flags);
    }
    // Recorded even when nothing was counted, so that the next call has a starting point.
    lastPosition = position >= 0 && position < frameLength ? position : -1;
}

InterruptRequest ScanlineCounter::step(int scanline, int cycle, PpuStepFlags flags) {
    const int position = scanline * lineLength + cycle;
    // Recorded on steps that do not clock as well. Clocks skipped before this position are not
    // made up here, so catchUp has to run first or they are lost.
    lastPosition = position >= 0 && position < frameLength ? position : -1;
    if (cycle != 260 || !isCountedLine(scanline)) return std::nullopt;
    return clock(flags);
}

void ScanlineCounter::catchUp(int scanline, int cycle, PpuStepFlags flags, bool includingThisCycle) {
    clocksSinceLastStep(scanline, cycle, includingThisCycle, flags);
}

int ScanlineCounter::nextEvent(int scanline, int cycle, PpuStepFlags flags) const {
    if (!flags.showBackground && !flags.showSprites) return MapperProtocol::noEvent;
    // The position is unusable or unknown, so the answer is the very next cycle; stepping there
    // records a position.
    if (scanline < 0 || scanline > 261 || lastPosition < 0) return 1;
    // The clock that would ask for the interrupt must be a step of its own; the ones
    // before it are caught up. Answers stay well inside a frame.
    int clocks = 200;
    // A nonzero counter reaches 0 after that many clocks; a counter at 0 needs one more clock for
    // the reload. The answer depends on the counter, reload and enable, so a register write can
    // make an earlier one stale.
    if (irqEnable) clocks = std::min(clocks, counter != 0 ? int{counter} : 1 + reload);
    // The counted lines in frame order are 0-239 and 261: number them 0-240. The
    // first one at or after the next clock's line is number min(line, 240).
    const int first = cycle < 260 ? scanline : (scanline + 1) % 262;
    const int number = (std::min(first, 240) + clocks - 1) % 241;
    return cyclesUntil(scanline, cycle, number < 240 ? number : 261, 260);
}

}  // namespace mmc3

using namespace mmc3;

// ---------------------------------------------------------------------------------------------
// MMC3

Mapper_MMC3::Mapper_MMC3(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      chrRam_(chrRamSize, 0),
      sram_(sramSize, 0) {
    // Must be set before the first refresh, which uses it to choose between chrRam_ and chr_.
    isChrRamEnabled_ = chr_.empty();
    banks_.prgOffsets = powerOnPrgOffsets(prg_.size());
    refreshWindows();
    // Comes last so that a saved state replaces the power-on layout; if it is refused, that layout
    // stays in force.
    if (state) setMapperState(*state);
}

// A bank write: the pages follow the offsets that moved (most writes move one).
void Mapper_MMC3::recomputeOffsets() {
    const auto prgBefore = banks_.prgOffsets;
    const auto chrBefore = banks_.chrOffsets;
    computeReducedPrgOffsets(banks_, prg_.size());
    // CHR RAM is unbanked, so its windows ignore chrOffsets and the registers need no translation.
    if (!isChrRamEnabled_) computeReducedChrOffsets(banks_, chr_.size());
    if (banks_.prgOffsets != prgBefore) refreshPrgPages();
    if (banks_.chrOffsets != chrBefore) refreshPatternPages();
}

void Mapper_MMC3::refreshPatternPages() {
    for (std::size_t i = 0; i < chrWindows_.size(); ++i) {
        // The same pointer serves the PPU pages and the inline ppuRead. A null entry there sends
        // the read to ppuReadFolded.
        chrWindows_[i] = isChrRamEnabled_ ? boards::directWindow(chrRam_, static_cast<std::int64_t>(i) * 1024, 1024)
                                          : boards::directWindow(chr_, banks_.chrOffsets[i], 1024);
        setPatternPages(static_cast<std::uint16_t>(i * 1024), 1024, chrWindows_[i]);
    }
}

void Mapper_MMC3::refreshWindows() {
    refreshPrgPages();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

MapperState Mapper_MMC3::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_MMC3::setMapperState(const MapperState& state) {
    // A refused record still sets the mirroring (see visitState), and the nametable
    // pages must follow it.
    if (!board_fields::restore(*this, state)) {
        setNameTablePages(mirroringMode_);
        return;
    }
    restoredRegisters(banks_, irq_);
    // The offsets come from the record itself rather than being recomputed from the registers, so
    // the pages are rebuilt from them without comparing old and new.
    refreshWindows();
}

void Mapper_MMC3::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        wrappedWrite(sram_, address - 0x6000, value);
    } else if (address < 0xA000) {
        // Address parity tells the two registers apart across the whole 8 KB range: even selects,
        // odd writes the selected register.
        if (address & 1) {
            banks_.registers[banks_.selected] = value;
        } else {
            banks_.select(value);
        }
        recomputeOffsets();
    } else if (address < 0xC000) {
        // Odd addresses in $A000-$BFFF are ignored.
        if ((address & 1) == 0) {
            mirroringMode_ = (value & 1) ? MirroringMode::horizontal : MirroringMode::vertical;
            setNameTablePages(mirroringMode_);
        }
    } else {
        irq_.write(address, value);
    }
}

std::uint8_t Mapper_MMC3::ppuReadFolded(std::uint16_t address) {
    if (isChrRamEnabled_) return wrappedRead(chrRam_, address);
    // Address bits 10-12 pick the window and the low ten bits the byte within it; the sum is
    // wrapped because the bank may not lie directly in the array.
    return wrappedRead(chr_, addOffset(banks_.chrOffsets[(address >> 10) & 7], address & 0x3FF));
}

void Mapper_MMC3::ppuWrite(std::uint16_t address, std::uint8_t value) {
    // Without CHR RAM, pattern writes are dropped.
    if (isChrRamEnabled_) wrappedWrite(chrRam_, address, value);
}

// ---------------------------------------------------------------------------------------------
// TQROM

Mapper_TQROM::Mapper_TQROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      chrRam_(chrRamSize, 0),
      sram_(sramSize, 0) {
    const auto length = static_cast<std::int64_t>(prg_.size());
    // These two are fixed for the life of the board and reused by recomputeOffsets. A 128 KB array
    // gives 122880 here and 114688 below; arrays too short for the bank fall back to 0.
    last8KBPrgOffset_ = length >= 8192 ? length - 8192 : 0;
    last16KBPrgOffset_ = length >= 16384 ? length - 16384 : 0;
    banks_.prgOffsets = {0, length > 8192 ? 8192 : 0, last16KBPrgOffset_, last8KBPrgOffset_};
    refreshPrgPages();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

// Each window reads CHR ROM or CHR RAM as ppuRead chooses.
void Mapper_TQROM::refreshPatternPages() {
    const auto romSize = static_cast<std::int64_t>(chr_.size());
    for (std::size_t i = 0; i < 8; ++i) {
        // This ROM or RAM test must stay the same as in ppuRead and ppuWrite, or pages and direct
        // accesses would show different memory.
        const std::int64_t c = banks_.chrOffsets[i];
        setPatternPages(
            static_cast<std::uint16_t>(i * 1024), 1024,
            c < romSize ? boards::foldedWindow(chr_, c, 1024) : boards::directWindow(chrRam_, c % chrRamLength, 1024));
    }
}

// No reduction: offsets may reach past the arrays and are resolved at access time.
void Mapper_TQROM::recomputeOffsets() {
    const auto& r = banks_.registers;
    // Six bits give 64 banks, or 512 KB of reach, whatever the real array size.
    const std::int64_t r6 = (r[6] & 0x3F) * prgBankSize;
    const std::int64_t r7 = (r[7] & 0x3F) * prgBankSize;
    if (banks_.prgMode == 0) {
        banks_.prgOffsets = {r6, r7, last16KBPrgOffset_, last8KBPrgOffset_};
    } else {
        banks_.prgOffsets = {last16KBPrgOffset_, r7, r6, last8KBPrgOffset_};
    }
    auto kb = [&r](std::size_t i) { return static_cast<std::int64_t>(r[i]) * chrBankSize; };
    // The same pairing as on the reducing boards, done on byte offsets: 0x400 is the lowest bank
    // bit. R0 = 5 is 0x1400, giving 0x1000 for the first window and 0x1400 for the second.
    const std::array<std::int64_t, 4> pairs = {kb(0) & 0x3F800, kb(0) | 0x400, kb(1) & 0x3F800, kb(1) | 0x400};
    const std::array<std::int64_t, 4> singles = {kb(2), kb(3), kb(4), kb(5)};
    const auto& low = banks_.chrMode == 0 ? pairs : singles;
    const auto& high = banks_.chrMode == 0 ? singles : pairs;
    for (std::size_t i = 0; i < 4; ++i) {
        banks_.chrOffsets[i] = low[i];
        banks_.chrOffsets[i + 4] = high[i];
    }
    refreshPrgPages();
    refreshPatternPages();
}

MapperState Mapper_TQROM::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_TQROM::setMapperState(const MapperState& state) {
    if (board_fields::restore(*this, state)) {
        restoredRegisters(banks_, irq_);
        refreshPrgPages();
        refreshPatternPages();
    }
    setNameTablePages(mirroringMode_);
}

void Mapper_TQROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        wrappedWrite(sram_, address - 0x6000, value);
    } else if (address < 0xA000) {
        if (address & 1) {
            // Seven bits are kept, so the CHR offsets span 128 KB, shared between ROM and the RAM
            // beyond it.
            banks_.registers[banks_.selected] = value & 0x7F;
        } else {
            banks_.select(value);
        }
        recomputeOffsets();
    } else if (address < 0xC000) {
        if ((address & 1) == 0) {
            mirroringMode_ = (value & 1) ? MirroringMode::horizontal : MirroringMode::vertical;
            setNameTablePages(mirroringMode_);
        }
    } else {
        irq_.write(address, value);
    }
}

// Offsets inside CHR ROM read it; offsets past its end select CHR RAM.
std::uint8_t Mapper_TQROM::ppuRead(std::uint16_t address) {
    // Also keeps the window index below within 0-7.
    if (address >= 0x2000) return 0;
    const std::int64_t c = banks_.chrOffsets[address >> 10];
    if (c < static_cast<std::int64_t>(chr_.size())) return wrappedRead(chr_, addOffset(c, address & 0x3FF));
    // With 64 KB of ROM, bank 0x43 starts at 68608, past the end, and becomes RAM offset 68608 %
    // 8192 = 3072.
    return wrappedRead(chrRam_, (c % chrRamLength) + (address & 0x3FF));
}

void Mapper_TQROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x2000) return;
    const std::int64_t c = banks_.chrOffsets[address >> 10];
    // The window shows ROM, so the write is dropped.
    if (c < static_cast<std::int64_t>(chr_.size())) return;
    wrappedWrite(chrRam_, (c % chrRamLength) + (address & 0x3FF), value);
}

// ---------------------------------------------------------------------------------------------
// TxSROM

Mapper_TxSROM::Mapper_TxSROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0) {
    // A cartridge without CHR data gets a zeroed block in chr_, so the banking code works on one
    // array either way. It must happen before the refresh takes pointers into that array.
    if (chr_.empty()) chr_.assign(chrBlockSize, 0);
    banks_.prgOffsets = powerOnPrgOffsets(prg_.size());
    refreshPrgPages();
    refreshPpuPages();
    if (state) setMapperState(*state);
}

void Mapper_TxSROM::recomputeOffsets() {
    computeReducedPrgOffsets(banks_, prg_.size());
    computeReducedChrOffsets(banks_, chr_.size());
    refreshPrgPages();
    // Renewing the nametable pages here is what puts a page number just stored by cpuWrite into
    // effect.
    refreshPpuPages();
}

void Mapper_TxSROM::refreshPpuPages() {
    for (std::size_t i = 0; i < 8; ++i) {
        setPatternPages(static_cast<std::uint16_t>(i * 1024), 1024,
                        boards::foldedWindow(chr_, banks_.chrOffsets[i], 1024));
    }
    // The table number is shifted into address bits 10-11, where nametableIndex looks it up. A
    // table wired to page 1 points 1024 bytes into nametable_.
    for (unsigned table = 0; table < 4; ++table)
        setBoardNameTablePage(table, nametable_.data() + nametableIndex(static_cast<std::uint16_t>(table << 10)));
}

MapperState Mapper_TxSROM::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_TxSROM::setMapperState(const MapperState& state) {
    // Mirroring is not restored on this board, so a refusal leaves no page to renew.
    if (!board_fields::restore(*this, state)) return;
    restoredRegisters(banks_, irq_);
    refreshPrgPages();
    // A page is one of the two on-board kilobytes; any stored number keeps its lowest bit.
    for (auto& page : nameTables_) page &= 1;
    // Has to follow the masking above: page numbers are multiplied by 1024 to index a 2048-byte
    // array, so a larger one would point outside it.
    refreshPpuPages();
}

void Mapper_TxSROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        wrappedWrite(sram_, address - 0x6000, value);
    } else if (address < 0xA000) {
        if (address & 1) {
            // Bit 7 of a CHR bank value wires the nametable page of the windows it covers.
            const std::int64_t page = value >> 7;
            const std::uint8_t r = banks_.selected;
            // The nametables follow the registers that fill the lower four pattern windows: R0 and
            // R1 for two tables each in mode 0, R2-R5 for one each in mode 1. In mode 0, writing
            // 0x85 to R1 wires $2800 and $2C00 to page 1.
            if (banks_.chrMode == 0) {
                if (r == 0) nameTables_[0] = nameTables_[1] = page;
                if (r == 1) nameTables_[2] = nameTables_[3] = page;
            } else if (r >= 2 && r <= 5) {
                nameTables_[r - 2] = page;
            }
            // The whole byte is stored, wiring bit included. With 128 CHR banks the signed
            // reduction folds that bit away: 0x85 is -123, which becomes bank 5.
            banks_.registers[r] = value;
        } else {
            banks_.select(value);
        }
        recomputeOffsets();
    } else if (address >= 0xC000) {
        irq_.write(address, value);
    }
}

std::uint8_t Mapper_TxSROM::ppuRead(std::uint16_t address) {
    if (address < 0x2000) return wrappedRead(chr_, addOffset(banks_.chrOffsets[address >> 10], address & 0x3FF));
    // Address bits 10-11 choose the table and nameTables_ turns it into one of the two kilobytes.
    if (address < 0x3000) return nametable_[nametableIndex(address)];
    return 0;
}

void Mapper_TxSROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x2000) {
        // Goes through the same offset as ppuRead, so the byte reads back through whichever
        // windows show that bank.
        wrappedWrite(chr_, addOffset(banks_.chrOffsets[address >> 10], address & 0x3FF), value);
    } else if (address < 0x3000) {
        nametable_[nametableIndex(address)] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Namcot 118 / Tengen MIMIC-1

Mapper_Namcot118_TengenMimic1::Mapper_Namcot118_TengenMimic1(const CartridgeProtocol& cartridge,
                                                             const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(sramSize, 0) {
    // As on TxSROM, the array must have its final size before pages are taken from it.
    if (chr_.empty()) chr_.assign(chrBlockSize, 0);
    banks_.prgOffsets = powerOnPrgOffsets(prg_.size());
    refreshPrgPages();
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

void Mapper_Namcot118_TengenMimic1::recomputeOffsets() {
    computeReducedPrgOffsets(banks_, prg_.size());
    computeReducedChrOffsets(banks_, chr_.size());
    refreshPrgPages();
    refreshPatternPages();
}

void Mapper_Namcot118_TengenMimic1::refreshPatternPages() {
    for (std::size_t i = 0; i < 8; ++i) {
        setPatternPages(static_cast<std::uint16_t>(i * 1024), 1024,
                        boards::foldedWindow(chr_, banks_.chrOffsets[i], 1024));
    }
}

MapperState Mapper_Namcot118_TengenMimic1::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_Namcot118_TengenMimic1::setMapperState(const MapperState& state) {
    if (board_fields::restore(*this, state)) {
        // The overload without a counter: only the selector needs folding, so that it stays a
        // valid index into the eight registers.
        restoredRegisters(banks_);
        refreshPrgPages();
        refreshPatternPages();
    }
    // A refused record still sets the mirroring (see visitState).
    setNameTablePages(mirroringMode_);
}

void Mapper_Namcot118_TengenMimic1::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x6000) return;
    if (address < 0x8000) {
        wrappedWrite(sram_, address - 0x6000, value);
    } else if (address < 0xA000) {
        if (address & 1) {
            banks_.registers[banks_.selected] = value;
        } else {
            banks_.select(value);
        }
        // Writes from $A000 up have no branch here, so mirroring stays as the header or a restored
        // state set it.
        recomputeOffsets();
    }
}

std::uint8_t Mapper_Namcot118_TengenMimic1::ppuRead(std::uint16_t address) {
    // The mask folds addresses above $1FFF back onto the eight windows instead of indexing past
    // them.
    return wrappedRead(chr_, addOffset(banks_.chrOffsets[(address >> 10) & 7], address & 0x3FF));
}

void Mapper_Namcot118_TengenMimic1::ppuWrite(std::uint16_t address, std::uint8_t value) {
    wrappedWrite(chr_, addOffset(banks_.chrOffsets[(address >> 10) & 7], address & 0x3FF), value);
}

}  // namespace kestrel
