/*
 * Emulates cartridge boards whose bank registers are simple latches. A CPU write picks a bank, the
 * board turns the bank number into a byte offset, and the offset is used in two places: the page
 * windows set through setCpuPages, renewCpuPages and setPatternPages, and the cpuRead, ppuRead and
 * ppuWrite methods. Both must show the same bytes, so a change of offset has to be followed by a
 * refresh of its window. Constructors set up the power-on banks first and apply a saved state
 * last, and restoring a state rebuilds the windows from the restored fields. One board also counts
 * PPU steps to raise an interrupt.
 */
#include "boards/discrete_logic.h"

#include <algorithm>

#include "boards/board_support.h"
#include "machine/wrapped_index.h"

namespace kestrel {

using boards::addOffset;
using boards::bankOffset;
using boards::concatenate;
using boards::foldedWindow;

namespace {

constexpr std::int64_t kb8 = 8192;
constexpr std::int64_t kb16 = 16384;
constexpr std::int64_t kb32 = 32768;
constexpr std::int64_t kb64 = 65536;
constexpr std::size_t chrRamSize = 8192;

// The count is signed so that callers can subtract one from an empty list and get -1 instead of a
// huge unsigned number.
std::int64_t blockCount(const std::vector<Bytes>& blocks) {
    return static_cast<std::int64_t>(blocks.size());
}

// (count - 1) & mask, or 0 when there is nothing to count.
std::uint8_t lastIndexMask(std::int64_t count, std::uint8_t mask) {
    // The result is ANDed with latch values to keep them within the image. 4 banks with mask 0x0F
    // give 3, so a latch field of 6 selects bank 2; 32 banks with the same mask give 15, the most
    // the field can address.
    return count > 0 ? static_cast<std::uint8_t>((count - 1) & mask) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UNROM

Mapper_UNROM::Mapper_UNROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks(), 256)),
      chr_(cartridge.chrBlocks().empty() ? Bytes{} : cartridge.chrBlocks().front()) {
    // An image without PRG gets one zeroed block, so the windows and reads below have bytes to
    // work on.
    if (prg_.empty()) prg_.assign(prgBlockSize, 0);
    // Decided once from the image: the flag picks which of the two pattern buffers is read, and
    // writes are dropped when it is false.
    chrRamEnabled_ = chr_.empty();
    if (chrRamEnabled_) chrRam_.assign(chrRamSize, 0);
    const auto length = static_cast<std::int64_t>(prg_.size());
    prgBanks_ = length / kb16;
    // Start of the last 16 KB bank, which stays at $C000. An image of 131072 bytes has 8 banks,
    // and the offset is 114688.
    prgBankOffset2_ = prgBanks_ * kb16 - kb16;
    refreshPages();
    if (state) setMapperState(*state);
}

// Rebuilds all windows from the current offsets. The constructor and setMapperState use it; a bank
// write renews only the $8000 window, since nothing else moves.
void Mapper_UNROM::refreshPages() {
    setCpuPages(0x8000, kb16, boards::directWindow(prg_, prgBankOffset1_, kb16));
    setCpuPages(0xC000, kb16, boards::directWindow(prg_, prgBankOffset2_, kb16));
    setPatternPages(0x0000, 0x2000, boards::directWindow(chrRamEnabled_ ? chrRam_ : chr_, 0, 0x2000));
    setNameTablePages(mirroringMode_);
}

MapperState Mapper_UNROM::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_UNROM::setMapperState(const MapperState& state) {
    // The state holds the byte offset of the $8000 bank rather than its number, so nothing has to
    // be derived before the windows are rebuilt.
    board_fields::restore(*this, state);
    refreshPages();
}

std::uint8_t Mapper_UNROM::cpuRead(std::uint16_t address) {
    if (address >= 0xC000) return wrappedRead(prg_, prgBankOffset2_ + (address - 0xC000));
    // This offset can come from a saved state, so it is added with addOffset, which wraps instead
    // of overflowing. The $C000 offset is computed from the image size alone and uses a plain
    // addition.
    if (address >= 0x8000) return wrappedRead(prg_, addOffset(prgBankOffset1_, address & 0x3FFF));
    return 0;
}

void Mapper_UNROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x8000) return;
    // The whole byte is reduced modulo the bank count. With 8 banks, writing 0x0B gives bank 3 and
    // offset 49152. The test for zero banks avoids a division by zero.
    const std::int64_t bank = prgBanks_ > 0 ? value % prgBanks_ : value;
    prgBankOffset1_ = bank * kb16;
    setCpuPages(0x8000, kb16, boards::directWindow(prg_, prgBankOffset1_, kb16));
}

