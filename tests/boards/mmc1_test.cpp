/*
 * Drives an MMC1 board through its CPU and PPU ports and checks it from two sides: the memory that
 * shows up in the address windows, and the raw fields of a saved state. A typical test builds a
 * fresh board on a synthetic cartridge, sends five-bit values one bit per write, then compares
 * windows or registers. Steps have to separate those writes, because the board drops a write that
 * comes fewer than three steps after the last accepted one. Control goes first where a test needs
 * a certain mode, since it decides how later bank writes are read. The closing tests save, restore
 * and damage the state itself.
 */
#include "boards/mmc1.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "board_expectations.h"
#include "machine/mapper_factory.h"
#include "synthetic_cartridge.h"

namespace kestrel {
namespace {

using testing::chrWindowIs;
using testing::prgWindowIs;
using testing::sameView;
using testing::SyntheticCartridge;
using Variant = Mapper_MMC1::Variant;

constexpr std::size_t kb = 1024;

// Indices of the registers in the saved uint8s.
enum Register : std::size_t {
    // The saved bytes begin with 32 KB of PRG RAM and 8 KB of CHR RAM, so the registers start at
    // 32768 + 8192 = 40960. The order below must match the board's save order, as every later
    // index follows from this one.
    shiftRegister = 40960,
    control,
    prgMode,
    prgRamBank,
    prgBank0,
    prgBank1,
    chrBank0,
    chrBank1,
    ppuCycles,
};

// Takes a whole state snapshot for one byte. The checked at() makes a state that is too short
// throw instead of reading past its end.
std::uint8_t reg(const Mapper_MMC1& board, Register r) {
    return board.mapperState().uint8s.at(r);
}

// Each call counts as one PPU cycle for the write spacing. The position stays at 0,0 because these
// tests depend on the number of calls, and MMC1 is expected to request no interrupt on any of
// them.
void steps(Mapper_MMC1& board, int count) {
    for (int i = 0; i < count; ++i) EXPECT_EQ(board.step(0, 0, {}), std::nullopt);
}

// Five spaced serial writes, first bit first.
void serialWrite(Mapper_MMC1& board, std::uint16_t address, std::uint8_t value) {
    // Five writes carry bits 0 to 4, so 0x0C goes out as 0, 0, 1, 1, 0 and higher bits of the
    // value are lost. The three steps come before each write, so the first bit is accepted even
    // right after power-on or an earlier write. All five go to one address, which picks the
    // register.
    for (int bit = 0; bit < 5; ++bit) {
        steps(board, 3);
        board.cpuWrite(address, (value >> bit) & 1);
    }
}

struct Board {
    // Declared before the board because members are built in this order and the board's
    // constructor takes the cartridge.
    SyntheticCartridge cartridge;
    Mapper_MMC1 mmc1;
    Board(std::size_t prgBlocks, std::size_t chrBlocks, MirroringMode mirroring = MirroringMode::horizontal)
        : cartridge(MapperIdentifier::MMC1, prgBlocks, chrBlocks, mirroring), mmc1(cartridge, std::nullopt) {}
};

TEST(MMC1, VariantFollowsTheImageSizes) {
    struct Case {
        std::size_t prgBlocks, chrBlocks;
        Variant variant;
    };
    // PRG blocks are 16 KB, so 16 against 17 tests the 256 KB limit. Without CHR ROM that limit
    // separates snrom from sxrom. With CHR ROM, szrom needs both more than 16 PRG blocks and more
    // than one CHR block: 32/1 and 16/16 each meet one condition and stay standard.
    const Case cases[] = {
        {8, 0, Variant::snrom},      {16, 0, Variant::snrom},   {17, 0, Variant::sxrom},
        {32, 0, Variant::sxrom},     {8, 1, Variant::standard}, {32, 1, Variant::standard},
        {16, 16, Variant::standard}, {17, 2, Variant::szrom},   {32, 4, Variant::szrom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prgBlocks << "/" << c.chrBlocks);
        Board b(c.prgBlocks, c.chrBlocks);
        EXPECT_EQ(b.mmc1.variant(), c.variant);
    }
}

TEST(MMC1, FactoryBuildsItForMapper1) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC1, 8, 2, MirroringMode::vertical);
    auto board = makeMapper(cartridge);
    // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so a class
    // derived from Mapper_MMC1 would fail here.
    const MapperProtocol& ref = *board;
    EXPECT_EQ(typeid(ref), typeid(Mapper_MMC1));
    EXPECT_TRUE(board->hasStep());
    EXPECT_FALSE(board->hasExtendedNametableMapping());
    EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
}

