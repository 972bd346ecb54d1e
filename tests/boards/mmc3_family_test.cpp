/*
 * Drives the MMC3, TxSROM, TQROM and Namcot 118 boards through CPU, PPU and step calls, then
 * checks the bank windows, the scanline interrupt, the mirroring and the saved state. A synthetic
 * cartridge of a chosen size is built first and a board is made from it, through the factory or
 * directly. Behaviour that several boards share is tested by parameterised fixtures, and the rest
 * by one group of tests per board. Bank registers take two writes, select then data, so the
 * helpers keep that order. Many checks index straight into the saved record, so they also pin its
 * layout: moving a field there breaks these tests.
 */
#include "boards/mmc3_family.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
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

constexpr std::size_t kb = 1024;
// The first flag alone is enough to let the counter run, as the case table of the cycle 260 test
// shows.
constexpr PpuStepFlags rendering{true, false, false};

// Bank select with the given mode bits, then bank data.
void setRegister(MapperProtocol& board, std::uint8_t modeBits, std::uint8_t r, std::uint8_t value) {
    // The select must come first, because the data write goes to whichever register was selected
    // last. The mode bits travel in the same byte, so each call also sets the PRG and CHR modes:
    // 0x40 with r = 6 writes 0x46.
    board.cpuWrite(0x8000, modeBits | r);
    board.cpuWrite(0x8001, value);
}

// The four PRG windows show these 8 KB banks.
::testing::AssertionResult prgBanksAre(MapperProtocol& board, std::array<std::size_t, 4> banks) {
    for (std::size_t w = 0; w < 4; ++w) {
        // Windows start at 0x8000, 0xA000, 0xC000 and 0xE000. Bank numbers become byte offsets
        // into PRG, so bank 3 is expected at offset 0x6000.
        auto result = prgWindowIs(board, 0x8000 + 0x2000 * w, 8 * kb, banks[w] * 8 * kb);
        if (!result) return result << " (window " << w << ")";
    }
    return ::testing::AssertionSuccess();
}

// The eight pattern windows show these 1 KB banks.
::testing::AssertionResult chrBanksAre(MapperProtocol& board, std::array<std::size_t, 8> banks) {
    for (std::size_t w = 0; w < 8; ++w) {
        // Eight windows of 0x400 bytes cover 0x0000 to 0x1FFF, so a register that maps a 2 KB pair
        // shows up here as two consecutive bank numbers.
        auto result = chrWindowIs(board, 0x400 * w, kb, banks[w] * kb);
        if (!result) return result << " (window " << w << ")";
    }
    return ::testing::AssertionSuccess();
}

// One qualifying scanline clock.
InterruptRequest clock(MapperProtocol& board) {
    return board.step(100, 260, rendering);
}

TEST(MMC3Family, FactoryRows) {
    struct Row {
        MapperIdentifier id;
        // Held by reference because type_info cannot be copied; the object typeid refers to lives
        // until the program ends.
        const std::type_info& type;
        bool hasStep;
        bool extendedNametables;
    };
    const Row rows[] = {
        {MapperIdentifier::MMC3, typeid(Mapper_MMC3), true, false},
        {MapperIdentifier::TxSROM, typeid(Mapper_TxSROM), true, true},
        {MapperIdentifier::TQROM, typeid(Mapper_TQROM), true, false},
        {MapperIdentifier::Namcot118_TengenMimic1, typeid(Mapper_Namcot118_TengenMimic1), false, false},
    };
    for (const auto& row : rows) {
        SyntheticCartridge cartridge(row.id, 8, 8, MirroringMode::vertical);
        auto board = makeMapper(cartridge);
        // Applied to a reference to a polymorphic base, typeid gives the dynamic type, which is
        // how the test sees the class the factory chose.
        const MapperProtocol& ref = *board;
        EXPECT_EQ(typeid(ref), row.type) << int(row.id);
        EXPECT_EQ(board->hasStep(), row.hasStep);
        EXPECT_EQ(board->hasExtendedNametableMapping(), row.extendedNametables);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    }
}

// ---------------------------------------------------------------------------------------------
// Banking shared by the three reducing boards.

class ReducingBoards : public ::testing::TestWithParam<MapperIdentifier> {
protected:
    // Each call replaces the cartridge of the previous one, so a test that loops must let its old
    // board go before it calls this again. The loops here do so by keeping the board local to the
    // iteration.
    std::unique_ptr<MapperProtocol> make(std::size_t prgBlocks, std::size_t chrBlocks) {
        cartridge_ = std::make_unique<SyntheticCartridge>(GetParam(), prgBlocks, chrBlocks);
        return makeMapper(*cartridge_);
    }
    std::unique_ptr<SyntheticCartridge> cartridge_;
};