std::uint8_t Mapper_UNROM::ppuRead(std::uint16_t address) {
    return chrRamEnabled_ ? wrappedRead(chrRam_, address) : wrappedRead(chr_, address);
}

void Mapper_UNROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (chrRamEnabled_) wrappedWrite(chrRam_, address, value);
}

// ---------------------------------------------------------------------------------------------
// CNROM

Mapper_CNROM::Mapper_CNROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks(), 2)),
      chr_(concatenate(cartridge.chrBlocks(), 4)) {
    // The count comes from the buffer actually in use, so CHR RAM standing in for missing ROM is
    // counted as well: 8192 bytes make one bank, and then bank writes always give offset 0.
    numChrBanks_ = static_cast<std::int64_t>(chr_.bytes.size()) / kb8;
    // Start of the last 16 KB block, shown at $C000. With two blocks it is 16384; with one it is
    // 0, so both halves of the CPU window show the same block.
    prgBankOffset2_ = blockCount(cartridge.prgBlocks()) * kb16 - kb16;
    refreshPages();
    if (state) setMapperState(*state);
}

void Mapper_CNROM::refreshPages() {
    setCpuPages(0x8000, kb16, foldedWindow(prg_, prgBankOffset1_, kb16));
    setCpuPages(0xC000, kb16, foldedWindow(prg_, prgBankOffset2_, kb16));
    refreshPatternPages();
    setNameTablePages(mirroringMode_);
}

// Kept apart from refreshPages because a latch write moves only the pattern window.
void Mapper_CNROM::refreshPatternPages() {
    setPatternPages(0x0000, 0x2000, foldedWindow(chr_.bytes, chrBankOffset_, 0x2000));
}

MapperState Mapper_CNROM::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_CNROM::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    refreshPages();
}

std::uint8_t Mapper_CNROM::cpuRead(std::uint16_t address) {
    if (address >= 0xC000) return wrappedRead(prg_, prgBankOffset2_ + (address - 0xC000));
    if (address >= 0x8000) return wrappedRead(prg_, prgBankOffset1_ + (address & 0x3FFF));
    return 0;
}

void Mapper_CNROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x8000) return;
    // Two bits select the bank, then the modulo folds them into the image. With 2 banks, writing 7
    // gives 3, then bank 1 and offset 8192.
    chrBankOffset_ = numChrBanks_ > 0 ? ((value & 3) % numChrBanks_) * kb8 : 0;
    refreshPatternPages();
}

std::uint8_t Mapper_CNROM::ppuRead(std::uint16_t address) {
    // chrBankOffset_ is restored from saved states as a raw offset, hence the wrapping addition
    // here and in ppuWrite.
    return wrappedRead(chr_.bytes, addOffset(chrBankOffset_, address));
}

void Mapper_CNROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    chr_.write(addOffset(chrBankOffset_, address), value);
}

// ---------------------------------------------------------------------------------------------
// AxROM