TEST(MMC1, PowerOnShowsFirstAndLastBankOfTheFirst256K) {
    struct Case {
        std::size_t prgBlocks;
        std::size_t lastBank;
    };
    // 32 blocks still give bank 15, the end of the first 256 KB, and a single block shows bank 0
    // in both windows.
    for (const Case& c : {Case{8, 7}, Case{16, 15}, Case{32, 15}, Case{2, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.prgBlocks);
        Board b(c.prgBlocks, 0);
        EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 0));
        EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, c.lastBank * 16 * kb));
        // Control reads 0, which would mean one 32 KB window, yet the windows show the first and
        // last banks. The power-on layout is therefore not derived from control, and the first
        // control write replaces it.
        EXPECT_EQ(reg(b.mmc1, control), 0);
        EXPECT_EQ(reg(b.mmc1, shiftRegister), 0x10);
        EXPECT_EQ(reg(b.mmc1, prgBank1), c.lastBank);
    }
}

TEST(MMC1, FiveWritesCommitTheControlRegister) {
    Board b(8, 2);
    // First bit first, this is 00110 = 6: mirroring 2 (vertical), PRG mode 1 (32 KB) and CHR mode
    // 0 (8 KB, the false flag in bools[1]).
    const std::uint8_t bits[] = {0, 1, 1, 0, 0};
    for (std::uint8_t bit : bits) {
        steps(b.mmc1, 3);
        b.mmc1.cpuWrite(0x8000, bit);
    }
    EXPECT_EQ(reg(b.mmc1, control), 0x06);
    EXPECT_EQ(reg(b.mmc1, prgMode), 1);
    EXPECT_EQ(reg(b.mmc1, shiftRegister), 0x10);
    EXPECT_EQ(b.mmc1.mirroringMode(), MirroringMode::vertical);
    EXPECT_FALSE(b.mmc1.mapperState().bools[1]);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 32 * kb, 0));
}

TEST(MMC1, ControlSelectsMirroring) {
    const MirroringMode expected[] = {MirroringMode::single0, MirroringMode::single1, MirroringMode::vertical,
                                      MirroringMode::horizontal};
    Board b(8, 2);
    for (std::uint8_t value = 0; value < 4; ++value) {
        // $9FFF is the last address of the control range, so this also checks that the whole range
        // decodes to control. 0x0C holds PRG mode 3 while the low two bits vary.
        serialWrite(b.mmc1, 0x9FFF, 0x0C | value);
        EXPECT_EQ(b.mmc1.mirroringMode(), expected[value]) << int(value);
    }
}

TEST(MMC1, SerialPortShiftsFirstBitIntoBit0) {
    Board b(8, 2);
    const std::uint8_t written[] = {1, 0, 1, 1};
    // Each write shifts right and puts the new bit in bit 4: 0x10 becomes 0x18, 0x0C, 0x16, 0x1B.
    // The 1 from the empty value 0x10 is a marker; it reaches bit 0 after four writes, which tells
    // the board that the next one completes the value.
    const std::uint8_t expectedShift[] = {0x18, 0x0C, 0x16, 0x1B};
    for (int i = 0; i < 4; ++i) {
        steps(b.mmc1, 3);
        // 0x7E sets bits 1 to 6 and leaves bit 7 clear, since bit 7 would reset the register.
        b.mmc1.cpuWrite(0xE000, written[i] | 0x7E);  // only bit 0 is data
        EXPECT_EQ(reg(b.mmc1, shiftRegister), expectedShift[i]) << i;
    }
}

