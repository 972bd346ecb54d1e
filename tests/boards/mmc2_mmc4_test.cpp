/*
 * Checks the MMC2 and MMC4 boards through their bus and state interfaces, using cartridges whose
 * ROM bytes hold their own bank number, so a value read back says which bank is mapped. Tests
 * build fresh boards through the factory, write registers with cpuWrite and compare what cpuRead
 * and ppuRead return. A pattern fetch near the end of a 4 KB half can flip the latch that picks
 * that half's CHR register, so ppuRead changes state as well as reporting it, and the order of
 * reads matters. The later tests save that state, restore it, and feed in short or out-of-range
 * records.
 */
#include "boards/mmc2_mmc4.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "machine/mapper_factory.h"
#include "numbered_cartridge.h"

namespace kestrel {
namespace {

using testing::NumberedCartridge;

constexpr std::uint8_t mmc2 = 9;
constexpr std::uint8_t mmc4 = 10;

// PRG bytes name their 8 KB bank, CHR bytes their 4 KB bank.
std::unique_ptr<MapperProtocol> makeBoard(std::uint8_t mapper, std::size_t prgBlocks = 8, std::size_t chrBlocks = 16) {
    // The block counts are in 16 KB of PRG and 8 KB of CHR, so the defaults give 16 PRG banks of 8
    // KB and 32 CHR banks of 4 KB. The cartridge is a local that is destroyed on return, so the
    // board has to work without it.
    NumberedCartridge cartridge(mapper, prgBlocks, chrBlocks, 8192, 4096, MirroringMode::horizontal);
    return makeMapper(cartridge);
}

TEST(Mmc2Mmc4Test, FactoryBuildsBothBoards) {
    auto a = makeBoard(mmc2);
    auto b = makeBoard(mmc4);
    EXPECT_EQ(typeid(*a), typeid(Mapper_MMC2));
    EXPECT_EQ(typeid(*b), typeid(Mapper_MMC4));
    for (auto* board : {a.get(), b.get()}) {
        EXPECT_FALSE(board->hasStep());
        EXPECT_FALSE(board->hasExtendedNametableMapping());
        EXPECT_EQ(board->mirroringMode(), MirroringMode::horizontal);
    }
}

struct PowerOnCase {
    std::uint8_t mapper;
    std::uint16_t address;
    bool ppu;
    std::uint8_t expected;
};

// 128 KB PRG (16 banks of 8 KB), 128 KB CHR (32 banks of 4 KB).
TEST(Mmc2Mmc4Test, PowerOnLayout) {
    // MMC2 fixes the last three 8 KB banks from $A000 up, so 16 banks give 13, 14 and 15 there.
    const PowerOnCase cases[] = {
        {mmc2, 0x8000, false, 0},
        {mmc2, 0x9FFF, false, 0},
        {mmc2, 0xA000, false, 13},
        {mmc2, 0xC000, false, 14},
        {mmc2, 0xFFFF, false, 15},
        {mmc2, 0x6000, false, 0},
        {mmc2, 0x5000, false, 0},
        // Latches start at 1: chrBanks1[1] = 0 and chrBanks2[1] = 0.
        {mmc2, 0x0000, true, 0},
        {mmc2, 0x1000, true, 0},
        {mmc2, 0x2000, true, 0},
        // MMC4: 16 KB at $8000 is banks 0-1, the fixed 16 KB the last two.
        {mmc4, 0x8000, false, 0},
        {mmc4, 0xA000, false, 1},
        {mmc4, 0xC000, false, 14},
        {mmc4, 0xFFFF, false, 15},
        {mmc4, 0x0000, true, 0},
        {mmc4, 0x1FFF, true, 0},
    };
    for (const auto& c : cases) {
        auto board = makeBoard(c.mapper);
        const auto value = c.ppu ? board->ppuRead(c.address) : board->cpuRead(c.address);
        EXPECT_EQ(value, c.expected) << "mapper " << int(c.mapper) << " address " << std::hex << c.address;
    }
}

struct RegisterCase {
    std::uint8_t mapper;
    std::uint16_t writeAddress;
    std::uint8_t value;
    std::uint16_t readAddress;
    bool ppu;
    bool tripUpperToZero;  // fetch $1FD8 first, so that the upper half uses chrBanks2[0]
    bool tripLowerToZero;  // fetch $0FD8 first
    std::uint8_t expected;
};

TEST(Mmc2Mmc4Test, BankRegisters) {
    // MMC2 masks 0x15 to 5 and shows 8 KB bank 5. MMC4 masks 0x09 to 1 and doubles it, since its
    // bank is 16 KB, which gives 8 KB bank 2 at $8000. With value 3 the upper half at $BFFF is 3 *
    // 2 + 1 = 7. A write to $9FFF lies below the PRG register and changes nothing.
    const RegisterCase cases[] = {
        // PRG: MMC2 8 KB banks with mask 15, MMC4 16 KB banks with mask 7 (128 KB PRG).
        {mmc2, 0xA000, 0x0F, 0x8000, false, false, false, 15},
        {mmc2, 0xAFFF, 0x05, 0x9FFF, false, false, false, 5},
        {mmc2, 0xA000, 0x15, 0x8000, false, false, false, 5},
        {mmc2, 0xA000, 0x05, 0xA000, false, false, false, 13},
        {mmc2, 0x9FFF, 0x05, 0x8000, false, false, false, 0},
        {mmc4, 0xA000, 0x09, 0x8000, false, false, false, 2},
        {mmc4, 0xA000, 0x03, 0xBFFF, false, false, false, 7},
        {mmc4, 0xA000, 0x03, 0xC000, false, false, false, 14},
        // CHR: the register chosen by the latch, 4 KB banks, mask 31 for 32 banks.
        {mmc2, 0xB000, 0x07, 0x0000, true, false, true, 7},
        {mmc2, 0xB000, 0x07, 0x0000, true, false, false, 0},
        {mmc2, 0xC000, 0x09, 0x0FFF, true, false, false, 9},
        {mmc2, 0xCFFF, 0x29, 0x0000, true, false, false, 9},
        {mmc2, 0xD000, 0x11, 0x1000, true, true, false, 17},
        {mmc2, 0xE000, 0x12, 0x1000, true, false, false, 18},
        {mmc4, 0xB000, 0x03, 0x0000, true, false, true, 3},
        {mmc4, 0xC000, 0x1F, 0x0000, true, false, false, 31},
        {mmc4, 0xD000, 0x04, 0x1FFF, true, true, false, 4},
        {mmc4, 0xE000, 0x05, 0x1000, true, false, false, 5},
    };
    for (const auto& c : cases) {
        auto board = makeBoard(c.mapper);
        // Both latches start at 1, which hides the $B000 and $D000 registers. These fetches move a
        // latch to 0 so that the written value can be seen; the second $B000 row leaves the fetch
        // out and so reads 0, not 7.
        if (c.tripUpperToZero) board->ppuRead(0x1FD8);
        if (c.tripLowerToZero) board->ppuRead(0x0FD8);
        board->cpuWrite(c.writeAddress, c.value);
        const auto value = c.ppu ? board->ppuRead(c.readAddress) : board->cpuRead(c.readAddress);
        EXPECT_EQ(value, c.expected) << "mapper " << int(c.mapper) << " write " << std::hex << c.writeAddress << "="
                                     << int(c.value) << " read " << c.readAddress;
    }
}

TEST(Mmc2Mmc4Test, PrgAndChrMasksFollowTheCartridgeSize) {
    // MMC2 with 64 KB PRG: mask (2*4-1)&15 = 7. 32 KB CHR: mask (2*4-1)&31 = 7.
    auto small2 = makeBoard(mmc2, 4, 4);
    small2->cpuWrite(0xA000, 0x0F);
    EXPECT_EQ(small2->cpuRead(0x8000), 7);
    small2->ppuRead(0x0FD8);
    small2->cpuWrite(0xB000, 0x0F);
    EXPECT_EQ(small2->ppuRead(0x0000), 7);
    // MMC4 with 256 KB PRG: mask 15; 16 4 KB CHR banks: mask 15.
    auto big4 = makeBoard(mmc4, 16, 8);
    // 0x1F & 15 = 15, and 16 KB bank 15 begins at 8 KB bank 30.
    big4->cpuWrite(0xA000, 0x1F);
    EXPECT_EQ(big4->cpuRead(0x8000), 30);
    big4->cpuWrite(0xC000, 0x1F);
    EXPECT_EQ(big4->ppuRead(0x0000), 15);
    // 20 4 KB banks give mask 31; bank 25 folds back onto bank 5.
    auto odd4 = makeBoard(mmc4, 2, 10);
    // A mask alone is not enough when the bank count is no power of two: 25 passes it, and the
    // read still has to wrap to 25 - 20 = 5.
    odd4->cpuWrite(0xC000, 25);
    EXPECT_EQ(odd4->ppuRead(0x0000), 5);
}

struct LatchCase {
    std::uint8_t mapper;
    std::uint16_t fetch;
    int latch;     // which latch the fetch may trip (1 or 2)
    int newValue;  // -1: unchanged
};

TEST(Mmc2Mmc4Test, PatternFetchesTripTheLatches) {
    // MMC2 trips its lower latch at the single addresses $0FD8 and $0FE8, but its upper latch over
    // the ranges $1FD8-$1FDF and $1FE8-$1FEF. MMC4 uses ranges in both halves. Rows just outside a
    // range, such as $1FD7 and $1FF0, pin the edges, and $2FD8 shows that the high address bits
    // count too.
    const LatchCase cases[] = {
        {mmc2, 0x0FD8, 1, 0},  {mmc2, 0x0FD9, 1, -1}, {mmc2, 0x0FDF, 1, -1}, {mmc2, 0x0FE8, 1, 1},
        {mmc2, 0x0FE9, 1, -1}, {mmc2, 0x0FD0, 1, -1}, {mmc4, 0x0FD8, 1, 0},  {mmc4, 0x0FD9, 1, 0},
        {mmc4, 0x0FDF, 1, 0},  {mmc4, 0x0FE0, 1, -1}, {mmc4, 0x0FEF, 1, 1},  {mmc4, 0x0FF0, 1, -1},
        {mmc2, 0x1FD8, 2, 0},  {mmc2, 0x1FDF, 2, 0},  {mmc2, 0x1FE8, 2, 1},  {mmc2, 0x1FEF, 2, 1},
        {mmc2, 0x1FF0, 2, -1}, {mmc2, 0x1FD7, 2, -1}, {mmc4, 0x1FDF, 2, 0},  {mmc4, 0x1FF0, 2, -1},
        {mmc4, 0x1FE8, 2, 1},  {mmc2, 0x2FD8, 2, -1}, {mmc2, 0x2FD8, 1, -1},
    };
    for (const auto& c : cases) {
        // Distinct banks behind each register: latch 0 shows 3 (low) / 5 (high), latch 1 shows 4 / 6.
        for (int start : {0, 1}) {
            auto board = makeBoard(c.mapper);
            board->cpuWrite(0xB000, 3);
            board->cpuWrite(0xC000, 4);
            board->cpuWrite(0xD000, 5);
            board->cpuWrite(0xE000, 6);
            // Puts the latch at its starting value first. Both starts are needed, because a fetch
            // that sets 0 looks the same as one that does nothing if the latch was already 0.
            const std::uint16_t setter = c.latch == 1 ? (start ? 0x0FE8 : 0x0FD8) : (start ? 0x1FE8 : 0x1FD8);
            // The probes lie at the bottom of each half, away from the trip addresses, so probing
            // does not move the latch.
            const std::uint16_t probe = c.latch == 1 ? 0x0000 : 0x1000;
            board->ppuRead(setter);
            const std::uint8_t before = board->ppuRead(probe);
            const std::uint8_t during = board->ppuRead(c.fetch);
            const std::uint8_t after = board->ppuRead(probe);
            const int expectedLatch = c.newValue < 0 ? start : c.newValue;
            // For MMC2 and $0FE8, starting at 0: before is 3, during is still 3, and after is 3 +
            // 1 = 4.
            const std::uint8_t expectedBank = c.latch == 1 ? 3 + expectedLatch : 5 + expectedLatch;
            EXPECT_EQ(after, expectedBank) << "mapper " << int(c.mapper) << " fetch " << std::hex << c.fetch;
            // The fetch that trips the latch still reads through the old bank.
            if (c.fetch < 0x2000 && (c.fetch < 0x1000) == (c.latch == 1)) {
                EXPECT_EQ(during, before);
            }
            if (c.fetch >= 0x2000) {
                EXPECT_EQ(during, 0);
            }
        }
    }
}

TEST(Mmc2Mmc4Test, MirroringRegister) {
    for (auto mapper : {mmc2, mmc4}) {
        auto board = makeBoard(mapper);
        // Bit 0 alone decides, so 0x03 gives horizontal and 0xFE vertical.
        board->cpuWrite(0xF000, 0x00);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
        board->cpuWrite(0xFFFF, 0x03);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::horizontal);
        board->cpuWrite(0xF000, 0xFE);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    }
}

TEST(Mmc2Mmc4Test, WorkRamIsReadOnlyOnMmc2AndWritableOnMmc4) {
    auto a = makeBoard(mmc2);
    a->cpuWrite(0x6000, 0x5A);
    a->cpuWrite(0x7FFF, 0x5A);
    EXPECT_EQ(a->cpuRead(0x6000), 0);
    EXPECT_EQ(a->cpuRead(0x7FFF), 0);
    auto b = makeBoard(mmc4);
    b->cpuWrite(0x6000, 0x5A);
    b->cpuWrite(0x7FFF, 0xA5);
    EXPECT_EQ(b->cpuRead(0x6000), 0x5A);
    EXPECT_EQ(b->cpuRead(0x7FFF), 0xA5);
    // The ROM is never written.
    b->cpuWrite(0x8000, 0x77);
    EXPECT_EQ(b->cpuRead(0x8000), 0);
}

TEST(Mmc2Mmc4Test, EmptyCartridgeReadsZero) {
    for (auto mapper : {mmc2, mmc4}) {
        // With no PRG and no CHR there is no bank to fold into, and a reduction by the bank count
        // would divide by zero. Both pattern addresses below are trip addresses, so the latch path
        // runs on empty memory too.
        auto board = makeBoard(mapper, 0, 0);
        board->cpuWrite(0xA000, 0xFF);
        board->cpuWrite(0xB000, 0xFF);
        EXPECT_EQ(board->cpuRead(0x8000), 0);
        EXPECT_EQ(board->cpuRead(0xFFFF), 0);
        EXPECT_EQ(board->ppuRead(0x0FD8), 0);
        EXPECT_EQ(board->ppuRead(0x1FE8), 0);
    }
}

// Drives a board into a distinctive state: banks, latches, mirroring and (MMC4) RAM.
void scramble(MapperProtocol& board) {
    // Each bank register gets a value of its own, small enough to pass the masks of the default
    // cartridge, so swapped fields show up in the saved state.
    board.cpuWrite(0xA000, 0x03);
    board.cpuWrite(0xB000, 0x0A);
    board.cpuWrite(0xC000, 0x0B);
    board.cpuWrite(0xD000, 0x0C);
    board.cpuWrite(0xE000, 0x0D);
    board.cpuWrite(0xF000, 0x00);
    board.cpuWrite(0x6123, 0x42);
    // The fetches leave latch 1 at 0 and latch 2 at 1, so the two can be told apart in the record.
    board.ppuRead(0x0FD8);
    board.ppuRead(0x1FE8);
}

TEST(Mmc2Mmc4Test, StateLayout) {
    auto a = makeBoard(mmc2);
    const auto fresh = a->mapperState();
    EXPECT_EQ(fresh.mirroringMode, static_cast<std::uint8_t>(MirroringMode::horizontal));
    // The record holds latch 1, latch 2, the $B000, $C000, $D000 and $E000 registers, then the PRG
    // bank. MMC2 starts with 1 in the $D000 register and MMC4 with 0; at power-on this is hidden,
    // because latch 2 is 1 and selects $E000.
    EXPECT_EQ(fresh.ints, (std::vector<std::int64_t>{1, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(fresh.uint8s, Bytes(8192, 0));
    EXPECT_TRUE(fresh.bools.empty());
    EXPECT_TRUE(fresh.chr.empty());
    EXPECT_EQ(makeBoard(mmc4)->mapperState().ints, (std::vector<std::int64_t>{1, 1, 0, 0, 0, 0, 0}));

    auto b = makeBoard(mmc4);
    scramble(*b);
    const auto state = b->mapperState();
    EXPECT_EQ(state.mirroringMode, static_cast<std::uint8_t>(MirroringMode::vertical));
    EXPECT_EQ(state.ints, (std::vector<std::int64_t>{0, 1, 0x0A, 0x0B, 0x0C, 0x0D, 3}));
    ASSERT_EQ(state.uint8s.size(), 8192u);
    EXPECT_EQ(state.uint8s[0x123], 0x42);
}

TEST(Mmc2Mmc4Test, StateRoundTripRestoresBehaviour) {
    for (auto mapper : {mmc2, mmc4}) {
        auto source = makeBoard(mapper);
        scramble(*source);
        // Taken before the reads, because the fetch of $1FD8 below moves latch 2.
        const auto state = source->mapperState();

        // Pattern fetches move the latches, so the source is read once, in the same order.
        const std::uint16_t cpuAddresses[] = {0x6123, 0x8000, 0xA000, 0xC000, 0xE000};
        // $1000 first shows the $E000 register, 0x0D. After $1FD8 trips latch 2 to 0 it shows the
        // $D000 register, 0x0C, so a restore that lost either one would be caught.
        const std::uint16_t ppuAddresses[] = {0x0000, 0x1000, 0x0FD8, 0x0000, 0x1FD8, 0x1000};
        std::vector<std::uint8_t> expected;
        for (auto address : cpuAddresses) expected.push_back(source->cpuRead(address));
        for (auto address : ppuAddresses) expected.push_back(source->ppuRead(address));

        auto restored = makeBoard(mapper);
        restored->setMapperState(state);
        NumberedCartridge cartridge(mapper, 8, 16, 8192, 4096);
        auto built = makeMapper(cartridge, state);
        for (auto* board : {restored.get(), built.get()}) {
            EXPECT_EQ(board->mapperState(), state);
            EXPECT_EQ(board->mirroringMode(), source->mirroringMode());
            std::vector<std::uint8_t> actual;
            for (auto address : cpuAddresses) actual.push_back(board->cpuRead(address));
            for (auto address : ppuAddresses) actual.push_back(board->ppuRead(address));
            EXPECT_EQ(actual, expected) << "mapper " << int(mapper);
        }
    }
}

TEST(Mmc2Mmc4Test, ShortStatesAreCompletedWithDefaults) {
    for (auto mapper : {mmc2, mmc4}) {
        auto board = makeBoard(mapper);
        scramble(*board);
        MapperState state;
        state.mirroringMode = 9;  // names no mirroring: kept
        // Just the two latches are given. The other five values must come from the power-on
        // defaults and not from what scramble left behind.
        state.ints = {0, 0};
        state.uint8s = Bytes(100, 0xEE);  // too short: RAM cleared
        board->setMapperState(state);
        const std::int64_t chrBanks2Default = mapper == mmc2 ? 1 : 0;
        EXPECT_EQ(board->mapperState().ints, (std::vector<std::int64_t>{0, 0, 0, 0, chrBanks2Default, 0, 0}));
        EXPECT_EQ(board->mapperState().uint8s, Bytes(8192, 0));
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
        EXPECT_EQ(board->cpuRead(0x8000), 0);
        // Latch 2 is 0, so this shows the $D000 register, the one whose default differs between
        // the boards.
        EXPECT_EQ(board->ppuRead(0x1000), chrBanks2Default);

        // A valid raw mirroring value is taken.
        state.mirroringMode = static_cast<std::uint8_t>(MirroringMode::single1);
        board->setMapperState(state);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::single1);
    }
}

TEST(Mmc2Mmc4Test, UnmaskedStateValuesWrapInsteadOfFailing) {
    for (auto mapper : {mmc2, mmc4}) {
        auto board = makeBoard(mapper);
        MapperState state;
        // Latches outside 0/1 select by the wrapped rule; huge banks fold into the memory.
        state.ints = {-3, 6, 0, INT64_MAX, -1, 0, INT64_MIN};
        // The wrap must be a true modulo. In C++ -3 % 2 is -1, which would index before the array;
        // here -3 counts as 1 and 6 as 0. INT64_MIN is a multiple of both 8 and 16, so its bank
        // folds to 0.
        board->setMapperState(state);
        EXPECT_EQ(board->mapperState().ints, state.ints);  // taken as stored
        // Latch -3 selects chrBanks1[1] = INT64_MAX: bank 2^63-1 mod 32 = 31.
        EXPECT_EQ(board->ppuRead(0x0000), 31);
        // Latch 6 selects chrBanks2[0] = -1: the last bank.
        EXPECT_EQ(board->ppuRead(0x1000), 31);
        // prgBank1 = INT64_MIN: 8 KB (MMC2) or 16 KB (MMC4) bank 0 after folding.
        EXPECT_EQ(board->cpuRead(0x8000), 0);
    }
}

}  // namespace
}  // namespace kestrel