TEST_P(ReducingBoards, PowerOnLayout) {
    struct Case {
        std::size_t prgBlocks;
        std::array<std::size_t, 4> banks;
    };
    // A PRG block is 16 KB, or two banks, so 16 blocks give 32 banks and the last two windows show
    // 30 and 31. With one block the fixed banks are again 0 and 1.
    for (const Case& c : {Case{16, {0, 1, 30, 31}}, Case{2, {0, 1, 2, 3}}, Case{1, {0, 1, 0, 1}}}) {
        SCOPED_TRACE(c.prgBlocks);
        auto board = make(c.prgBlocks, 8);
        EXPECT_TRUE(prgBanksAre(*board, c.banks));
        // At power-on all eight windows show kilobyte 0, even the second half of each 2 KB pair.
        // The 0, 1 pattern of a pair appears only once a register write has computed the layout.
        EXPECT_TRUE(chrBanksAre(*board, {0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_P(ReducingBoards, PrgModes) {
    struct Case {
        std::size_t prgBlocks;
        std::uint8_t mode;
        std::uint8_t r6, r7;
        std::array<std::size_t, 4> banks;
    };
    // Mode 0x40 swaps the first and third windows, so R6 moves to 0xC000 and the second-to-last
    // bank to 0x8000, while R7 and the last bank stay put. Values are taken as signed bytes and
    // reduced to a non-negative remainder, which matters when the bank count is not a power of
    // two: 0x80 with 24 banks gives 16, where an unsigned 128 would give 8.
    const Case cases[] = {
        {8, 0x00, 3, 5, {3, 5, 14, 15}},
        {8, 0x40, 3, 5, {14, 5, 3, 15}},
        {8, 0x00, 0x13, 0x25, {3, 5, 14, 15}},     // 16 banks: reduced modulo 16
        {12, 0x00, 0x80, 0xFF, {16, 23, 22, 23}},  // 24 banks: -128 mod 24 = 16, -1 mod 24 = 23
        {12, 0x40, 0x19, 0x7F, {22, 7, 1, 23}},    // 25 mod 24, 127 mod 24
        {8, 0x00, 0x85, 0x80, {5, 0, 14, 15}},     // -123 mod 16 = 5
        {1, 0x00, 7, 6, {1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.prgBlocks << " blocks, mode " << int(c.mode) << ", R6 " << int(c.r6) << ", R7 " << int(c.r7));
        auto board = make(c.prgBlocks, 8);
        setRegister(*board, c.mode, 6, c.r6);
        setRegister(*board, c.mode, 7, c.r7);
        EXPECT_TRUE(prgBanksAre(*board, c.banks));
    }
}

TEST_P(ReducingBoards, ChrModes) {
    struct Case {
        std::size_t chrBlocks;
        std::uint8_t mode;
        std::array<std::uint8_t, 6> r;
        std::array<std::size_t, 8> banks;
    };
    // R0 and R1 map 2 KB pairs and ignore their lowest bit, so 0x05 shows banks 4 and 5; R2 to R5
    // map 1 KB each. Mode 0x80 exchanges the lower and upper 4 KB. With 24 banks 0x81 is -127,
    // which reduces to 17 and shows the pair 16, 17, while 50 reduces to 2.
    const Case cases[] = {
        {8, 0x00, {0x05, 0x0A, 20, 21, 22, 23}, {4, 5, 10, 11, 20, 21, 22, 23}},
        {8, 0x80, {0x05, 0x0A, 20, 21, 22, 23}, {20, 21, 22, 23, 4, 5, 10, 11}},
        {3, 0x00, {0x80, 0x81, 0x80, 0xFF, 24, 50}, {16, 17, 16, 17, 16, 23, 0, 2}},  // 24 banks, signed
        {16, 0x00, {0xFF, 0x00, 0x81, 0x7F, 0x80, 0x40}, {126, 127, 0, 1, 1, 127, 0, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chrBlocks << " CHR blocks, mode " << int(c.mode));
        auto board = make(8, c.chrBlocks);
        for (std::uint8_t r = 0; r < 6; ++r) setRegister(*board, c.mode, r, c.r[r]);
        EXPECT_TRUE(chrBanksAre(*board, c.banks));
    }
}

TEST_P(ReducingBoards, SelectAloneRecomputesTheLayout) {
    auto board = make(8, 8);
    setRegister(*board, 0x00, 6, 4);
    setRegister(*board, 0x00, 0, 8);
    // Sets both mode bits without a data write, so the layout has to be rebuilt from the stored
    // registers. R6 = 4 moves to the third window and R0 = 8 to the fifth and sixth. R7 was never
    // written and holds 0, so the second window shows bank 0 and no longer the power-on bank 1.
    board->cpuWrite(0x8000, 0xC0);
    EXPECT_TRUE(prgBanksAre(*board, {14, 0, 4, 15}));
    EXPECT_TRUE(chrBanksAre(*board, {0, 0, 0, 0, 8, 9, 0, 1}));
}

TEST_P(ReducingBoards, SramAt6000AndNothingBelow) {
    auto board = make(8, 8);
    board->cpuWrite(0x6000, 0x12);
    board->cpuWrite(0x7FFF, 0x34);
    // A write below 0x6000 is dropped, and the read further down gives 0 and not the 0x56 written
    // here.
    board->cpuWrite(0x5000, 0x56);
    EXPECT_EQ(board->cpuRead(0x6000), 0x12);
    EXPECT_EQ(board->cpuRead(0x7FFF), 0x34);
    EXPECT_EQ(board->cpuRead(0x5000), 0);
}

// TQROM is left out because it keeps PRG offsets unreduced and uses bit 6 of a CHR value to choose
// RAM; its own tests cover its banking.
INSTANTIATE_TEST_SUITE_P(Boards, ReducingBoards,
                         ::testing::Values(MapperIdentifier::MMC3, MapperIdentifier::TxSROM,
                                           MapperIdentifier::Namcot118_TengenMimic1));

// ---------------------------------------------------------------------------------------------
// The scanline counter of MMC3, TxSROM and TQROM.

class ScanlineCounterBoards : public ::testing::TestWithParam<MapperIdentifier> {
protected:
    void SetUp() override {
        cartridge_ = std::make_unique<SyntheticCartridge>(GetParam(), 8, 8);
        board_ = makeMapper(*cartridge_);
    }
    // Byte 12 of the record is the live counter and byte 11 the reload value. TxSROM, TQROM and
    // MMC3 keep the same first 13 bytes, which lets one fixture serve all three.
    std::uint8_t counter() const { return board_->mapperState().uint8s[12]; }
    // Saved in bit 7 of the selector's byte.
    bool pending() const { return (board_->mapperState().uint8s[0] & 0x80) != 0; }

    std::unique_ptr<SyntheticCartridge> cartridge_;
    // Declared after the cartridge so that it is destroyed first.
    std::unique_ptr<MapperProtocol> board_;
};

TEST_P(ScanlineCounterBoards, InterruptEveryReloadPlusOneClocks) {
    board_->cpuWrite(0xC000, 3);
    board_->cpuWrite(0xC001, 0);
    board_->cpuWrite(0xE001, 0);
    // With a reload value of 3 the clocks give 3, 2, 1, 0, and the interrupt comes on the fourth.
    // Nothing acknowledges it between rounds, so this also shows that step reports each arrival at
    // zero even while an earlier interrupt is still pending.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(clock(*board_), std::nullopt) << "reload, round " << round;
        EXPECT_EQ(counter(), 3);
        EXPECT_EQ(clock(*board_), std::nullopt);
        EXPECT_EQ(clock(*board_), std::nullopt);
        EXPECT_EQ(clock(*board_), Interrupt::irq) << "round " << round;
        EXPECT_EQ(counter(), 0);
    }
}

TEST_P(ScanlineCounterBoards, OnlyCycle260OfRenderedLinesCounts) {
    struct Case {
        int scanline, cycle;
        PpuStepFlags flags;
        bool counts;
    };
    const Case cases[] = {
        {0, 260, {true, false, false}, true},    {239, 260, {false, true, false}, true},
        {261, 260, {true, true, false}, true},   {240, 260, {true, true, false}, false},
        {250, 260, {true, true, true}, false},   {260, 260, {true, true, false}, false},
        {100, 259, {true, true, false}, false},  {100, 261, {true, true, false}, false},
        {100, 260, {false, false, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scanline " << c.scanline << ", cycle " << c.cycle);
        board_->cpuWrite(0xC000, 5);
        // Zeroes the counter and asks for a reload, so each case starts afresh: a clock that
        // counts leaves 5, one that doesn't leaves 0. Without this write the 5 from an earlier
        // case would still be there.
        board_->cpuWrite(0xC001, 0);
        EXPECT_EQ(board_->step(c.scanline, c.cycle, c.flags), std::nullopt);
        EXPECT_EQ(counter(), c.counts ? 5 : 0);
    }
}

TEST_P(ScanlineCounterBoards, ReloadZeroInterruptsOnEveryClockOnceEnabled) {
    // The reload value is still 0 from power-on, so the counter sits at zero on every clock, yet
    // nothing may be raised or left pending before 0xE001 is written.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(clock(*board_), std::nullopt) << "disabled, clock " << i;
    EXPECT_FALSE(pending());
    board_->cpuWrite(0xE001, 0);
    // Each pass acknowledges before the next clock, so every request here is a new one and not a
    // held one.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(clock(*board_), Interrupt::irq) << i;
        board_->cpuWrite(0xE000, 0);  // acknowledged and enabled again: the next clock asks again
        board_->cpuWrite(0xE001, 0);
    }
}

TEST_P(ScanlineCounterBoards, ReachingZeroWhileDisabledLeavesNothingPending) {
    board_->cpuWrite(0xC000, 1);
    board_->cpuWrite(0xE001, 0);
    EXPECT_EQ(clock(*board_), std::nullopt);  // reload
    board_->cpuWrite(0xE000, 0);
    EXPECT_EQ(clock(*board_), std::nullopt);  // reached 0 while disabled
    EXPECT_FALSE(pending());
    // In the range from 0xE000 only the lowest address bit matters: even addresses disable and
    // acknowledge, odd ones enable. The value written plays no part.
    board_->cpuWrite(0xFFFF, 0);              // odd: enabled again
    EXPECT_EQ(clock(*board_), std::nullopt);  // reload, no late interrupt
    EXPECT_FALSE(pending());
    EXPECT_EQ(clock(*board_), Interrupt::irq);
    board_->cpuWrite(0xFFFE, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(clock(*board_), std::nullopt);
}

TEST_P(ScanlineCounterBoards, PendingIsHeldUntilE000) {
    board_->cpuWrite(0xC000, 2);
    board_->cpuWrite(0xE001, 0);
    clock(*board_);  // reload
    clock(*board_);
    ASSERT_FALSE(pending());
    ASSERT_EQ(clock(*board_), Interrupt::irq);
    EXPECT_TRUE(pending());
    // Neither clocks nor the other registers let go of it.
    EXPECT_EQ(clock(*board_), std::nullopt);
    board_->cpuWrite(0xE001, 0);
    board_->cpuWrite(0xC000, 5);
    board_->cpuWrite(0xC001, 0);
    // Selects register 7 with the PRG mode bit set. The selector shares its byte with the pending
    // flag in the record, so a select that overwrote the whole byte would lose the interrupt.
    board_->cpuWrite(0x8000, 0x47);
    board_->cpuWrite(0xA000, 1);
    EXPECT_TRUE(pending());
    EXPECT_EQ(board_->mapperState().uint8s[0] & 7, 7);  // the selector beside it
    board_->cpuWrite(0xFFFE, 0);
    EXPECT_FALSE(pending());
}

TEST_P(ScanlineCounterBoards, PendingComesBackFromTheState) {
    board_->cpuWrite(0xC000, 0);
    board_->cpuWrite(0xE001, 0);
    ASSERT_EQ(clock(*board_), Interrupt::irq);
    // With a reload value of 0 the first enabled clock raises the interrupt, so this snapshot is
    // taken with bit 7 of its first byte set.
    const MapperState held = board_->mapperState();
    board_->cpuWrite(0xE000, 0);
    board_->setMapperState(held);
    EXPECT_TRUE(pending());
    EXPECT_EQ(board_->mapperState(), held);
    // A record written before the bit was used holds a selector of 0-7: nothing pending.
    MapperState older = held;
    older.uint8s[0] &= 0x7F;
    board_->setMapperState(older);
    EXPECT_FALSE(pending());
}

// The CPU polls the board's line: it is the pending flag.
TEST_P(ScanlineCounterBoards, TheLineTheCpuSeesIsThePendingFlag) {
    board_->cpuWrite(0xC000, 1);
    board_->cpuWrite(0xE001, 0);
    clock(*board_);  // reload
    EXPECT_FALSE(board_->irqLine());
    ASSERT_EQ(clock(*board_), Interrupt::irq);
    EXPECT_TRUE(board_->irqLine());
    // Step and the line differ from here on: this clock only reloads and requests nothing, but the
    // line stays up until 0xE000 is written.
    clock(*board_);
    EXPECT_TRUE(board_->irqLine());
    board_->cpuWrite(0xE000, 0);
    EXPECT_FALSE(board_->irqLine());
}

TEST_P(ScanlineCounterBoards, WritingC001ReloadsOnTheNextClock) {
    board_->cpuWrite(0xC000, 10);
    board_->cpuWrite(0xE001, 0);
    clock(*board_);
    clock(*board_);
    EXPECT_EQ(counter(), 9);
    // Any odd address from 0xC001 to 0xDFFF zeroes the counter at once. The reload value is read
    // later, at the next clock, so the 2 written after this line is the value loaded, and not the
    // 10 in force when the reload was asked for.
    board_->cpuWrite(0xDFFF, 0);
    EXPECT_EQ(counter(), 0);
    board_->cpuWrite(0xC000, 2);
    EXPECT_EQ(clock(*board_), std::nullopt);
    EXPECT_EQ(counter(), 2);
    clock(*board_);
    EXPECT_EQ(clock(*board_), Interrupt::irq);
}

// Namcot 118 has no counter and its step returns nothing, so it stays out of this suite.
INSTANTIATE_TEST_SUITE_P(Boards, ScanlineCounterBoards,
                         ::testing::Values(MapperIdentifier::MMC3, MapperIdentifier::TxSROM, MapperIdentifier::TQROM));

// ---------------------------------------------------------------------------------------------
// MMC3

TEST(MMC3, MirroringRegister) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8, MirroringMode::fourScreen);
    Mapper_MMC3 board(cartridge, std::nullopt);
    EXPECT_EQ(board.mirroringMode(), MirroringMode::fourScreen);
    struct Case {
        std::uint16_t address;
        std::uint8_t value;
        MirroringMode mirroring;
    };
    // The cases run on one board in turn, so each odd address must leave the mode set by the case
    // before it. Only bit 0 of the value counts: 0xFE gives vertical. The first case also shows
    // that the register replaces the four-screen mode the cartridge started with.
    const Case cases[] = {{0xA000, 1, MirroringMode::horizontal},
                          {0xA001, 0, MirroringMode::horizontal},
                          {0xBFFE, 0xFE, MirroringMode::vertical},
                          {0xBFFF, 1, MirroringMode::vertical}};
    for (const auto& c : cases) {
        board.cpuWrite(c.address, c.value);
        EXPECT_EQ(board.mirroringMode(), c.mirroring) << std::hex << c.address;
    }
}

TEST(MMC3, ChrRamIsUnbanked) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 0);
    Mapper_MMC3 board(cartridge, std::nullopt);
    // Zero CHR blocks give the board 8 KB of pattern RAM. The registers take these values, but the
    // eight CHR offsets in the record must stay 0.
    for (std::uint8_t r = 0; r < 6; ++r) setRegister(board, 0x80, r, 0x13 + r);
    // A stride of 0x3FF touches nine addresses up to 0x1FF8, at least one in each 1 KB window, so
    // banking by mistake would send a read elsewhere. The value is the high address byte, for
    // example 0x03 at 0x3FF.
    for (std::uint16_t address = 0; address < 0x2000; address += 0x3FF) board.ppuWrite(address, address >> 8);
    for (std::uint16_t address = 0; address < 0x2000; address += 0x3FF) EXPECT_EQ(board.ppuRead(address), address >> 8);
    const auto state = board.mapperState();
    EXPECT_EQ(std::vector<std::int64_t>(state.ints.begin() + 4, state.ints.end()), std::vector<std::int64_t>(8, 0));
    // Pattern RAM begins at byte 8205 of the record, after 13 register bytes and 8192 bytes of PRG
    // RAM.
    EXPECT_EQ(state.uint8s[8205 + 0x3FF], 0x03);
}

TEST(MMC3, ChrRomIgnoresWrites) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8);
    Mapper_MMC3 board(cartridge, std::nullopt);
    setRegister(board, 0, 2, 9);
    board.ppuWrite(0x1000, 0xEE);
    EXPECT_TRUE(chrWindowIs(board, 0x1000, kb, 9 * kb));
}

TEST(MMC3, StateLayout) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8);
    Mapper_MMC3 board(cartridge, std::nullopt);
    for (std::uint8_t r = 0; r < 8; ++r) setRegister(board, 0x40, r, 0x10 + r);
    // Turns on both modes and selects R3 without writing data, so the offsets checked below come
    // from recomputing the layout. Only the low three bits reach the selector byte, which is why
    // it reads 3 and not 0xC3.
    board.cpuWrite(0x8000, 0xC3);
    board.cpuWrite(0xA000, 0);
    board.cpuWrite(0xC000, 7);
    board.cpuWrite(0xE001, 0);
    clock(board);
    clock(board);
    board.cpuWrite(0x6002, 0x99);

    const MapperState s = board.mapperState();
    EXPECT_EQ(s.mirroringMode, static_cast<std::uint8_t>(MirroringMode::vertical));
    // R6 = 0x16 and R7 = 0x17 reduce into the 16 banks.
    const std::vector<std::int64_t> expectedInts = {14 * 8 * kb, 7 * 8 * kb, 6 * 8 * kb, 15 * 8 * kb,
                                                    0x12 * kb,   0x13 * kb,  0x14 * kb,  0x15 * kb,
                                                    0x10 * kb,   0x11 * kb,  0x10 * kb,  0x11 * kb};
    EXPECT_EQ(s.ints, expectedInts);
    EXPECT_EQ(s.bools, std::vector<bool>{true});
    // 13 register bytes, 8192 bytes of PRG RAM and 8192 bytes of pattern RAM. The pattern RAM is
    // part of the record even on a board with CHR ROM, and the separate chr vector stays empty.
    ASSERT_EQ(s.uint8s.size(), 16397u);
    const std::vector<std::uint8_t> registers(s.uint8s.begin(), s.uint8s.begin() + 13);
    EXPECT_EQ(registers, (std::vector<std::uint8_t>{3, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 1, 1, 7, 6}));
    EXPECT_EQ(s.uint8s[13 + 2], 0x99);
    EXPECT_TRUE(s.chr.empty());
}