TEST(MMC1, ResetBitEmptiesTheShiftRegisterAndFixesTheLastBank) {
    Board b(8, 2);
    serialWrite(b.mmc1, 0x8000, 0x12);  // 4 KB CHR, PRG mode 0, vertical... then reset mid-sequence
    steps(b.mmc1, 3);
    b.mmc1.cpuWrite(0x8000, 1);
    steps(b.mmc1, 3);
    b.mmc1.cpuWrite(0x8000, 1);
    steps(b.mmc1, 3);
    // The reset goes to $A000 although the sequence began at $8000: bit 7 acts whatever register
    // is addressed. Control gets 0x0C ORed in, so 0x12 becomes 0x1E, with mirroring and CHR mode
    // kept and PRG mode forced to 3.
    b.mmc1.cpuWrite(0xA000, 0x80);
    EXPECT_EQ(reg(b.mmc1, shiftRegister), 0x10);
    EXPECT_EQ(reg(b.mmc1, control), 0x1E);
    EXPECT_EQ(reg(b.mmc1, prgMode), 3);
    EXPECT_EQ(b.mmc1.mirroringMode(), MirroringMode::vertical);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 7 * 16 * kb));
    // A full sequence afterwards starts from an empty register.
    serialWrite(b.mmc1, 0xE000, 0x03);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 3 * 16 * kb));
}

TEST(MMC1, WritesCloserThanThreePpuCyclesAreDropped) {
    struct Case {
        int stepsBetween;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true}, Case{300, true}}) {
        SCOPED_TRACE(c.stepsBetween);
        Board b(8, 2);
        steps(b.mmc1, 3);
        b.mmc1.cpuWrite(0x8000, 1);
        EXPECT_EQ(reg(b.mmc1, shiftRegister), 0x18);
        steps(b.mmc1, c.stepsBetween);
        b.mmc1.cpuWrite(0x8000, 1);
        EXPECT_EQ(reg(b.mmc1, shiftRegister), c.accepted ? 0x1C : 0x18);
        // An accepted write sets the counter back to 0, while a dropped one leaves it at the
        // number of steps made.
        EXPECT_EQ(reg(b.mmc1, ppuCycles), c.accepted ? 0 : c.stepsBetween);
    }
    // Even at power-on: the counter starts at 0.
    Board b(8, 2);
    b.mmc1.cpuWrite(0x8000, 0x80);
    // An accepted reset would have left 0x0C here, so 0 shows that the write was dropped.
    EXPECT_EQ(reg(b.mmc1, control), 0);
}

TEST(MMC1, DroppedWriteDoesNotRestartTheCount) {
    Board b(8, 2);
    steps(b.mmc1, 3);
    b.mmc1.cpuWrite(0x8000, 1);
    steps(b.mmc1, 2);
    b.mmc1.cpuWrite(0x8000, 0);  // dropped
    steps(b.mmc1, 1);
    b.mmc1.cpuWrite(0x8000, 1);  // three cycles after the accepted one
    EXPECT_EQ(reg(b.mmc1, shiftRegister), 0x1C);
}

TEST(MMC1, CycleCounterSaturatesAt255) {
    Board b(8, 2);
    // A byte that wrapped would read 400 - 256 = 144. Saturating matters because a wrap to 0, 1 or
    // 2 would make a long pause look too short and lose a write.
    steps(b.mmc1, 400);
    EXPECT_EQ(reg(b.mmc1, ppuCycles), 255);
}

TEST(MMC1, PrgBankRegisterByMode) {
    struct Case {
        std::size_t prgBlocks;
        std::uint8_t control;
        std::uint8_t value;
        std::size_t bank8000;
        std::size_t bankC000;
    };
    // Modes 0 and 1 drop bit 0 and map a pair (5 gives 4 and 5), mode 2 fixes bank 0 at $8000, and
    // mode 3 fixes the last bank at $C000. Values are masked to the image size: with 8 blocks,
    // 0x0D & 7 = 5.
    const Case cases[] = {
        {16, 0x00, 0x05, 4, 5},  {16, 0x04, 0x07, 6, 7},  {16, 0x08, 0x05, 0, 5},
        {16, 0x0C, 0x05, 5, 15}, {16, 0x0C, 0x15, 5, 15},  // bit 4 has no effect
        {8, 0x0C, 0x0D, 5, 7},                             // masked by the last bank index
        {8, 0x08, 0x0F, 0, 7},   {8, 0x00, 0x0F, 6, 7},   {4, 0x0C, 0x1F, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.prgBlocks << " blocks, control " << int(c.control) << ", value " << int(c.value));
        Board b(c.prgBlocks, 2);
        serialWrite(b.mmc1, 0x8000, c.control);
        serialWrite(b.mmc1, 0xE000, c.value);
        EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, c.bank8000 * 16 * kb));
        EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, c.bankC000 * 16 * kb));
        EXPECT_TRUE(b.mmc1.mapperState().bools[0]);  // never disables PRG RAM
    }
}