Mapper_AxROM::Mapper_AxROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chrRam_(chrRamSize, 0) {
    const auto blocks = blockCount(cartridge.prgBlocks());
    // Two 16 KB blocks make one 32 KB bank, and the highest bank number serves as an AND mask of
    // at most four bits. 16 blocks give 8 banks and a mask of 7. With fewer than two blocks the
    // mask is 0, so writes keep selecting bank 0.
    max32KBPrgBankIndex_ = blocks >= 2 ? static_cast<std::uint8_t>((blocks / 2 - 1) & 0x0F) : 0;
    setPrgBank(0);
    // The CHR RAM is not banked, so its window is set here once and register writes leave it
    // alone.
    setPatternPages(0x0000, 0x2000, boards::directWindow(chrRam_, 0, 0x2000));
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

// Keeps the bank number, its offset and the CPU window in step. Change the bank through this
// method, since cpuRead uses only the offset and the saved state carries only the number.
void Mapper_AxROM::setPrgBank(std::int64_t bank) {
    prgBank_ = bank;
    prgOffset_ = bankOffset(bank, kb32);
    renewCpuPages(0x8000, kb32, foldedWindow(prg_, prgOffset_, kb32));
}

MapperState Mapper_AxROM::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_AxROM::setMapperState(const MapperState& state) {
    // Only the bank number is saved, so the offset is derived again when restore reports true. The
    // name tables are set either way, because mirroring is part of this board's latch.
    if (board_fields::restore(*this, state)) setPrgBank(prgBank_);
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_AxROM::cpuRead(std::uint16_t address) {
    if (address < 0x8000) return 0;
    return wrappedRead(prg_, addOffset(prgOffset_, address & 0x7FFF));
}

void Mapper_AxROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x8000) return;
    // One write sets both the bank and the screen. With a mask of 7, 0x1A selects bank 2 at offset
    // 65536, and its bit 4 selects single1.
    setPrgBank(value & max32KBPrgBankIndex_);
    mirroringMode_ = (value & 0x10) ? MirroringMode::single1 : MirroringMode::single0;
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_AxROM::ppuRead(std::uint16_t address) {
    return wrappedRead(chrRam_, address);
}

void Mapper_AxROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    wrappedWrite(chrRam_, address, value);
}

// ---------------------------------------------------------------------------------------------
// Color Dreams and GxROM

LatchedPrgChrBoard::LatchedPrgChrBoard(const CartridgeProtocol& cartridge, std::uint8_t max8KBChrBankIndex)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      sram_(8192, 0),
      max8KBChrBankIndex_(max8KBChrBankIndex) {
    const auto blocks = blockCount(cartridge.prgBlocks());
    // The highest 32 KB bank number, capped at 3. 8 blocks give (7 >> 1) & 3 = 3. An odd last
    // block still counts as a bank: 3 blocks give 1.
    max32KBPrgBankIndex_ = blocks > 0 ? static_cast<std::uint8_t>(((blocks - 1) >> 1) & 3) : 0;
    setCpuPages(0x6000, 0x2000, boards::directWindow(sram_, 0, 0x2000));
    setNameTablePages(mirroringMode_);
    // Power-on shows the last 32 KB bank.
    setBanks(max32KBPrgBankIndex_, 0);
}

// The single place where both bank numbers, their offsets and both windows change together.
// Subclasses decode their latch and pass masked numbers; setMapperState passes the restored ones
// as they are.
void LatchedPrgChrBoard::setBanks(std::int64_t prgBank, std::int64_t chrBank) {
    prgBank_ = prgBank;
    chrBank_ = chrBank;
    prgOffset_ = bankOffset(prgBank, kb32);
    chrOffset_ = bankOffset(chrBank, kb8);
    renewCpuPages(0x8000, kb32, foldedWindow(prg_, prgOffset_, kb32));
    setPatternPages(0x0000, 0x2000, foldedWindow(chr_.bytes, chrOffset_, 0x2000));
}

MapperState LatchedPrgChrBoard::mapperState() const {
    return board_fields::capture(*this);
}

void LatchedPrgChrBoard::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    setBanks(prgBank_, chrBank_);
}

std::uint8_t LatchedPrgChrBoard::cpuRead(std::uint16_t address) {
    if (address >= 0x8000) return wrappedRead(prg_, addOffset(prgOffset_, address & 0x7FFF));
    if (address >= 0x6000) return wrappedRead(sram_, address - 0x6000);
    return 0;
}

// Expects an address in $6000-$7FFF, which both subclasses check before calling; a lower one would
// give a negative index.
void LatchedPrgChrBoard::writeSram(std::uint16_t address, std::uint8_t value) {
    wrappedWrite(sram_, address - 0x6000, value);
}

