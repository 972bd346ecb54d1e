/*
 * Drives three bank-switching boards through their bus interface and checks bank windows,
 * mirroring, RAM, the interrupt counter and saved state. A board is built from a cartridge whose
 * bytes carry their bank numbers, so one read after a register write tells which bank a window
 * shows. The interrupt tests share helpers that hide the different register addresses; the latch
 * has to be set before the control write, because that write loads the counter from it. The state
 * tests capture a record, load it into another board or alter it first, and compare behaviour or
 * records afterwards.
 */
#include "boards/vrc.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "machine/mapper_factory.h"
#include "numbered_cartridge.h"

namespace kestrel {
namespace {

using testing::NumberedCartridge;

// Numbers put in the cartridge header, from which the factory picks the board. The first two
// boards have the same registers but swap the roles of the low address lines, which is why many
// tests choose an address by mapper.
constexpr std::uint8_t vrc23 = 23;
constexpr std::uint8_t vrc25 = 25;
constexpr std::uint8_t vrc7 = 85;

// PRG bytes name their 8 KB bank, CHR bytes their 1 KB bank.
std::unique_ptr<MapperProtocol> makeBoard(std::uint8_t mapper, std::size_t prgBlocks = 8, std::size_t chrBlocks = 32) {
    // The defaults give 16 PRG banks of 8 KB and 256 CHR banks of 1 KB, so an 8-bit CHR bank
    // number reads back as itself, without wrapping.
    NumberedCartridge cartridge(mapper, prgBlocks, chrBlocks, 8192, 1024, MirroringMode::vertical);
    // The cartridge is a local that ends with this function, so the returned board must not keep
    // references into it.
    return makeMapper(cartridge);
}

// Number of steps until the first irq, or -1 within the limit.
int stepsUntilIrq(MapperProtocol& board, int limit) {
    // Counts from 1, and the step that reports the interrupt is included. The steps are really
    // spent: after a result of -1 the board has moved on by the whole limit.
    for (int i = 1; i <= limit; ++i) {
        if (board.step(0, 0, {}) == Interrupt::irq) return i;
    }
    return -1;
}

TEST(VrcTest, FactoryBuildsTheThreeBoards) {
    auto a = makeBoard(vrc23);
    auto b = makeBoard(vrc25);
    auto c = makeBoard(vrc7);
    // Applied to a dereferenced polymorphic object, typeid gives its dynamic type, so this
    // compares the exact class and not just a base of it.
    EXPECT_EQ(typeid(*a), typeid(Mapper_VRC2b_VRC4e_VRC4f));
    EXPECT_EQ(typeid(*b), typeid(Mapper_VRC2c_VRC4b_VRC4d));
    EXPECT_EQ(typeid(*c), typeid(Mapper_VRC7));
    for (auto* board : {a.get(), b.get(), c.get()}) {
        EXPECT_TRUE(board->hasStep());
        EXPECT_FALSE(board->hasExtendedNametableMapping());
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
        // PRG: [0, 0, second-last, last] of 16 banks.
        EXPECT_EQ(board->cpuRead(0x8000), 0);
        EXPECT_EQ(board->cpuRead(0xA000), 0);
        // 8 blocks of 16 KB make 16 banks, numbered 0 to 15; the second-last is 14 and the byte at
        // $FFFF lies in 15.
        EXPECT_EQ(board->cpuRead(0xC000), 14);
        EXPECT_EQ(board->cpuRead(0xFFFF), 15);
        EXPECT_EQ(board->cpuRead(0x5000), 0);
        EXPECT_EQ(board->ppuRead(0x1FFF), 0);
        // The counter starts disabled, so a step on a new board requests nothing.
        EXPECT_EQ(board->step(0, 0, {}), std::nullopt);
    }
}

// The window follows from the address: two windows per 4 KB page from $B000, plus a two-bit
// register index whose upper bit picks the window and lower bit the nibble. Mapper 23 takes the
// lower bit from A0 or A2 and the upper from A1 or A3; mapper 25 swaps them. For example, $E00A on
// mapper 23 sets A1 and A3, giving index 2: page 3 times 2 plus 1 is window 7, low nibble.
struct ChrDecodeCase {
    std::uint8_t mapper;
    std::uint16_t address;
    int window;  // 1 KB window the write lands in, -1 for none
    bool highNibble;
};

// Writes 0x07 to one CHR register of a board whose windows all show bank 0 and
// finds where it landed: a low nibble gives bank 0x07, a high one bank 0x70.
TEST(VrcTest, AddressLinesSelectTheRegisterPerBoard) {
    const ChrDecodeCase cases[] = {
        {vrc23, 0xB000, 0, false}, {vrc23, 0xB001, 0, true},  {vrc23, 0xB002, 1, false}, {vrc23, 0xB003, 1, true},
        {vrc23, 0xB004, 0, true},  {vrc23, 0xB008, 1, false}, {vrc23, 0xB00C, 1, true},  {vrc23, 0xB010, 0, false},
        {vrc23, 0xBFF0, 0, false}, {vrc23, 0xC002, 3, false}, {vrc23, 0xD001, 4, true},  {vrc23, 0xE00A, 7, false},
        {vrc25, 0xB000, 0, false}, {vrc25, 0xB001, 1, false}, {vrc25, 0xB002, 0, true},  {vrc25, 0xB003, 1, true},
        {vrc25, 0xB004, 1, false}, {vrc25, 0xB008, 0, true},  {vrc25, 0xB00C, 1, true},  {vrc25, 0xB7F0, 0, false},
        {vrc25, 0xC001, 3, false}, {vrc25, 0xD002, 4, true},  {vrc25, 0xE005, 7, false},
    };
    for (const auto& c : cases) {
        // A new board per case keeps the other nibble and the other windows at 0, so the expected
        // values need no history.
        auto board = makeBoard(c.mapper);
        board->cpuWrite(c.address, 0x07);
        for (int window = 0; window < 8; ++window) {
            const std::uint8_t expected = window != c.window ? 0 : c.highNibble ? 0x70 : 0x07;
            // Offset $123 is arbitrary: all 1024 bytes of a bank hold the same number.
            EXPECT_EQ(board->ppuRead(static_cast<std::uint16_t>(window * 0x400 + 0x123)), expected)
                << "mapper " << int(c.mapper) << " write " << std::hex << c.address << " window " << window;
        }
    }
}

TEST(VrcTest, ChrBankNumbersHaveEightBitsSetInNibbles) {
    for (auto mapper : {vrc23, vrc25}) {
        auto board = makeBoard(mapper);
        board->cpuWrite(0xB000, 0x05);
        board->cpuWrite(0xB00F, 0x02);  // index 3 on both wirings: window 1, high nibble
        // Adds the high nibble to window 0 while its low nibble stays 5, giving 0x25.
        board->cpuWrite(mapper == vrc23 ? 0xB001 : 0xB002, 0x02);
        EXPECT_EQ(board->ppuRead(0x0000), 0x25);
        // Only the low four bits of the value count: 0x13 stores 3, so 0x25 becomes 0x35.
        board->cpuWrite(mapper == vrc23 ? 0xB001 : 0xB002, 0x13);
        EXPECT_EQ(board->ppuRead(0x03FF), 0x35);
        // Window 1 got only the high nibble 2 from the $B00F write, and the writes to window 0
        // must leave it alone.
        EXPECT_EQ(board->ppuRead(0x0400), 0x20);
        board->ppuWrite(0x0000, 0x99);  // pattern ROM
        EXPECT_EQ(board->ppuRead(0x0000), 0x35);
        EXPECT_EQ(board->ppuRead(0x2000), 0);
    }
}

struct PrgCase {
    std::uint8_t mapper;
    std::size_t prgBlocks;
    // Replayed in this order on a new board.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::array<std::uint8_t, 4> banks;  // 8 KB banks at $8000, $A000, $C000, $E000
};

// Bit 1 of the $9002 register exchanges the $8000 and $C000 windows: the bank chosen through $8000
// moves to $C000 and the second-last bank takes its place. The outcome must not depend on whether
// the bank or the swap bit is written first, and clearing the bit must bring the bank back. The
// $E000 window stays on the last bank throughout.
TEST(VrcTest, PrgBanksAndSwapMode) {
    const PrgCase cases[] = {
        {vrc23, 8, {{0x8000, 3}}, {3, 0, 14, 15}},
        {vrc23, 8, {{0x8003, 0x13}}, {3, 0, 14, 15}},    // mask 15 up to 128 KB
        {vrc23, 16, {{0x8000, 0x3F}}, {31, 0, 30, 31}},  // mask 31 above
        {vrc23, 8, {{0xA000, 5}}, {0, 5, 14, 15}},
        {vrc23, 8, {{0x8000, 3}, {0x9002, 0x02}}, {14, 0, 3, 15}},
        {vrc23, 8, {{0x9002, 0x02}, {0x8000, 3}}, {14, 0, 3, 15}},
        {vrc23, 8, {{0x8000, 3}, {0x9002, 0x02}, {0x9002, 0x00}}, {3, 0, 14, 15}},
        {vrc23, 8, {{0x8000, 3}, {0x9008, 0x02}}, {14, 0, 3, 15}},  // $9008 acts as $9002
        {vrc23, 8, {{0x8000, 3}, {0x9001, 0x02}}, {3, 0, 14, 15}},  // $9001 is ignored
        {vrc25, 8, {{0x8000, 3}, {0x9004, 0x02}}, {14, 0, 3, 15}},  // $9004 acts as $9002
        {vrc25, 8, {{0x8000, 3}, {0x9008, 0x02}}, {3, 0, 14, 15}},  // $9008 is $9001
        {vrc25, 8, {{0x8000, 3}, {0x9002, 0x02}}, {3, 0, 14, 15}},  // $9002 is $9001 too
        {vrc23, 8, {{0x8000, 3}, {0x900C, 0x02}}, {3, 0, 14, 15}},  // $9003 is ignored
        {vrc25, 1, {{0x8000, 1}}, {1, 0, 0, 1}},                    // a single 16 KB block: second-last 0, last 1
    };
    for (const auto& c : cases) {
        auto board = makeBoard(c.mapper, c.prgBlocks);
        for (auto [address, value] : c.writes) board->cpuWrite(address, value);
        for (int i = 0; i < 4; ++i) {
            const auto base = static_cast<std::uint16_t>(0x8000 + i * 0x2000);
            EXPECT_EQ(board->cpuRead(base), c.banks[i]) << "mapper " << int(c.mapper) << " window " << i;
            // First and last byte of the window must agree, which shows that all 8 KB come from
            // one bank.
            EXPECT_EQ(board->cpuRead(base + 0x1FFF), c.banks[i]);
        }
    }
}

// Only the low two bits select the mode: 0xFE & 3 is 2, hence single0.
TEST(VrcTest, MirroringRegister) {
    const std::pair<std::uint8_t, MirroringMode> cases[] = {
        {0, MirroringMode::vertical}, {1, MirroringMode::horizontal}, {2, MirroringMode::single0},
        {3, MirroringMode::single1},  {0xFE, MirroringMode::single0},
    };
    for (auto mapper : {vrc23, vrc25}) {
        for (auto [value, mode] : cases) {
            auto board = makeBoard(mapper);
            board->cpuWrite(0x9000, value);
            EXPECT_EQ(board->mirroringMode(), mode) << int(value);
        }
    }
}

// Bit 0 of the swap register puts a 2 KB RAM over $6000-$6FFF, where it appears twice, while $7000
// and up stay work RAM. The two memories are separate, so switching must neither copy nor lose
// what either holds.
TEST(VrcTest, InternalRamOverlaysTheLowerHalfOfWorkRam) {
    for (auto mapper : {vrc23, vrc25}) {
        auto board = makeBoard(mapper);
        board->cpuWrite(0x6000, 0x11);
        board->cpuWrite(0x7000, 0x22);
        // The same register on both boards: index bit 1 comes from A1 on mapper 23 and from A2 (or
        // A0) on mapper 25.
        const std::uint16_t swapRegister = mapper == vrc23 ? 0x9002 : 0x9004;
        board->cpuWrite(swapRegister, 0x01);
        EXPECT_EQ(board->cpuRead(0x6000), 0);  // the 2 KB RAM, still empty
        // $6800 is the second appearance of the 2 KB RAM, so the byte must show up at $6000.
        board->cpuWrite(0x6800, 0x33);
        EXPECT_EQ(board->cpuRead(0x6000), 0x33);
        EXPECT_EQ(board->cpuRead(0x6FFF & ~0x800), board->cpuRead(0x6FFF));
        EXPECT_EQ(board->cpuRead(0x7000), 0x22);
        board->cpuWrite(swapRegister, 0x00);
        EXPECT_EQ(board->cpuRead(0x6000), 0x11);
        // The 0x33 went to the small RAM; the work RAM at $6800 was never written.
        EXPECT_EQ(board->cpuRead(0x6800), 0);
    }
}

// Sets the counter's latch through whichever registers the board has.
void setLatch(MapperProtocol& board, std::uint8_t mapper, std::uint8_t latch) {
    // Mapper 85 takes the latch as one byte, the others as two nibbles at register index 0 and 1.
    // A latch of 0xFD is written as 0x0D and then 0x0F. The counter itself does not change until
    // it is loaded.
    if (mapper == vrc7) {
        board.cpuWrite(0xE008, latch);
    } else {
        board.cpuWrite(0xF000, latch & 0x0F);
        board.cpuWrite(0xF000 | (mapper == vrc23 ? 0x1 : 0x2), latch >> 4);
    }
}
// Bit 0 asks for counting to go on after an acknowledge, bit 1 enables the counter and loads it
// from the latch, and bit 2 selects cycle mode instead of scanline mode. Writing it also clears a
// pending request.
void control(MapperProtocol& board, std::uint8_t mapper, std::uint8_t value) {
    board.cpuWrite(mapper == vrc7 ? 0xF000 : (mapper == vrc23 ? 0xF002 : 0xF001), value);
}
// At $F003 both low address lines are set, so index 3 is reached on either wiring and one address
// serves mappers 23 and 25.
void acknowledge(MapperProtocol& board, std::uint8_t mapper) {
    board.cpuWrite(mapper == vrc7 ? 0xF010 : 0xF003, 0);
}

// One step is one PPU cycle. The counter requests when it is clocked past 0xFF, then reloads: from
// 0xFD the clocks give 0xFE, 0xFF and the overflow, so three clocks of 341 steps.
TEST(VrcTest, ScanlineModeCountsEvery341Cycles) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        setLatch(*board, mapper, 0xFD);
        control(*board, mapper, 0x02);
        EXPECT_EQ(stepsUntilIrq(*board, 5000), 3 * 341) << int(mapper);
        // The request repeats until acknowledged.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(board->step(0, 0, {}), Interrupt::irq);
        acknowledge(*board, mapper);
        // Bit 0 was clear: the acknowledge also stopped the counter.
        EXPECT_EQ(stepsUntilIrq(*board, 20000), -1) << int(mapper);
        EXPECT_EQ(board->mapperState().bools[2], false);
    }
}