TEST(MMC1, ControlWriteRecomputesPrgFromTheBanks) {
    Board b(16, 2);
    serialWrite(b.mmc1, 0x8000, 0x0C);
    serialWrite(b.mmc1, 0xE000, 0x09);  // $8000 bank 9
    serialWrite(b.mmc1, 0x8000, 0x00);  // 32 KB mode: bank 9 & 0x1E = 8
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 32 * kb, 8 * 16 * kb));
    // Bank 15 comes back at $C000 because 32 KB mode changed what was shown there but not the
    // stored prgBank1.
    serialWrite(b.mmc1, 0x8000, 0x08);  // first bank fixed: $8000 bank 0, $C000 keeps prgBank1
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 0));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 15 * 16 * kb));
}

TEST(MMC1, StandardChrBanks) {
    struct Case {
        std::size_t chrBlocks;
        std::uint8_t control;
        std::uint16_t address;
        std::uint8_t value;
        std::size_t bank0000;  // 4 KB banks
        std::size_t bank1000;
    };
    // Bank numbers are masked to the CHR size: two blocks hold four 4 KB banks, so 6 & 3 = 2. In 4
    // KB mode the half that is not written keeps bank 0. 8 KB mode clears bit 0 for the lower half
    // and sets it for the upper, so 0x1F gives 30 and 31.
    const Case cases[] = {
        {16, 0x10, 0xA000, 0x1F, 31, 0}, {16, 0x10, 0xC000, 0x03, 0, 3},    {2, 0x10, 0xA000, 0x06, 2, 0},
        {16, 0x00, 0xA000, 0x05, 4, 5},  {16, 0x00, 0xC000, 0x07, 0, 1},  // 8 KB mode ignores CHR bank 1
        {1, 0x10, 0xDFFF, 0x1F, 0, 1},   {128, 0x00, 0xA000, 0x1F, 30, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chrBlocks << " CHR blocks, control " << int(c.control) << ", write "
                                          << std::hex << c.address << " " << int(c.value));
        Board b(8, c.chrBlocks);
        serialWrite(b.mmc1, 0x8000, c.control);
        serialWrite(b.mmc1, c.address, c.value);
        EXPECT_TRUE(chrWindowIs(b.mmc1, 0x0000, 4 * kb, c.bank0000 * 4 * kb));
        EXPECT_TRUE(chrWindowIs(b.mmc1, 0x1000, 4 * kb, c.bank1000 * 4 * kb));
    }
}

TEST(MMC1, ChrRomIsReadOnlyAndPatternRangeEndsAt2000) {
    Board b(8, 2);
    b.mmc1.ppuWrite(0x0000, 0xAA);
    b.mmc1.ppuWrite(0x1FFF, 0xAA);
    // Power-on maps the first 4 KB into both halves.
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0x0000, 4 * kb, 0));
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0x1000, 4 * kb, 0));
    EXPECT_EQ(b.mmc1.ppuRead(0x2000), 0);
    // The CHR RAM area of the saved state starts at 32768. It must stay 0, so a write to CHR ROM
    // may not land in the unused RAM either.
    EXPECT_EQ(b.mmc1.mapperState().uint8s[32768], 0);
}

TEST(MMC1, PrgRamAt6000) {
    Board b(8, 2);
    b.mmc1.cpuWrite(0x7FFF, 0x5C);
    b.mmc1.cpuWrite(0x5FFF, 0x11);
    EXPECT_EQ(b.mmc1.cpuRead(0x7FFF), 0x5C);
    // $5FFF lies just below the RAM; reading 0 shows that the write was not stored and that
    // nothing answers there.
    EXPECT_EQ(b.mmc1.cpuRead(0x5FFF), 0);
    EXPECT_EQ(b.mmc1.mapperState().uint8s[0x1FFF], 0x5C);
}

TEST(MMC1, SnromChrBitFourDisablesPrgRam) {
    Board b(8, 0);
    ASSERT_EQ(b.mmc1.variant(), Variant::snrom);
    b.mmc1.cpuWrite(0x6000, 0x42);
    serialWrite(b.mmc1, 0xA000, 0x10);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0);
    b.mmc1.cpuWrite(0x6000, 0x99);  // ignored while disabled
    // The second CHR register enables the RAM again even in 8 KB mode, where its bank number is
    // not in use: the latest write to either CHR register decides. The 0x42 read next also proves
    // that the write of 0x99 was discarded.
    serialWrite(b.mmc1, 0xC000, 0x00);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0x42);
    serialWrite(b.mmc1, 0xC000, 0x11);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0);
    // Bit 4 of 0x11 goes to the RAM switch and is not kept in the bank number.
    EXPECT_EQ(reg(b.mmc1, chrBank1), 1);
}