std::uint8_t LatchedPrgChrBoard::ppuRead(std::uint16_t address) {
    return wrappedRead(chr_.bytes, addOffset(chrOffset_, address));
}

void LatchedPrgChrBoard::ppuWrite(std::uint16_t address, std::uint8_t value) {
    chr_.write(addOffset(chrOffset_, address), value);
}

Mapper_ColorDreams::Mapper_ColorDreams(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : LatchedPrgChrBoard(cartridge, lastIndexMask(blockCount(cartridge.chrBlocks()), 0x0F)) {
    // The state is applied here, after the base constructor has put the board in its power-on
    // banks.
    if (state) setMapperState(*state);
}

void Mapper_ColorDreams::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x8000) {
        // The shift binds tighter than the masks, so the CHR field is taken from the high bits and
        // then limited to the image. With 4 PRG and 16 CHR banks, 0x52 selects PRG bank 2 and CHR
        // bank 5.
        setBanks(value & max32KBPrgBankIndex_, (value >> 4) & 0x0F & max8KBChrBankIndex_);
    } else if (address >= 0x6000) {
        writeSram(address, value);
    }
}

Mapper_GxROM::Mapper_GxROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : LatchedPrgChrBoard(cartridge, lastIndexMask(blockCount(cartridge.chrBlocks()), 3)) {
    if (state) setMapperState(*state);
}

void Mapper_GxROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x8000) {
        // The same scheme with the fields exchanged. With 4 banks of each kind, 0x21 selects PRG
        // bank 2 and CHR bank 1.
        setBanks((value >> 4) & 0x0F & max32KBPrgBankIndex_, value & max8KBChrBankIndex_);
    } else if (address >= 0x6000) {
        writeSram(address, value);
    }
}

// ---------------------------------------------------------------------------------------------
// NTDEC 2722

namespace {
// 4096 CPU cycles.
constexpr std::int64_t ntdecInterruptPeriod = 0x3000;
}  // namespace

Mapper_NTDEC2722::Mapper_NTDEC2722(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())) {
    // Only $C000-$DFFF switches: the rest is fixed, $6000 showing the 8 KB at $C000 of the image.
    setCpuPages(0x6000, kb8, foldedWindow(prg_, 0xC000, kb8));
    // For the fixed windows the CPU address is also the offset in the image, so $8000, $A000 and
    // $E000 show 8 KB banks 4, 5 and 7. They are set once, as no register moves them.
    setCpuPages(0x8000, kb8, foldedWindow(prg_, 0x8000, kb8));
    setCpuPages(0xA000, kb8, foldedWindow(prg_, 0xA000, kb8));
    setCpuPages(0xE000, kb8, foldedWindow(prg_, 0xE000, kb8));
    setPrgBank(0);
    refreshPpuPages();
    if (state) setMapperState(*state);
}

// A state brings its own pattern memory, which may be of another size.
void Mapper_NTDEC2722::refreshPpuPages() {
    setPatternPages(0x0000, 0x2000, foldedWindow(chr_.bytes, 0, 0x2000));
    setNameTablePages(mirroringMode_);
}

// The bank is not masked, so a written byte of up to 255 can give an offset past the end of the
// image. Both the window and cpuRead therefore go through the folding and wrapping helpers.
void Mapper_NTDEC2722::setPrgBank(std::int64_t bank) {
    prgBank_ = bank;
    prgOffset_ = bankOffset(bank, kb8);
    renewCpuPages(0xC000, kb8, foldedWindow(prg_, prgOffset_, kb8));
}

MapperState Mapper_NTDEC2722::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_NTDEC2722::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    // The state has the bank number but not prgOffset_, so the offset and the $C000 window are
    // derived again here.
    setPrgBank(prgBank_);
    refreshPpuPages();
    // Drops the step bookkeeping of the run before the restore, so that the next catchUp does not
    // add steps from it to the restored count.
    counted_ = {};
}