TEST(MMC3, StateRoundTrip) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 12, 0);
    Mapper_MMC3 board(cartridge, std::nullopt);
    for (std::uint8_t r = 0; r < 8; ++r) setRegister(board, 0x40, r, 0x81 + 3 * r);
    board.cpuWrite(0xA000, 1);
    board.cpuWrite(0x6100, 0x5A);
    board.ppuWrite(0x1100, 0xA5);
    board.cpuWrite(0xC000, 2);
    board.cpuWrite(0xE001, 0);
    // The two clocks load 2 and count down to 1. A restored board must therefore interrupt on its
    // very next clock, which it can do only if the counter and the enable came back with the
    // state.
    clock(board);
    clock(board);

    const MapperState saved = board.mapperState();
    Mapper_MMC3 viaConstructor(cartridge, saved);
    Mapper_MMC3 viaSetter(cartridge, std::nullopt);
    viaSetter.setMapperState(saved);
    for (Mapper_MMC3* restored : {&viaConstructor, &viaSetter}) {
        EXPECT_EQ(restored->mapperState(), saved);
        EXPECT_TRUE(sameView(board, *restored));
        EXPECT_EQ(clock(*restored), Interrupt::irq);
    }
}

TEST(MMC3, RejectedStateStillSetsItsMirroring) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8);
    Mapper_MMC3 board(cartridge, std::nullopt);
    const MapperState good = board.mapperState();
    auto shortUint8s = good;
    // Each bad record is one element short in a single vector: 16396 of 16397 bytes, 11 of 12
    // offsets, or no bool at all.
    shortUint8s.uint8s.resize(16396);
    auto shortInts = good;
    shortInts.ints.resize(11);
    auto noBools = good;
    noBools.bools.clear();
    std::uint8_t mirroring = 2;
    for (MapperState bad : {shortUint8s, shortInts, noBools}) {
        bad.mirroringMode = mirroring;
        // Marks the first byte of PRG RAM and the first PRG offset, so that a record taken over
        // even in part shows up at 0x6000 or in the first window.
        bad.uint8s[13] = 0x77;
        bad.ints[0] = 5 * 8 * kb;
        board.setMapperState(bad);
        EXPECT_EQ(board.mirroringMode(), static_cast<MirroringMode>(mirroring));
        for (unsigned table = 0; table < 4; ++table) {
            // The page table the PPU reads from must be refreshed on the rejecting path too, since
            // the mirroring has changed there.
            EXPECT_EQ(board.readPages().nameTables[table], nameTableOffset(board.mirroringMode(), table))
                << "the PPU's nametables follow the mirroring";
        }
        EXPECT_EQ(board.cpuRead(0x6000), 0);
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 8 * kb, 0));
        ++mirroring;
    }
    // Here the sizes are right and only the mirroring number is out of range. The rest of the
    // record is still taken, so the first window moves to bank 5, while the board reports
    // four-screen.
    auto invalid = good;
    invalid.mirroringMode = 5;
    invalid.ints[0] = 5 * 8 * kb;  // offsets as stored
    board.setMapperState(invalid);
    EXPECT_EQ(board.mirroringMode(), MirroringMode::fourScreen);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 8 * kb, 5 * 8 * kb));
}