TEST(MMC1, SnromChrRamBanksIn4KMode) {
    Board b(8, 0);
    b.mmc1.ppuWrite(0x1000, 0x77);  // power-on: both halves show the first 4 KB
    EXPECT_EQ(b.mmc1.ppuRead(0x0000), 0x77);
    serialWrite(b.mmc1, 0x8000, 0x1C);
    serialWrite(b.mmc1, 0xC000, 0x01);
    b.mmc1.ppuWrite(0x1000, 0x66);
    EXPECT_EQ(b.mmc1.ppuRead(0x0000), 0x77);
    serialWrite(b.mmc1, 0xA000, 0x01);
    EXPECT_EQ(b.mmc1.ppuRead(0x0000), 0x66);
    b.mmc1.ppuWrite(0x0001, 0x55);
    // Both halves now map the second 4 KB, so a byte written through one is read through the
    // other.
    EXPECT_EQ(b.mmc1.ppuRead(0x1001), 0x55);
    serialWrite(b.mmc1, 0x8000, 0x0C);  // 8 KB mode: [(1 x 4 KB) & 0x1E000, 1 x 4 KB]
    EXPECT_EQ(b.mmc1.ppuRead(0x0000), 0x77);
    EXPECT_EQ(b.mmc1.ppuRead(0x1000), 0x66);
    serialWrite(b.mmc1, 0xA000, 0x00);  // 8 KB mode: the offsets stay
    EXPECT_EQ(b.mmc1.ppuRead(0x1000), 0x66);
}

TEST(MMC1, SxromBitFourPicksThe256KHalf) {
    Board b(32, 0);
    ASSERT_EQ(b.mmc1.variant(), Variant::sxrom);
    serialWrite(b.mmc1, 0x8000, 0x0C);  // PRG mode 3, 8 KB CHR
    serialWrite(b.mmc1, 0xE000, 0x02);  // $8000 bank 2
    serialWrite(b.mmc1, 0xA000, 0x10);  // upper half
    // Bit 4 of the CHR value adds 16 to both PRG banks: 2 becomes 18, and the fixed last bank
    // moves from 15 to 31.
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 18 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 31 * 16 * kb));
    serialWrite(b.mmc1, 0xE000, 0x05);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 21 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 31 * 16 * kb));
    serialWrite(b.mmc1, 0xA000, 0x00);  // back to the lower half
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 5 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 15 * 16 * kb));

    // 32 KB mode keeps the half through the refresh.
    serialWrite(b.mmc1, 0x8000, 0x00);
    serialWrite(b.mmc1, 0xA000, 0x10);
    // The stored bank is 5 + 16 = 21, and 32 KB mode clears bit 0, giving 20.
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 32 * kb, 20 * 16 * kb));
}

TEST(MMC1, SxromChrBank1In8KModeChangesFieldsOnly) {
    Board b(32, 0);
    serialWrite(b.mmc1, 0x8000, 0x0C);
    serialWrite(b.mmc1, 0xC000, 0x10);
    // The field has already taken the upper half while the windows still show the lower one, so
    // field and view differ until the next PRG refresh.
    EXPECT_EQ(reg(b.mmc1, prgBank0), 0x10);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 0));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 15 * 16 * kb));
    serialWrite(b.mmc1, 0xE000, 0x01);  // the next PRG write brings the half in
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 17 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 31 * 16 * kb));

    serialWrite(b.mmc1, 0x8000, 0x1C);  // 4 KB mode: CHR bank 1 refreshes PRG too
    serialWrite(b.mmc1, 0xC000, 0x00);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 1 * 16 * kb));
}