std::uint8_t Mapper_NTDEC2722::cpuRead(std::uint16_t address) {
    if (address >= 0xE000) return wrappedRead(prg_, address);
    // Must be tested after $E000 and before $8000: only this 8 KB range uses the switchable
    // offset, while its neighbours index the image by address.
    if (address >= 0xC000) return wrappedRead(prg_, addOffset(prgOffset_, address - 0xC000));
    if (address >= 0x8000) return wrappedRead(prg_, address);
    if (address >= 0x6000) return wrappedRead(prg_, 0xC000 + (address - 0x6000));
    return 0;
}

void Mapper_NTDEC2722::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0xE000) {
        setPrgBank(value);
    } else if (address >= 0xC000) {
        // not decoded
    } else if (address >= 0xA000) {
        // Starts the counter, or restarts it from zero if it is already running. An interrupt line
        // already raised stays raised.
        cycles_ = 0;
    } else if (address >= 0x8000) {
        // A negative count means stopped: step and catchUp then leave it alone and nextEvent
        // reports no event. This is also the write that acknowledges a pending interrupt.
        cycles_ = -1;
        irqLine_ = false;
    }
}

std::uint8_t Mapper_NTDEC2722::ppuRead(std::uint16_t address) {
    return wrappedRead(chr_.bytes, address);
}

void Mapper_NTDEC2722::ppuWrite(std::uint16_t address, std::uint8_t value) {
    chr_.write(address, value);
}

// Advances the counter by one PPU cycle and asks for an interrupt when a period is complete. A
// count of 12287 becomes 12288, which is 0x3000, so it returns to 0 and the line goes up.
InterruptRequest Mapper_NTDEC2722::step(int scanline, int cycle, PpuStepFlags) {
    // Recorded even while the counter is stopped, so that the position is right once a write
    // starts it again.
    counted_.stepped(scanline, cycle);
    if (cycles_ < 0) return std::nullopt;
    // A counter restored near the top of the range wraps instead of overflowing.
    cycles_ = addOffset(cycles_, 1);
    if (cycles_ % ntdecInterruptPeriod != 0) return std::nullopt;
    cycles_ = 0;
    irqLine_ = true;
    return Interrupt::irq;
}

// Tells how many steps may pass up to and including the one that needs a real call to step. From 0
// the interrupt is 12288 steps away, from 12287 it is the next step. The answer is also limited to
// the start of the next frame, which keeps each stretch of left-out steps within one frame.
int Mapper_NTDEC2722::nextEvent(int scanline, int cycle, PpuStepFlags) const {
    if (cycles_ < 0) return noEvent;
    // A count restored beyond the period is stepped until it comes round.
    if (cycles_ >= ntdecInterruptPeriod) return 1;
    // The checks above leave a count from 0 to 12287, so the difference lies between 1 and 12288
    // and fits an int.
    return std::min(static_cast<int>(ntdecInterruptPeriod - cycles_),
                    boards::LeftOutSteps::untilNextFrame(scanline, cycle));
}

// Before the event every step only counts.
void Mapper_NTDEC2722::catchUp(int scanline, int cycle, PpuStepFlags, bool includingThisCycle) {
    // Taken before the test for a stopped counter: the steps have to be consumed either way, or
    // they would be added later to a counter that was not running when they passed.
    const int steps = counted_.take(scanline, cycle, includingThisCycle);
    // There is no check for a completed period here, so this relies on the caller not skipping
    // past the step announced by nextEvent.
    if (cycles_ >= 0) cycles_ += steps;
}

// ---------------------------------------------------------------------------------------------
// Mapper 78