TEST(MMC3, StoredSelectorBeyondTheEightRegistersIsFolded) {
    SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8);
    Mapper_MMC3 board(cartridge, std::nullopt);
    MapperState s = board.mapperState();
    // 0x7E folded to three bits is 6, so the data write that follows goes to R6 and changes the
    // window at 0x8000.
    s.uint8s[0] = 0x7E;  // bit 7 is the pending interrupt
    board.setMapperState(s);
    EXPECT_EQ(board.mapperState().uint8s[0], 6);
    board.cpuWrite(0x8001, 3);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 8 * kb, 3 * 8 * kb));
}

// ---------------------------------------------------------------------------------------------
// TQROM

TEST(TQROM, ChrRomAndChrRamSideBySide) {
    SyntheticCartridge cartridge(MapperIdentifier::TQROM, 8, 8);
    Mapper_TQROM board(cartridge, std::nullopt);
    // Bit 6 of a CHR value picks the 8 KB of RAM instead of ROM, and the low bits pick the
    // kilobyte in it: 0x40 is RAM kilobyte 0 and 0x3F is ROM bank 63, the last of 64.
    setRegister(board, 0, 2, 0x40);
    board.ppuWrite(0x1000, 0x3C);
    board.ppuWrite(0x13FF, 0xC3);
    EXPECT_EQ(board.ppuRead(0x1000), 0x3C);
    EXPECT_EQ(board.ppuRead(0x13FF), 0xC3);
    // This record has no PRG RAM, so pattern RAM follows directly after the 13 register bytes.
    EXPECT_EQ(board.mapperState().uint8s[13], 0x3C);

    setRegister(board, 0, 2, 0x3F);
    EXPECT_TRUE(chrWindowIs(board, 0x1000, kb, 63 * kb));
    board.ppuWrite(0x1000, 0x00);
    EXPECT_TRUE(chrWindowIs(board, 0x1000, kb, 63 * kb));

    setRegister(board, 0, 3, 0xC0);  // stored as 0x40: the same RAM kilobyte
    EXPECT_EQ(board.ppuRead(0x1400), 0x3C);
    EXPECT_EQ(board.mapperState().uint8s[4], 0x40);

    // The pair rule holds for RAM as well: 0x47 loses its lowest bit, giving 0x46 and 0x47.
    setRegister(board, 0, 0, 0x47);  // pair: RAM kilobytes 6 and 7
    board.ppuWrite(0x0000, 0x66);
    board.ppuWrite(0x0400, 0x77);
    EXPECT_EQ(board.mapperState().uint8s[13 + 6 * kb], 0x66);
    EXPECT_EQ(board.mapperState().uint8s[13 + 7 * kb], 0x77);
    EXPECT_EQ(board.ppuRead(0x2000), 0);
}