TEST(MMC1, SxromPrgRamPages) {
    Board b(32, 0);
    // Bits 2 and 3 select the 8 KB RAM page: 0x0C >> 2 = 3. The pages lie one after another in the
    // saved bytes, so page 3 starts at 3 * 8192.
    serialWrite(b.mmc1, 0xA000, 0x0C);  // page 3
    EXPECT_EQ(reg(b.mmc1, prgRamBank), 3);
    b.mmc1.cpuWrite(0x6000, 0x33);
    serialWrite(b.mmc1, 0xA000, 0x04);  // page 1
    b.mmc1.cpuWrite(0x6000, 0x11);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0x11);
    serialWrite(b.mmc1, 0xA000, 0x0C);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0x33);
    const auto saved = b.mmc1.mapperState().uint8s;
    EXPECT_EQ(saved[3 * 8192], 0x33);
    EXPECT_EQ(saved[1 * 8192], 0x11);
}

TEST(MMC1, SzromPrgRamPageAndNarrowerEightKMask) {
    Board b(32, 4);
    ASSERT_EQ(b.mmc1.variant(), Variant::szrom);
    // Here bit 4 picks the RAM page, not a PRG half as on sxrom. Four CHR blocks are eight 4 KB
    // banks, hence the mask 7.
    serialWrite(b.mmc1, 0xA000, 0x17);  // 8 KB mode: 0x17 & 7 & 0x0E = 6, RAM page 1
    EXPECT_EQ(reg(b.mmc1, prgRamBank), 1);
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0, 8 * kb, 6 * 4 * kb));
    serialWrite(b.mmc1, 0xC000, 0x03);  // 8 KB mode: ignored, page kept
    EXPECT_EQ(reg(b.mmc1, prgRamBank), 1);
    serialWrite(b.mmc1, 0x8000, 0x1C);
    serialWrite(b.mmc1, 0xC000, 0x03);
    // The same write that was ignored in 8 KB mode now counts, and its clear bit 4 selects page 0.
    EXPECT_EQ(reg(b.mmc1, prgRamBank), 0);
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0x1000, 4 * kb, 3 * 4 * kb));
    serialWrite(b.mmc1, 0xA000, 0x15);  // 4 KB mode: 0x15 & 7 = 5
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0x0000, 4 * kb, 5 * 4 * kb));
    EXPECT_EQ(reg(b.mmc1, prgRamBank), 1);
}

TEST(MMC1, StateLayout) {
    Board b(8, 0, MirroringMode::vertical);
    b.mmc1.cpuWrite(0x6001, 0xA1);
    b.mmc1.ppuWrite(0x0002, 0xB2);
    serialWrite(b.mmc1, 0x8000, 0x1F);
    serialWrite(b.mmc1, 0xE000, 0x03);
    serialWrite(b.mmc1, 0xC000, 0x01);
    // Seven steps go by before the single write, so it is accepted: the shift register becomes
    // 0x18 and the counter restarts. The two steps after it are the final 2 in the register list.
    steps(b.mmc1, 4);
    steps(b.mmc1, 3);
    b.mmc1.cpuWrite(0x8000, 1);
    steps(b.mmc1, 2);

    const MapperState s = b.mmc1.mapperState();
    EXPECT_EQ(s.mirroringMode, static_cast<std::uint8_t>(MirroringMode::horizontal));
    // Byte offsets in the order PRG $8000, PRG $C000, CHR $0000, CHR $1000. The flags below are
    // PRG RAM enabled and 4 KB CHR mode.
    EXPECT_EQ(s.ints, (std::vector<std::int64_t>{3 * 16 * kb, 7 * 16 * kb, 0, 4 * kb}));
    EXPECT_EQ(s.bools, (std::vector<bool>{true, true}));
    ASSERT_EQ(s.uint8s.size(), 40969u);
    EXPECT_EQ(s.uint8s[1], 0xA1);
    EXPECT_EQ(s.uint8s[32768 + 2], 0xB2);
    const std::vector<std::uint8_t> registers(s.uint8s.begin() + 40960, s.uint8s.end());
    EXPECT_EQ(registers, (std::vector<std::uint8_t>{0x18, 0x1F, 3, 0, 3, 7, 0, 1, 2}));
    // CHR RAM is saved within uint8s, so the separate chr field stays empty.
    EXPECT_TRUE(s.chr.empty());
}