TEST(VrcTest, AcknowledgeKeepsCountingWhenAsked) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        setLatch(*board, mapper, 0xFE);
        control(*board, mapper, 0x03);
        EXPECT_EQ(stepsUntilIrq(*board, 5000), 2 * 341);
        acknowledge(*board, mapper);
        // This step uses up one PPU cycle, which is why the next count is one short of 2 * 341.
        EXPECT_EQ(board->step(0, 0, {}), std::nullopt);
        // Reloaded from the latch: two more clocks; the prescaler kept running.
        EXPECT_EQ(stepsUntilIrq(*board, 5000), 2 * 341 - 1) << int(mapper);
    }
}

// A CPU cycle is three PPU cycles, so the counter is clocked on every third step. Latch 0xFF
// overflows on the first clock, after 3 steps; 0xF0 needs 16 clocks, after 48.
TEST(VrcTest, CycleModeClocksOncePerCpuCycle) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        setLatch(*board, mapper, 0xFF);
        control(*board, mapper, 0x06);
        EXPECT_EQ(stepsUntilIrq(*board, 10), 3) << int(mapper);
        control(*board, mapper, 0x06);  // also clears the line
        setLatch(*board, mapper, 0xF0);
        // The new latch reaches the counter only through this write; the overflow had already
        // reloaded it with 0xFF.
        control(*board, mapper, 0x06);
        EXPECT_EQ(stepsUntilIrq(*board, 1000), 16 * 3) << int(mapper);
    }
}