TEST(TQROM, PrgBanksWithoutReduction) {
    SyntheticCartridge cartridge(MapperIdentifier::TQROM, 8, 8);
    Mapper_TQROM board(cartridge, std::nullopt);
    EXPECT_TRUE(prgBanksAre(board, {0, 1, 14, 15}));
    // The windows wrap what they show into the 16 banks: 0x45 is 69 and shows bank 5, and 0x3F is
    // 63 and shows bank 15. The stored offset keeps the full 63, so reading the state must not be
    // expected to give a reduced bank.
    setRegister(board, 0, 6, 0x45);
    setRegister(board, 0, 7, 0x3F);
    EXPECT_TRUE(prgBanksAre(board, {5, 15, 14, 15}));
    EXPECT_EQ(board.mapperState().ints[1], 0x3F * 8 * kb);  // kept unreduced
    board.cpuWrite(0x8000, 0x40);
    EXPECT_TRUE(prgBanksAre(board, {14, 15, 5, 15}));
}

TEST(TQROM, ChrModeOneSwapsTheHalves) {
    SyntheticCartridge cartridge(MapperIdentifier::TQROM, 8, 8);
    Mapper_TQROM board(cartridge, std::nullopt);
    for (std::uint8_t r = 0; r < 6; ++r)
        setRegister(board, 0x80, r, std::array<std::uint8_t, 6>{5, 10, 20, 21, 22, 23}[r]);
    EXPECT_TRUE(chrBanksAre(board, {20, 21, 22, 23, 4, 5, 10, 11}));
}