Mapper_78::Mapper_78(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())) {
    // The header decides which pair of modes the latch bit chooses from. The pair is fixed at
    // construction and is not part of the saved state.
    const bool singleScreen = mirroringMode_ == MirroringMode::single0 || mirroringMode_ == MirroringMode::single1;
    availableMirroringModes_ = singleScreen ? std::array{MirroringMode::single0, MirroringMode::single1}
                                            : std::array{MirroringMode::horizontal, MirroringMode::vertical};
    const auto blocks = blockCount(cartridge.prgBlocks());
    // Start of the last 16 KB block, fixed at $C000: 8 blocks give 114688. Without blocks it is
    // held at 0 instead of going negative.
    max16KBPrgBankOffset_ = std::max<std::int64_t>(0, blocks * kb16 - kb16);
    max16KBPrgBankIndexU8_ = lastIndexMask(blocks, 7);
    max8KBChrBankIndexU8_ = lastIndexMask(blockCount(cartridge.chrBlocks()), 0x0F);
    setCpuPages(0xC000, kb16, foldedWindow(prg_, max16KBPrgBankOffset_, kb16));
    setBanks(0, 0);
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

// The CHR bank comes first here, unlike in LatchedPrgChrBoard::setBanks. Both arguments have the
// same type, so swapping them would compile without complaint.
void Mapper_78::setBanks(std::int64_t chrBank, std::int64_t prgBank) {
    chrBank_ = chrBank;
    prgBank_ = prgBank;
    chrOffset_ = bankOffset(chrBank, kb8);
    prgOffset_ = bankOffset(prgBank, kb16);
    renewCpuPages(0x8000, kb16, foldedWindow(prg_, prgOffset_, kb16));
    setPatternPages(0x0000, 0x2000, foldedWindow(chr_.bytes, chrOffset_, 0x2000));
}

MapperState Mapper_78::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_78::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    setBanks(chrBank_, prgBank_);
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_78::cpuRead(std::uint16_t address) {
    if (address >= 0xC000) return wrappedRead(prg_, max16KBPrgBankOffset_ + (address - 0xC000));
    if (address >= 0x8000) return wrappedRead(prg_, addOffset(prgOffset_, address & 0x3FFF));
    return 0;
}

void Mapper_78::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address < 0x8000) return;
    // One byte carries three fields. With 8 PRG and 16 CHR banks, 0x5B selects CHR bank 5 and PRG
    // bank 3, and its bit 3 picks the second mode: single1 or vertical, depending on the header.
    setBanks((value >> 4) & 0x0F & max8KBChrBankIndexU8_, value & max16KBPrgBankIndexU8_);
    mirroringMode_ = availableMirroringModes_[(value >> 3) & 1];
    setNameTablePages(mirroringMode_);
}

std::uint8_t Mapper_78::ppuRead(std::uint16_t address) {
    return wrappedRead(chr_.bytes, addOffset(chrOffset_, address));
}

void Mapper_78::ppuWrite(std::uint16_t address, std::uint8_t value) {
    chr_.write(addOffset(chrOffset_, address), value);
}

// ---------------------------------------------------------------------------------------------
// Mapper 87

Mapper_87::Mapper_87(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks())),
      chr_(concatenate(cartridge.chrBlocks())),
      max8KBChrBankIndex_(lastIndexMask(blockCount(cartridge.chrBlocks()), 3)) {
    // The PRG is fixed, so its two halves are set once and neither register writes nor restored
    // states touch them.
    setCpuPages(0x8000, kb16, foldedWindow(prg_, 0, kb16));
    setCpuPages(0xC000, kb16, foldedWindow(prg_, kb16, kb16));
    setChrBank(0);
    setNameTablePages(mirroringMode_);
    if (state) setMapperState(*state);
}

void Mapper_87::setChrBank(std::int64_t bank) {
    chrBank_ = bank;
    chrOffset_ = bankOffset(bank, kb8);
    setPatternPages(0x0000, 0x2000, foldedWindow(chr_.bytes, chrOffset_, 0x2000));
}

MapperState Mapper_87::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_87::setMapperState(const MapperState& state) {
    // Only the CHR window depends on the restored fields, so PRG and name tables keep what the
    // constructor set.
    if (board_fields::restore(*this, state)) setChrBank(chrBank_);
}

std::uint8_t Mapper_87::cpuRead(std::uint16_t address) {
    if (address < 0x8000) return 0;
    return wrappedRead(prg_, address & 0x7FFF);
}