// Value 0x05 sets cycle mode and enable-after-acknowledge but not enable, so the counter is not
// loaded and stays at 0. Had it taken the latch 0xFF and run, a request would come after 3 steps.
TEST(VrcTest, ControlWithoutEnableLeavesTheCounterStopped) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        setLatch(*board, mapper, 0xFF);
        control(*board, mapper, 0x05);
        EXPECT_EQ(stepsUntilIrq(*board, 2000), -1);
        // Acknowledge turns it on from enable-after-acknowledge, without reloading.
        acknowledge(*board, mapper);
        // From 0 it takes 256 clocks to overflow. The 2000 stopped steps must not move the CPU
        // cycle phase: 2000 mod 3 is 2, and the count would come out as 766 instead of 768.
        EXPECT_EQ(stepsUntilIrq(*board, 2000), 256 * 3) << int(mapper);
    }
}

TEST(VrcTest, DisabledCounterRequestsNothingEvenWithItsLineSet) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        auto state = board->mapperState();
        const std::size_t first = 1;  // enable-after-ack, enable, cycle mode, line
        // Index 2 is the enable flag and index 4 the request line; a record can hold this pair,
        // and the line must then stay without effect.
        state.bools[first + 1] = false;
        state.bools[first + 3] = true;
        board->setMapperState(state);
        EXPECT_EQ(stepsUntilIrq(*board, 2000), -1);
    }
}