TEST(TQROM, StateTakesMirroringOnlyWhenAccepted) {
    SyntheticCartridge cartridge(MapperIdentifier::TQROM, 8, 8);
    Mapper_TQROM board(cartridge, std::nullopt);
    setRegister(board, 0, 2, 0x41);
    board.ppuWrite(0x1000, 0x11);
    board.cpuWrite(0xA000, 1);
    board.cpuWrite(0xC000, 4);
    board.cpuWrite(0x6000, 0x22);

    const MapperState saved = board.mapperState();
    // 13 register bytes and 8192 bytes of pattern RAM.
    ASSERT_EQ(saved.uint8s.size(), 8205u);
    EXPECT_EQ(saved.ints.size(), 12u);
    EXPECT_EQ(saved.uint8s[11], 4);
    EXPECT_EQ(saved.uint8s[13 + kb], 0x11);
    Mapper_TQROM restored(cartridge, saved);
    EXPECT_EQ(restored.mapperState(), saved);
    EXPECT_TRUE(chrWindowIs(restored, 0, 2 * kb, 0));
    EXPECT_EQ(restored.ppuRead(0x1000), 0x11);
    EXPECT_EQ(restored.cpuRead(0x6000), 0);  // PRG RAM is not part of this record
    EXPECT_EQ(restored.mirroringMode(), MirroringMode::horizontal);

    auto bad = saved;
    // One byte short. Unlike MMC3 and Namcot 118, this board checks the sizes before it takes the
    // mirroring, so a rejected record leaves it horizontal.
    bad.uint8s.resize(8204);
    bad.mirroringMode = 3;
    restored.setMapperState(bad);
    EXPECT_EQ(restored.mirroringMode(), MirroringMode::horizontal);
    auto good = saved;
    good.mirroringMode = 3;
    restored.setMapperState(good);
    EXPECT_EQ(restored.mirroringMode(), MirroringMode::single1);
}

// ---------------------------------------------------------------------------------------------
// TxSROM

std::array<std::int64_t, 4> pages(const Mapper_TxSROM& board) {
    // The four entries after the 12 bank offsets give the page, 0 or 1, behind each nametable from
    // 0x2000 to 0x2C00.
    const auto ints = board.mapperState().ints;
    return {ints[12], ints[13], ints[14], ints[15]};
}