void Mapper_87::cpuWrite(std::uint16_t address, std::uint8_t value) {
    // The register lies below the PRG area; writes at $8000 and above are ignored, unlike on the
    // other boards here. With 4 CHR banks, writing 1 selects bank 2 and writing 2 selects bank 1.
    if (address < 0x6000 || address >= 0x8000) return;
    // The board wires the two data bits crossed; only the low bit of the result is masked.
    setChrBank(((value & 1) << 1) | ((value >> 1) & 1 & max8KBChrBankIndex_));
}

std::uint8_t Mapper_87::ppuRead(std::uint16_t address) {
    return wrappedRead(chr_.bytes, addOffset(chrOffset_, address));
}

void Mapper_87::ppuWrite(std::uint16_t address, std::uint8_t value) {
    chr_.write(addOffset(chrOffset_, address), value);
}

// ---------------------------------------------------------------------------------------------
// Camerica Quattro

Mapper_CamericaQuattro::Mapper_CamericaQuattro(const CartridgeProtocol& cartridge,
                                               const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode),
      prg_(concatenate(cartridge.prgBlocks(), 16)),
      chrRam_(chrRamSize, 0) {
    while (prg_.size() < static_cast<std::size_t>(kb64)) prg_.resize(prg_.size() + prgBlockSize, 0);
    // Counted from the cartridge rather than the padded buffer, so the padding above does not
    // affect the choice of power-on block.
    const auto blocks = blockCount(cartridge.prgBlocks());
    // Power-on selects the last complete 64 KB block: 16 blocks of 16 KB give 196608, the fourth.
    // Fewer than four blocks start at 0.
    prg64KBBlockOffset_ = blocks < 4 ? 0 : (blocks / 4) * kb64 - kb64;
    setPatternPages(0x0000, 0x2000, boards::directWindow(chrRam_, 0, 0x2000));
    setNameTablePages(mirroringMode_);
    refreshPrgPages();
    if (state) setMapperState(*state);
}

// $C000 adds the whole address to the block: the last 16 KB page of the current 64 KB block.
void Mapper_CamericaQuattro::refreshPrgPages() {
    renewCpuPages(0x8000, kb16, foldedWindow(prg_, addOffset(prg64KBBlockOffset_, prg16KBPageOffset_), kb16));
    renewCpuPages(0xC000, kb16, foldedWindow(prg_, addOffset(prg64KBBlockOffset_, 0xC000), kb16));
}

MapperState Mapper_CamericaQuattro::mapperState() const {
    return board_fields::capture(*this);
}

void Mapper_CamericaQuattro::setMapperState(const MapperState& state) {
    // Both offsets are saved as byte values, so they are used directly, and the wrapping additions
    // in refreshPrgPages and cpuRead cope with whatever values come back.
    board_fields::restore(*this, state);
    refreshPrgPages();
}

std::uint8_t Mapper_CamericaQuattro::cpuRead(std::uint16_t address) {
    // $C000 adds the whole address: the last 16 KB page of the current 64 KB block.
    if (address >= 0xC000) return wrappedRead(prg_, addOffset(prg64KBBlockOffset_, address));
    if (address >= 0x8000) {
        // Block, page and address are added in two wrapping steps, because both offsets may come
        // from a saved state.
        return wrappedRead(prg_, addOffset(addOffset(prg64KBBlockOffset_, prg16KBPageOffset_), address & 0x3FFF));
    }
    return 0;
}

void Mapper_CamericaQuattro::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0xC000) {
        // Selects the page inside the current block for $8000 only; writing 2 gives 32768. The
        // $C000 window does not depend on it.
        prg16KBPageOffset_ = (value & 3) * kb16;
    } else if (address >= 0x8000) {
        // Bits 3 and 4 select the outer block: 0x10 gives block 2 at 131072. The inner page is
        // kept, and both windows move because both build on the block offset.
        prg64KBBlockOffset_ = ((value >> 3) & 3) * kb64;
    }
    refreshPrgPages();
}

std::uint8_t Mapper_CamericaQuattro::ppuRead(std::uint16_t address) {
    return wrappedRead(chrRam_, address);
}

void Mapper_CamericaQuattro::ppuWrite(std::uint16_t address, std::uint8_t value) {
    wrappedWrite(chrRam_, address, value);
}

}  // namespace kestrel