// Pins the order and size of the record, since saved states are read back by position. Ints hold
// eight CHR offsets, four PRG offsets, the prescaler and the offset chosen through $8000. Bytes
// hold 16 CHR nibbles, 8 KB of work RAM, 2 KB of internal RAM, latch and counter: 16 + 8192 + 2048
// + 2 = 10258.
TEST(VrcTest, Vrc2Vrc4StateLayout) {
    auto board = makeBoard(vrc23);
    board->cpuWrite(0xB000, 0x05);
    board->cpuWrite(0xE003, 0x0A);  // window 7 high nibble
    board->cpuWrite(0x8000, 0x03);
    board->cpuWrite(0xA000, 0x04);
    // Has to precede the $6001 write, which reaches the internal RAM only while bit 0 is set.
    board->cpuWrite(0x9002, 0x03);
    board->cpuWrite(0x9000, 0x03);
    board->cpuWrite(0x6001, 0x77);  // internal RAM
    board->cpuWrite(0x7002, 0x88);
    setLatch(*board, vrc23, 0xFC);
    control(*board, vrc23, 0x07);
    for (int i = 0; i < 7; ++i) board->step(0, 0, {});

    const auto state = board->mapperState();
    EXPECT_EQ(state.mirroringMode, 3);
    // With the swap bit set, the window offsets show bank 14 at $8000 and bank 3 at $C000. The
    // final entry keeps the chosen bank 3 on its own. The prescaler is still 341 because cycle
    // mode leaves it alone.
    EXPECT_EQ(state.ints, (std::vector<std::int64_t>{5 * 1024, 0, 0, 0, 0, 0, 0, 0xA0 * 1024, 14 * 8192, 4 * 8192,
                                                     3 * 8192, 15 * 8192, 341, 3 * 8192}));
    EXPECT_EQ(state.bools, (std::vector<bool>{true, true, true, true, false, true}));
    ASSERT_EQ(state.uint8s.size(), 10258u);
    EXPECT_EQ(state.uint8s[0], 0x05);
    // High nibbles are stored already shifted: 0x0A for window 7 becomes 0xA0.
    EXPECT_EQ(state.uint8s[15], 0xA0);
    EXPECT_EQ(state.uint8s[16 + 0x1002], 0x88);
    EXPECT_EQ(state.uint8s[8208 + 1], 0x77);
    EXPECT_EQ(state.uint8s[10256], 0xFC);
    EXPECT_EQ(state.uint8s[10257], 0xFE);  // two clocks after seven steps in cycle mode
    EXPECT_EQ(state.chr.size(), 32u * 8192);
}