TEST(TxSROM, ChrBankBitSevenPicksNametablePages) {
    SyntheticCartridge cartridge(MapperIdentifier::TxSROM, 8, 16);
    Mapper_TxSROM board(cartridge, std::nullopt);
    setRegister(board, 0x00, 0, 0x80);
    setRegister(board, 0x00, 1, 0x00);
    // In mode 0 bit 7 of R0 sets the page of the first two nametables and bit 7 of R1 that of the
    // last two. Writes at 0x2005 therefore read back at 0x2405, and writes at 0x2C05 at 0x2805.
    EXPECT_EQ(pages(board), (std::array<std::int64_t, 4>{1, 1, 0, 0}));
    board.ppuWrite(0x2005, 0xAB);
    EXPECT_EQ(board.ppuRead(0x2405), 0xAB);
    EXPECT_EQ(board.ppuRead(0x2805), 0);
    board.ppuWrite(0x2C05, 0xCD);
    EXPECT_EQ(board.ppuRead(0x2805), 0xCD);
    EXPECT_EQ(board.ppuRead(0x2005), 0xAB);

    struct Case {
        std::uint8_t mode, r, value;
        std::array<std::int64_t, 4> pages;
    };
    // Applied one after the other.
    const Case cases[] = {
        {0x00, 1, 0xFF, {1, 1, 1, 1}}, {0x00, 2, 0x00, {1, 1, 1, 1}}, {0x00, 6, 0x00, {1, 1, 1, 1}},
        {0x80, 0, 0x00, {1, 1, 1, 1}}, {0x80, 2, 0x00, {0, 1, 1, 1}}, {0x80, 3, 0x7F, {0, 0, 1, 1}},
        {0x80, 5, 0x00, {0, 0, 1, 0}}, {0x80, 4, 0x80, {0, 0, 1, 0}}, {0xC0, 7, 0x00, {0, 0, 1, 0}},
        {0x00, 0, 0x80, {1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        setRegister(board, c.mode, c.r, c.value);
        EXPECT_EQ(pages(board), c.pages) << "mode " << int(c.mode) << " R" << int(c.r) << " = " << int(c.value);
    }
    // The board does not answer for 0x3000 and up: reads give 0, and a write there must not reach
    // the byte at 0x2005, 0x1000 lower.
    EXPECT_EQ(board.ppuRead(0x3005), 0);
    board.ppuWrite(0x3005, 0x11);
    EXPECT_EQ(board.ppuRead(0x2005), 0xAB);
}

TEST(TxSROM, BitSevenAlsoTakesPartInTheChrReduction) {
    SyntheticCartridge cartridge(MapperIdentifier::TxSROM, 8, 16);  // 128 banks
    Mapper_TxSROM board(cartridge, std::nullopt);
    setRegister(board, 0x00, 2, 0x81);
    // 0x81 is -127, which modulo 128 banks is 1. The register byte keeps bit 7, since that bit
    // also chooses the nametable page.
    EXPECT_TRUE(chrWindowIs(board, 0x1000, kb, 1 * kb));
    EXPECT_EQ(board.mapperState().uint8s[3], 0x81);
}

TEST(TxSROM, WritablePatternMemoryAndFixedMirroring) {
    SyntheticCartridge cartridge(MapperIdentifier::TxSROM, 8, 0, MirroringMode::vertical);
    Mapper_TxSROM board(cartridge, std::nullopt);
    EXPECT_EQ(board.mapperState().chr.size(), 8192u);
    board.ppuWrite(0x0123, 0x45);
    EXPECT_EQ(board.ppuRead(0x0123), 0x45);
    // The mirroring register does nothing on this board, because the pages come from the CHR
    // registers; the mode stays as the cartridge gave it.
    board.cpuWrite(0xA000, 1);
    EXPECT_EQ(board.mirroringMode(), MirroringMode::vertical);
    EXPECT_EQ(board.mapperState().chr[0x123], 0x45);
}

TEST(TxSROM, StateRoundTripAndRejection) {
    SyntheticCartridge cartridge(MapperIdentifier::TxSROM, 8, 16, MirroringMode::vertical);
    Mapper_TxSROM board(cartridge, std::nullopt);
    // In mode 0x80 R3 serves the second nametable, so bit 7 of 0x85 puts page 1 behind 0x2400. The
    // byte written there later lands in the second kilobyte of the saved pages.
    setRegister(board, 0x80, 3, 0x85);
    setRegister(board, 0x40, 6, 0x03);
    board.ppuWrite(0x2400, 0x42);
    board.ppuWrite(0x0010, 0x24);
    board.cpuWrite(0xC000, 9);
    board.cpuWrite(0xE001, 0);

    const MapperState saved = board.mapperState();
    EXPECT_EQ(saved.ints.size(), 16u);
    // 13 register bytes and two nametable pages of 1024 bytes. Pattern memory travels in the chr
    // vector.
    ASSERT_EQ(saved.uint8s.size(), 2061u);
    EXPECT_EQ(saved.uint8s[13 + 1024], 0x42);
    EXPECT_EQ(saved.bools, std::vector<bool>{true});
    Mapper_TxSROM viaConstructor(cartridge, saved);
    Mapper_TxSROM viaSetter(cartridge, std::nullopt);
    viaSetter.setMapperState(saved);
    for (Mapper_TxSROM* restored : {&viaConstructor, &viaSetter}) {
        EXPECT_EQ(restored->mapperState(), saved);
        EXPECT_TRUE(sameView(board, *restored));
        EXPECT_EQ(restored->ppuRead(0x2400), 0x42);
    }

    // Never takes the mirroring; short records are ignored.
    auto other = saved;
    other.mirroringMode = 0;
    viaSetter.setMapperState(other);
    EXPECT_EQ(viaSetter.mirroringMode(), MirroringMode::vertical);
    // Each round breaks one size by one element and also empties the pattern memory. The state
    // must come back equal to the saved one, so the sizes have to be checked before anything is
    // copied.
    for (int which = 0; which < 3; ++which) {
        auto bad = saved;
        bad.ints[12] = 0;
        bad.chr.clear();
        if (which == 0) bad.uint8s.resize(2060);
        if (which == 1) bad.ints.resize(15);
        if (which == 2) bad.bools.clear();
        viaSetter.setMapperState(bad);
        EXPECT_EQ(viaSetter.mapperState(), saved) << which;
    }
}

TEST(TxSROM, StoredPageNumbersKeepTheirLowestBit) {
    SyntheticCartridge cartridge(MapperIdentifier::TxSROM, 8, 8);
    Mapper_TxSROM board(cartridge, std::nullopt);
    MapperState s = board.mapperState();
    s.uint8s[13 + 1024 + 7] = 0x5E;  // page 1, byte 7
    // Odd numbers become page 1 and even ones page 0, negative values included. A plain remainder
    // would turn -1 into -1 and index outside the two pages.
    s.ints[12] = 3;
    s.ints[13] = -1;
    s.ints[14] = std::numeric_limits<std::int64_t>::min();
    s.ints[15] = 1000000;
    board.setMapperState(s);
    EXPECT_EQ(pages(board), (std::array<std::int64_t, 4>{1, 1, 0, 0}));
    EXPECT_EQ(board.ppuRead(0x2007), 0x5E);
    EXPECT_EQ(board.ppuRead(0x2407), 0x5E);
    EXPECT_EQ(board.ppuRead(0x2807), 0);
    // The last byte of the fourth nametable, which now lies on page 0, so it is byte 1023 of the
    // saved pages.
    board.ppuWrite(0x2FFF, 0x77);
    EXPECT_EQ(board.mapperState().uint8s[13 + 1023], 0x77);
}

// ---------------------------------------------------------------------------------------------
// Namcot 118 / Tengen MIMIC-1

TEST(Namcot118, OnlyTheBankRegistersAndSram) {
    SyntheticCartridge cartridge(MapperIdentifier::Namcot118_TengenMimic1, 8, 8, MirroringMode::vertical);
    Mapper_Namcot118_TengenMimic1 board(cartridge, std::nullopt);
    const MapperState before = board.mapperState();
    // These addresses would set mirroring, counter and interrupt registers on MMC3; here they must
    // leave the whole record unchanged.
    for (std::uint16_t address : {0xA000, 0xA001, 0xC000, 0xC001, 0xE000, 0xE001, 0x5000})
        board.cpuWrite(address, 0xFF);
    EXPECT_EQ(board.mapperState(), before);
    EXPECT_EQ(board.mirroringMode(), MirroringMode::vertical);
    EXPECT_EQ(board.step(100, 260, rendering), std::nullopt);
    EXPECT_TRUE(before.bools.empty());
    // Two bytes fewer than the 13 of the counter boards, whose last two are the reload value and
    // the counter. PRG RAM is not in the record, and chr holds the full 64 KB of pattern memory.
    EXPECT_EQ(before.uint8s.size(), 11u);
    EXPECT_EQ(before.chr.size(), 64 * kb);
}

TEST(Namcot118, PatternMemoryIsWritableAndSaved) {
    SyntheticCartridge cartridge(MapperIdentifier::Namcot118_TengenMimic1, 8, 0);
    Mapper_Namcot118_TengenMimic1 board(cartridge, std::nullopt);
    setRegister(board, 0, 2, 3);
    board.ppuWrite(0x1001, 0x31);
    EXPECT_EQ(board.ppuRead(0x1001), 0x31);
    // R2 = 3 maps kilobyte 3 at 0x1000, so the write lands in the saved memory at the banked
    // offset and not at the PPU address.
    EXPECT_EQ(board.mapperState().chr.at(3 * kb + 1), 0x31);
}

TEST(Namcot118, StateRoundTripAndMirroringBeforeTheCheck) {
    SyntheticCartridge cartridge(MapperIdentifier::Namcot118_TengenMimic1, 8, 8);
    Mapper_Namcot118_TengenMimic1 board(cartridge, std::nullopt);
    for (std::uint8_t r = 0; r < 8; ++r) setRegister(board, 0xC0, r, 0x21 + r);
    board.ppuWrite(0x0000, 0x99);

    const MapperState saved = board.mapperState();
    Mapper_Namcot118_TengenMimic1 viaConstructor(cartridge, saved);
    Mapper_Namcot118_TengenMimic1 viaSetter(cartridge, std::nullopt);
    viaSetter.setMapperState(saved);
    for (auto* restored : {&viaConstructor, &viaSetter}) {
        EXPECT_EQ(restored->mapperState(), saved);
        EXPECT_TRUE(sameView(board, *restored));
    }

    auto bad = saved;
    // One byte short of 11. The record is refused, but its mirroring has already been taken, so
    // mode 2 shows as single0 while registers and pattern memory stay.
    bad.uint8s.resize(10);
    bad.mirroringMode = 2;
    bad.chr.clear();
    viaSetter.setMapperState(bad);
    EXPECT_EQ(viaSetter.mirroringMode(), MirroringMode::single0);
    EXPECT_EQ(viaSetter.mapperState().uint8s, saved.uint8s);
    EXPECT_EQ(viaSetter.mapperState().chr, saved.chr);
    auto fewInts = saved;
    // The offsets are counted too: 11 of 12 is refused, and the emptied chr must not replace the
    // board's memory.
    fewInts.ints.resize(11);
    fewInts.chr.clear();
    viaSetter.setMapperState(fewInts);
    EXPECT_EQ(viaSetter.mapperState().chr, saved.chr);
}

}  // namespace
}  // namespace kestrel