TEST(MMC1, StateRoundTrip) {
    Board b(32, 0);
    b.mmc1.cpuWrite(0x6123, 0x7E);
    b.mmc1.ppuWrite(0x1456, 0x8F);
    serialWrite(b.mmc1, 0x8000, 0x1D);
    // On sxrom, 0x1D sets three things at once: the upper PRG half, RAM page 3 and CHR bank 1. The
    // round trip therefore covers fields that are not at their power-on values.
    serialWrite(b.mmc1, 0xA000, 0x1D);
    serialWrite(b.mmc1, 0xE000, 0x06);

    const MapperState saved = b.mmc1.mapperState();
    Mapper_MMC1 viaConstructor(b.cartridge, saved);
    Mapper_MMC1 viaSetter(b.cartridge, std::nullopt);
    viaSetter.setMapperState(saved);
    for (Mapper_MMC1* restored : {&viaConstructor, &viaSetter}) {
        EXPECT_EQ(restored->mapperState(), saved);
        EXPECT_TRUE(sameView(b.mmc1, *restored));
    }
}

TEST(MMC1, StateRejectionAndMirroring) {
    Board b(8, 2);
    const MapperState good = Board(8, 2).mmc1.mapperState();

    auto shortUint8s = good;
    // One byte short of the 40969 a full state needs.
    shortUint8s.uint8s.resize(40968);
    auto shortInts = good;
    shortInts.ints.resize(3);
    auto shortBools = good;
    shortBools.bools.resize(1);
    for (MapperState bad : {shortUint8s, shortInts, shortBools}) {
        // These valid but different values would show up if the board applied part of a state
        // before rejecting it.
        bad.mirroringMode = 3;
        bad.ints[0] = 5 * 16 * kb;
        const MapperState before = b.mmc1.mapperState();
        b.mmc1.setMapperState(bad);
        EXPECT_EQ(b.mmc1.mapperState(), before);
    }

    auto badMirroring = good;
    badMirroring.mirroringMode = 7;
    badMirroring.ints = {5 * 16 * kb, 2 * 16 * kb, 3 * 4 * kb, 0};  // taken as stored, not from the registers
    badMirroring.uint8s[100] = 0x64;
    badMirroring.uint8s.push_back(0xEE);  // extra entries are ignored
    b.mmc1.setMapperState(badMirroring);
    EXPECT_EQ(b.mmc1.mirroringMode(), MirroringMode::horizontal);
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0x8000, 16 * kb, 5 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(b.mmc1, 0xC000, 16 * kb, 2 * 16 * kb));
    EXPECT_TRUE(chrWindowIs(b.mmc1, 0x0000, 4 * kb, 3 * 4 * kb));
    EXPECT_EQ(b.mmc1.cpuRead(0x6064), 0x64);

    auto single1 = good;
    // The saved number is the MirroringMode value, where 3 is single1. It is not the control
    // register's code, where 3 means horizontal.
    single1.mirroringMode = 3;
    b.mmc1.setMapperState(single1);
    EXPECT_EQ(b.mmc1.mirroringMode(), MirroringMode::single1);
}

TEST(MMC1, RestoredPrgRamDisableAndOutOfRangeValuesStayInBounds) {
    Board b(8, 0);
    MapperState s = b.mmc1.mapperState();
    s.bools[0] = false;
    // Page 255 folds to 255 % 4 = 3, so page 3 is where the write below would land if the disabled
    // RAM took it.
    s.uint8s[prgRamBank] = 0xFF;  // page 255 wraps into the 32 KB
    s.ints = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), -1, 1 << 30};
    b.mmc1.setMapperState(s);
    EXPECT_EQ(b.mmc1.cpuRead(0x6000), 0);
    b.mmc1.cpuWrite(0x6000, 1);
    EXPECT_EQ(b.mmc1.mapperState().uint8s[3 * 8192], 0);
    // Any stored offset folds into the 128 KB of PRG: 2^63 - 1 is its last byte, -2^63 its first.
    EXPECT_EQ(b.mmc1.cpuRead(0x8000), 15);
    EXPECT_EQ(b.mmc1.cpuRead(0xC000), 0);
    // Offset + address is taken modulo 2^64: (2^63 - 1) + $3FFF is -2^63 + $3FFE.
    EXPECT_EQ(b.mmc1.cpuRead(0xBFFF), 1);
    b.mmc1.ppuWrite(0x0000, 9);
    EXPECT_EQ(b.mmc1.ppuRead(0x0000), 9);
    EXPECT_EQ(b.mmc1.mapperState().uint8s[32768 + 8191], 9);  // offset -1 is the last byte
}

}  // namespace
}  // namespace kestrel