// The layout differs from the other boards: ints are four PRG offsets, eight CHR offsets and the
// prescaler; bytes are 8 KB of work RAM, latch and counter. With no CHR ROM in the cartridge, the
// pattern memory is still 256 KB.
TEST(VrcTest, Vrc7StateLayout) {
    auto board = makeBoard(vrc7, 8, 0);
    board->cpuWrite(0x8000, 0x45);  // & 0x3F
    board->cpuWrite(0x8010, 0x06);
    board->cpuWrite(0x9000, 0x07);
    board->cpuWrite(0xA010, 0x11);
    board->cpuWrite(0xD000, 0x22);
    board->cpuWrite(0xE000, 0x42);
    board->cpuWrite(0x7FFF, 0x99);
    board->ppuWrite(0x0401, 0x5A);
    setLatch(*board, vrc7, 0x80);
    control(*board, vrc7, 0x01);

    const auto state = board->mapperState();
    EXPECT_EQ(state.mirroringMode, static_cast<std::uint8_t>(MirroringMode::single0));
    EXPECT_EQ(state.ints, (std::vector<std::int64_t>{5 * 8192, 6 * 8192, 7 * 8192, 15 * 8192, 0, 0x11 * 1024, 0, 0, 0,
                                                     0, 0x22 * 1024, 0, 341}));
    EXPECT_EQ(state.bools, (std::vector<bool>{false, true, false, false, false}));
    ASSERT_EQ(state.uint8s.size(), 8194u);
    EXPECT_EQ(state.uint8s[8191], 0x99);
    EXPECT_EQ(state.uint8s[8192], 0x80);
    // Control 0x01 lacks the enable bit, so the latch 0x80 was not copied into the counter.
    EXPECT_EQ(state.uint8s[8193], 0x00);
    ASSERT_EQ(state.chr.size(), 262144u);
    // $0401 lies in window 1, which shows bank 0x11, so the write lands at offset 1 of that bank.
    EXPECT_EQ(state.chr[0x11 * 1024 + 1], 0x5A);
}

// The second register of a pair answers with either A3 or A4 set; with both set, or with A0 set,
// the write is ignored and the window keeps its initial bank. PRG numbers are cut to six bits, so
// 0x44 selects bank 4.
TEST(VrcTest, Vrc7Registers) {
    struct Case {
        std::uint16_t address;
        std::uint8_t value;
        std::uint16_t readAddress;
        bool ppu;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0x8000, 0x03, 0x8000, false, 3},   {0x8001, 0x03, 0x8000, false, 0},   {0x8008, 0x04, 0xA000, false, 4},
        {0x8010, 0x44, 0xA000, false, 4},   {0x8018, 0x04, 0xA000, false, 0},   {0x9000, 0x05, 0xC000, false, 5},
        {0x9010, 0x05, 0xC000, false, 14},  {0xA000, 0x21, 0x0000, true, 0x21}, {0xA008, 0x22, 0x0400, true, 0x22},
        {0xA010, 0x22, 0x0400, true, 0x22}, {0xB000, 0x23, 0x0800, true, 0x23}, {0xB010, 0x24, 0x0C00, true, 0x24},
        {0xC000, 0x25, 0x1000, true, 0x25}, {0xC008, 0x26, 0x1400, true, 0x26}, {0xD000, 0x27, 0x1800, true, 0x27},
        {0xD010, 0x28, 0x1FFF, true, 0x28}, {0xA001, 0x21, 0x0000, true, 0},    {0xD018, 0x28, 0x1C00, true, 0},
    };
    for (const auto& c : cases) {
        auto board = makeBoard(vrc7);
        board->cpuWrite(c.address, c.value);
        const auto value = c.ppu ? board->ppuRead(c.readAddress) : board->cpuRead(c.readAddress);
        EXPECT_EQ(value, c.expected) << std::hex << c.address;
    }
    auto board = makeBoard(vrc7);
    board->cpuWrite(0xE000, 0x43);
    EXPECT_EQ(board->mirroringMode(), MirroringMode::single1);
    // The first flag is the inverse of bit 6 of $E000: 0x43 has the bit set and gives false, 0x01
    // gives true.
    EXPECT_FALSE(board->mapperState().bools[0]);
    board->cpuWrite(0xE000, 0x01);
    EXPECT_EQ(board->mirroringMode(), MirroringMode::horizontal);
    EXPECT_TRUE(board->mapperState().bools[0]);
}

TEST(VrcTest, Vrc7PatternMemoryIsWritableAndPadded) {
    // 32 KB of CHR ROM is padded with zero blocks to 256 KB; all of it is writable.
    auto board = makeBoard(vrc7, 2, 4);
    EXPECT_EQ(board->mapperState().chr.size(), 262144u);
    board->cpuWrite(0xA000, 31);
    EXPECT_EQ(board->ppuRead(0x0000), 31);
    board->cpuWrite(0xA000, 32);  // first padding bank
    EXPECT_EQ(board->ppuRead(0x0000), 0);
    board->ppuWrite(0x03FF, 0xAB);
    EXPECT_EQ(board->ppuRead(0x03FF), 0xAB);
    // Shows the same bank 32 through the second window, proving that the write changed the bank
    // and not just the first window.
    board->cpuWrite(0xA008, 32);
    EXPECT_EQ(board->ppuRead(0x07FF), 0xAB);
    board->ppuWrite(0x2000, 0xCD);
    EXPECT_EQ(board->ppuRead(0x2000), 0);
    // A 512 KB image is kept whole.
    EXPECT_EQ(makeBoard(vrc7, 2, 64)->mapperState().chr.size(), 524288u);
}

// Moves banks, mirroring, RAM and counter away from their initial values, so that a field lost in
// a record shows up. In scanline mode, 500 steps from latch 0xFA make one clock, leaving the
// counter at 0xFB and the prescaler at 341 - 159 = 182.
void scramble(MapperProtocol& board, std::uint8_t mapper, bool cycleMode = false) {
    if (mapper == vrc7) {
        const std::pair<std::uint16_t, std::uint8_t> writes[] = {
            {0x8000, 2}, {0x8008, 6}, {0x9000, 3}, {0xE000, 0x41}, {0xA000, 9}, {0xC010, 4}, {0x7005, 0x32},
        };
        for (auto [a, v] : writes) board.cpuWrite(a, v);
        board.ppuWrite(0x1234, 0x66);
    } else {
        // Register index 1 and 2 sit on different address lines on the two wirings.
        const std::uint16_t one = mapper == vrc23 ? 0x1 : 0x2;
        const std::uint16_t two = mapper == vrc23 ? 0x2 : 0x1;
        const std::pair<std::uint16_t, std::uint8_t> writes[] = {
            {0x8000, 2},
            {0xA000, 6},
            {std::uint16_t(0x9000 | two), 3},
            {0x9000, 2},
            {0xB000, 9},
            {std::uint16_t(0xB000 | one), 1},
            {std::uint16_t(0xC000 | two), 4},
            {0xE003, 3},
            {0x6004, 0x31},
            {0x7005, 0x32},
        };
        for (auto [a, v] : writes) board.cpuWrite(a, v);
    }
    setLatch(board, mapper, 0xFA);
    control(board, mapper, cycleMode ? 0x07 : 0x03);
    for (int i = 0; i < 500; ++i) board.step(0, 0, {});
}

// A record is loaded in two ways, into an existing board and through the factory, and both must
// match the source in state, mirroring and memory reads.
TEST(VrcTest, StateRoundTripRestoresBehaviour) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto source = makeBoard(mapper);
        scramble(*source, mapper);
        const auto state = source->mapperState();
        auto restored = makeBoard(mapper);
        restored->setMapperState(state);
        NumberedCartridge cartridge(mapper, 8, 32, 8192, 1024, MirroringMode::vertical);
        auto built = makeMapper(cartridge, state);
        for (auto* board : {restored.get(), built.get()}) {
            EXPECT_EQ(board->mapperState(), state) << int(mapper);
            EXPECT_EQ(board->mirroringMode(), source->mirroringMode());
            // The 16-bit address wraps past $FFFF many times, so addresses below $6000 are read
            // too. An odd step is certain to land on exactly 0 at some point, which ends the loop.
            for (std::uint16_t address = 0x6000; address != 0; address += 0x0801) {
                ASSERT_EQ(board->cpuRead(address), source->cpuRead(address)) << std::hex << address;
            }
            for (std::uint16_t address = 0; address < 0x2000; address += 0x0111) {
                ASSERT_EQ(board->ppuRead(address), source->ppuRead(address)) << std::hex << address;
            }
        }
        // Scanline-mode counting continues exactly where it was.
        EXPECT_EQ(stepsUntilIrq(*restored, 5000), stepsUntilIrq(*source, 5000)) << int(mapper);
    }
}

// The position inside the current CPU cycle is not part of the record: a
// restored counter in cycle mode starts a fresh group of three PPU cycles.
TEST(VrcTest, CycleModeRestoreRestartsTheCpuCyclePhase) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto source = makeBoard(mapper);
        scramble(*source, mapper, true);
        // The request has been pending since the sixth clock; if it were not cleared, both counts
        // below would end at the first step.
        acknowledge(*source, mapper);  // enable-after-acknowledge is set: it keeps counting
        // 500 steps: 166 clocks from 0xFA with a period of six give 0xFE, two PPU cycles into the next group.
        const auto state = source->mapperState();
        EXPECT_EQ(state.uint8s.back(), 0xFE) << int(mapper);
        auto restored = makeBoard(mapper);
        restored->setMapperState(state);
        // The source needs one more step to finish its group, reaching 0xFF, and three more to
        // overflow. The restored board needs two full groups.
        EXPECT_EQ(stepsUntilIrq(*source, 10), 1 + 3) << int(mapper);
        EXPECT_EQ(stepsUntilIrq(*restored, 10), 3 + 3) << int(mapper);
    }
}

// Loading is all or nothing: a list that is one entry short, or on mapper 85 a pattern memory of
// another size, must be refused before any field is taken over. The full sizes are 14/6/10258 for
// mappers 23 and 25, and 13/5/8194 with 262144 CHR bytes for this mapper 85 board.
TEST(VrcTest, ShortOrMalformedStatesChangeNothing) {
    struct Case {
        std::uint8_t mapper;
        int ints, bools, uint8s;
        int chr;  // -1: keep the captured chr
    };
    const Case cases[] = {
        {vrc23, 13, 6, 10258, -1},   {vrc23, 14, 5, 10258, -1}, {vrc23, 14, 6, 10257, -1}, {vrc25, 0, 0, 0, -1},
        {vrc7, 12, 5, 8194, -1},     {vrc7, 13, 4, 8194, -1},   {vrc7, 13, 5, 8193, -1},   {vrc7, 13, 5, 8194, 262143},
        {vrc7, 13, 5, 8194, 262145}, {vrc7, 13, 5, 8194, 0},
    };
    for (const auto& c : cases) {
        auto board = makeBoard(c.mapper);
        scramble(*board, c.mapper);
        const auto before = board->mapperState();
        // A state of another board: everything differs from the scrambled one.
        auto other = makeBoard(c.mapper)->mapperState();
        other.mirroringMode = static_cast<std::uint8_t>(MirroringMode::horizontal);
        other.ints.resize(c.ints, 12345);
        other.bools.resize(c.bools, true);
        other.uint8s.resize(c.uint8s, 0xEE);
        if (c.chr >= 0) other.chr.assign(c.chr, 0x44);
        board->setMapperState(other);
        EXPECT_EQ(board->mapperState(), before)
            << "mapper " << int(c.mapper) << " " << c.ints << "/" << c.bools << "/" << c.uint8s << "/" << c.chr;
    }
}

// Entries beyond the expected count are ignored rather than refused, so a longer record still
// loads. An unknown mirroring number leaves the current mode in place while the rest is accepted.
TEST(VrcTest, StateExtrasAndMirroringRules) {
    for (auto mapper : {vrc23, vrc7}) {
        auto board = makeBoard(mapper);
        auto state = board->mapperState();
        state.ints.push_back(1);
        state.bools.push_back(true);
        state.uint8s.push_back(1);
        state.mirroringMode = 7;  // names no mirroring: kept
        board->setMapperState(state);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
        state.mirroringMode = static_cast<std::uint8_t>(MirroringMode::fourScreen);
        board->setMapperState(state);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::fourScreen);
    }
    // VRC2/VRC4 take whatever chr the state holds.
    auto board = makeBoard(vrc25);
    auto state = board->mapperState();
    state.chr.assign(1024, 0x3C);
    board->setMapperState(state);
    // Window 7 still points at bank 0, so $1C00 reads the first of the 1024 replaced bytes.
    EXPECT_EQ(board->ppuRead(0x1C00), 0x3C);
}

TEST(VrcTest, ExtremeStoredValuesStayInsideTheMemory) {
    for (auto mapper : {vrc23, vrc25, vrc7}) {
        auto board = makeBoard(mapper);
        auto state = board->mapperState();
        for (auto& value : state.ints) value = INT64_MAX;
        state.ints[0] = INT64_MIN;
        // Index 12 is the prescaler in both layouts, although the entries before it differ.
        state.ints[12] = INT64_MIN;  // the prescaler
        state.bools.assign(state.bools.size(), true);
        state.bools[3] = false;  // scanline mode
        board->setMapperState(state);
        // The values read are not checked; the loops exercise the address arithmetic with huge and
        // negative offsets, which has to be reduced to the size of the memory.
        for (std::uint16_t address = 0x6000; address != 0; address += 0x0FFF) board->cpuRead(address);
        for (std::uint16_t address = 0; address < 0x2000; address += 0x03FF) board->ppuRead(address);
        board->ppuWrite(0x0000, 1);
        // A very negative prescaler clocks on every step; the counter keeps wrapping and requesting.
        EXPECT_EQ(board->step(0, 0, {}), Interrupt::irq);
        // The step takes one cycle off and the clock puts 341 back, a net change of +340.
        EXPECT_EQ(board->mapperState().ints[12], INT64_MIN + 340);
        // The last 8 KB bank of INT64_MAX bytes: 2^63 - 1 mod 131072 = 131071, so $E000 shows bank 15.
        EXPECT_EQ(board->cpuRead(0xE000), 15) << int(mapper);
        // One byte further the sum is 2^63, which is 0 modulo 131072: the window wraps to the
        // first ROM byte, in bank 0.
        EXPECT_EQ(board->cpuRead(0xE001), 0) << int(mapper);
    }
}

}  // namespace
}  // namespace kestrel
