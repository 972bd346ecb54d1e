#include "boards/mmc5.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "machine/mapper_factory.h"
#include "numbered_cartridge.h"
#include "video/screen_timing.h"

namespace kestrel {
namespace {

using testing::NumberedCartridge;

constexpr std::uint8_t mmc5 = 5;
constexpr std::size_t stateBytes = 134156;

// 128 KB PRG whose bytes name their 8 KB bank, 256 KB CHR whose bytes name their 1 KB bank.
std::unique_ptr<MapperProtocol> makeBoard(std::size_t prgBlocks = 8, std::size_t chrBlocks = 32) {
    NumberedCartridge cartridge(mmc5, prgBlocks, chrBlocks, 8192, 1024, MirroringMode::vertical);
    return makeMapper(cartridge);
}

// Marks byte 0 of each of the 16 pages of PRG RAM with 0xA0 + page, through $6000.
void markRamPages(MapperProtocol& board) {
    for (std::uint8_t page = 0; page < 16; ++page) {
        board.cpuWrite(0x5113, page);
        board.cpuWrite(0x6000, 0xA0 + page);
    }
    board.cpuWrite(0x5113, 0);
}

TEST(Mmc5Test, PowerOn) {
    auto board = makeBoard();
    EXPECT_EQ(typeid(*board), typeid(Mapper_MMC5));
    EXPECT_TRUE(board->hasStep());
    EXPECT_TRUE(board->hasExtendedNametableMapping());
    EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    // Mode 2: the last 16 KB at $8000, the last 8 KB at $C000 and at $E000.
    EXPECT_EQ(board->cpuRead(0x8000), 14);
    EXPECT_EQ(board->cpuRead(0xA000), 15);
    EXPECT_EQ(board->cpuRead(0xC000), 15);
    EXPECT_EQ(board->cpuRead(0xFFFF), 15);
    // CHR mode 3, all offsets 0, second set selected.
    EXPECT_EQ(board->ppuRead(0x1FFF), 0);
    // All nametables on VRAM page 0.
    board->ppuWrite(0x2005, 0x42);
    EXPECT_EQ(board->ppuRead(0x2405), 0x42);
    EXPECT_EQ(board->ppuRead(0x2C05), 0x42);
    EXPECT_EQ(board->ppuRead(0x3005), 0);
    EXPECT_EQ(board->cpuRead(0x5204), 0);
    EXPECT_EQ(board->cpuRead(0x6000), 0);

    const auto state = board->mapperState();
    EXPECT_EQ(state.ints, (std::vector<std::int64_t>{131072 - 16384, 131072 - 8192, 131072 - 8192, 131072 - 16384, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.bools,
              (std::vector<bool>{false, false, false, false, true, false, false, false, false, false, false, false}));
    ASSERT_EQ(state.uint8s.size(), stateBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(state.uint8s.end() - 12, state.uint8s.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(state.chr.empty());
}

struct PrgCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::array<std::uint8_t, 4> reads;  // byte 0 of each 8 KB slot: ROM bank number or 0xA0 + RAM page
    std::array<bool, 4> writable;       // a write to the slot reaches PRG RAM
};

TEST(Mmc5Test, PrgModesAndBankRegisters) {
    const PrgCase cases[] = {
        {"mode 3 RAM", {{0x5100, 3}, {0x5114, 0x05}}, {0xA5, 15, 15, 14}, {true, false, false, false}},
        {"mode 3 ROM", {{0x5100, 3}, {0x5114, 0x85}}, {5, 15, 15, 14}, {false, false, false, false}},
        {"mode 3 all",
         {{0x5100, 3}, {0x5114, 0x1F}, {0x5115, 0x83}, {0x5116, 0x02}, {0x5117, 0x07}},
         {0xAF, 3, 0xA2, 7},
         {true, false, true, false}},
        {"mode 3 ROM mask",
         {{0x5100, 3}, {0x5116, 0xFF}, {0x5117, 0xFF}},
         {14, 15, 127 % 16, 127 % 16},
         {false, false, false, false}},
        {"mode 2 ROM", {{0x5115, 0x87}, {0x5116, 0x83}, {0x5117, 0x89}}, {6, 7, 3, 9}, {false, false, false, false}},
        {"mode 2 RAM", {{0x5115, 0x03}, {0x5116, 0x01}}, {0xA2, 0xA3, 0xA1, 15}, {true, true, true, false}},
        {"mode 2 ignores $5114", {{0x5114, 0x83}}, {14, 15, 15, 15}, {false, false, false, false}},
        {"mode 1", {{0x5100, 1}, {0x5115, 0x84}, {0x5117, 0x8B}}, {4, 5, 10, 11}, {false, false, false, false}},
        {"mode 1 RAM", {{0x5100, 1}, {0x5115, 0x06}}, {0xA6, 0xA7, 15, 0}, {true, true, false, false}},
        {"mode 1 ignores $5114 and $5116",
         {{0x5100, 1}, {0x5114, 0x81}, {0x5116, 0x81}},
         {14, 15, 15, 0},  // window 1 keeps its power-on offset, the last 8 KB: its second half wraps
         {false, false, false, false}},
        {"mode 0", {{0x5100, 0}, {0x5117, 0x87}, {0x5115, 0x81}}, {4, 5, 6, 7}, {false, false, false, false}},
        // Mode 0 reads ROM from window 0 whatever its RAM flag says.
        {"mode 0 over RAM flag",
         {{0x5100, 3}, {0x5114, 0x05}, {0x5100, 0}},
         {5, 6, 7, 8},
         {false, false, false, false}},
        // $5100 does not recompute offsets; a window left on RAM reads RAM, but mode 1 never writes window 1.
        {"mode 1 over RAM flag",
         {{0x5100, 3}, {0x5115, 0x02}, {0x5100, 1}},
         {14, 15, 0xA2, 0xA3},
         {false, false, false, false}},
    };
    for (const auto& c : cases) {
        auto board = makeBoard();
        markRamPages(*board);
        for (auto [address, value] : c.writes) board->cpuWrite(address, value);
        for (int slot = 0; slot < 4; ++slot) {
            const auto base = static_cast<std::uint16_t>(0x8000 + slot * 0x2000);
            EXPECT_EQ(board->cpuRead(base), c.reads[slot]) << c.name << " slot " << slot;
            board->cpuWrite(base + 1, 0x5A);
            EXPECT_EQ(board->cpuRead(base + 1) == 0x5A, c.writable[slot]) << c.name << " slot " << slot;
        }
    }
}

TEST(Mmc5Test, PrgRamPagesAtSixThousand) {
    auto board = makeBoard();
    markRamPages(*board);
    board->cpuWrite(0x5113, 0x13);  // & 0x0F
    EXPECT_EQ(board->cpuRead(0x6000), 0xA3);
    board->cpuWrite(0x7FFF, 0x77);
    board->cpuWrite(0x5100, 3);
    board->cpuWrite(0x5114, 0x03);
    EXPECT_EQ(board->cpuRead(0x9FFF), 0x77);  // the same page through the ROM area
    EXPECT_EQ(board->mapperState().uint8s[3 * 8192 + 8191], 0x77);
}

struct ChrCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::array<std::uint8_t, 8> banks;  // 1 KB bank shown in each 1 KB slot
};

TEST(Mmc5Test, ChrModesWith8x8Sprites) {
    const ChrCase cases[] = {
        {"mode 0", {{0x5101, 0}, {0x5127, 0x81}, {0x5120, 5}}, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"mode 1", {{0x5101, 1}, {0x5123, 2}, {0x5127, 3}, {0x5121, 9}}, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"mode 2", {{0x5101, 2}, {0x5123, 3}, {0x5127, 5}, {0x5122, 9}}, {0, 1, 6, 7, 0, 1, 10, 11}},
        {"mode 2 all", {{0x5101, 2}, {0x5121, 1}, {0x5123, 2}, {0x5125, 3}, {0x5127, 4}}, {2, 3, 4, 5, 6, 7, 8, 9}},
        {"mode 3 first set",
         {{0x5120, 10},
          {0x5121, 11},
          {0x5122, 12},
          {0x5123, 13},
          {0x5124, 14},
          {0x5125, 15},
          {0x5126, 16},
          {0x5127, 17}},
         {10, 11, 12, 13, 14, 15, 16, 17}},
        // The set written last is used; the second set's four banks repeat in both pattern tables.
        {"mode 3 second set",
         {{0x5120, 10}, {0x5127, 17}, {0x5128, 40}, {0x5129, 41}, {0x512A, 42}, {0x512B, 43}},
         {40, 41, 42, 43, 40, 41, 42, 43}},
        {"mode 3 first set again", {{0x5128, 40}, {0x5123, 13}}, {0, 0, 0, 13, 0, 0, 0, 0}},
        {"mode 1 second set", {{0x5101, 1}, {0x5123, 1}, {0x5128, 40}}, {4, 5, 6, 7, 0, 1, 2, 3}},
        {"mode 3 large bank", {{0x5120, 0xFF}}, {0xFF, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto board = makeBoard();
        for (auto [address, value] : c.writes) board->cpuWrite(address, value);
        for (int slot = 0; slot < 8; ++slot) {
            const auto base = static_cast<std::uint16_t>(slot * 0x400);
            EXPECT_EQ(board->ppuRead(base), c.banks[slot]) << c.name << " slot " << slot;
            EXPECT_EQ(board->ppuRead(base + 0x3FF), c.banks[slot]) << c.name << " slot " << slot;
        }
        board->ppuWrite(0x0000, 0x99);  // pattern ROM
        EXPECT_EQ(board->ppuRead(0x0000), c.banks[0]);
    }
}

TEST(Mmc5Test, Mode2BankThreeShowsItsBytes) {
    auto board = makeBoard();
    board->cpuWrite(0x5101, 2);
    board->cpuWrite(0x5123, 3);
    // $0800-$0FFF shows CHR bytes 6144-8191: 1 KB banks 6 and 7.
    EXPECT_EQ(board->ppuRead(0x0800), 6);
    EXPECT_EQ(board->ppuRead(0x0FFF), 7);
}

TEST(Mmc5Test, Sprites8x16PickTheSetByPpuTiming) {
    auto board = makeBoard();
    for (std::uint16_t r = 0x5120; r <= 0x5127; ++r) board->cpuWrite(r, static_cast<std::uint8_t>(r - 0x5120 + 10));
    for (std::uint16_t r = 0x5128; r <= 0x512B; ++r) board->cpuWrite(r, static_cast<std::uint8_t>(r - 0x5128 + 40));
    const PpuStepFlags tall{true, true, true};
    struct Case {
        int cycle;
        std::uint16_t address;
        std::uint8_t bank;
    };
    const Case cases[] = {
        {1, 0x0000, 40},   {100, 0x1C00, 43}, {255, 0x1000, 40}, {256, 0x0000, 10}, {257, 0x1000, 14},
        {320, 0x1C00, 17}, {321, 0x0400, 41}, {340, 0x1400, 41}, {0, 0x0000, 40},
    };
    for (const auto& c : cases) {
        board->step(10, c.cycle, tall);
        EXPECT_EQ(board->ppuRead(c.address), c.bank) << "cycle " << c.cycle;
    }
    // Register writes do not move the flag while 8x16 sprites are on.
    board->step(10, 300, tall);
    EXPECT_EQ(board->ppuRead(0x0000), 10);
    board->cpuWrite(0x5128, 40);
    EXPECT_FALSE(board->mapperState().bools[4]);
    board->step(10, 200, tall);
    board->cpuWrite(0x5120, 10);
    EXPECT_EQ(board->ppuRead(0x0000), 40);
    EXPECT_TRUE(board->mapperState().bools[4]);
    // Back to 8x8: the last written set rules again.
    board->step(10, 300, {});
    board->cpuWrite(0x5129, 41);
    EXPECT_EQ(board->ppuRead(0x0000), 40);
    // Back to 8x8 without a write: the set the last 8x16 read picked stays in use.
    board->step(10, 300, tall);
    EXPECT_EQ(board->ppuRead(0x1000), 14);
    board->step(10, 301, {});
    EXPECT_EQ(board->ppuRead(0x0000), 10);
}

TEST(Mmc5Test, NametableSources) {
    auto board = makeBoard();
    // $2000 page 0, $2400 page 1, $2800 expansion RAM, $2C00 fill mode.
    board->cpuWrite(0x5105, 0b11100100);
    board->ppuWrite(0x2010, 0x01);
    board->ppuWrite(0x2410, 0x02);
    board->ppuWrite(0x2810, 0x03);
    board->ppuWrite(0x2C10, 0x04);
    EXPECT_EQ(board->ppuRead(0x2010), 0x01);
    EXPECT_EQ(board->ppuRead(0x2410), 0x02);
    EXPECT_EQ(board->ppuRead(0x2810), 0x03);
    EXPECT_EQ(board->ppuRead(0x2C10), 0);
    // Expansion RAM in mode 0 is the nametable and is not readable by the CPU.
    EXPECT_EQ(board->cpuRead(0x5C10), 0);
    board->cpuWrite(0x5C11, 0x33);
    EXPECT_EQ(board->ppuRead(0x2811), 0x33);
    // Mode 2: the nametable reads 0 and drops writes; the CPU reads and writes it.
    board->cpuWrite(0x5104, 2);
    EXPECT_EQ(board->ppuRead(0x2810), 0);
    board->ppuWrite(0x2812, 0x44);
    EXPECT_EQ(board->cpuRead(0x5C10), 0x03);
    EXPECT_EQ(board->cpuRead(0x5C12), 0);
    board->cpuWrite(0x5FFF, 0x55);
    EXPECT_EQ(board->cpuRead(0x5FFF), 0x55);
    // Mode 3: read-only for the CPU.
    board->cpuWrite(0x5104, 3);
    board->cpuWrite(0x5FFF, 0x66);
    EXPECT_EQ(board->cpuRead(0x5FFF), 0x55);
    // Swap pages 0 and 1 around: the stored bytes follow the page, not the address.
    board->cpuWrite(0x5105, 0b00000001);
    EXPECT_EQ(board->ppuRead(0x2010), 0x02);
    EXPECT_EQ(board->ppuRead(0x2410), 0x01);
    EXPECT_EQ(board->ppuRead(0x2C10), 0x01);
    board->ppuWrite(0x3010, 0x77);
    EXPECT_EQ(board->ppuRead(0x3010), 0);
}

// Steps through one whole frame, returning how many steps asked for irq.
int irqStepsInFrame(MapperProtocol& board) {
    int requests = 0;
    for (int scanline = 0; scanline < linesPerFrame; ++scanline) {
        for (int cycle = 0; cycle <= lastDot; ++cycle) requests += board.step(scanline, cycle, {}) == Interrupt::irq;
    }
    return requests;
}

TEST(Mmc5Test, ScanlineCompareInterrupt) {
    auto board = makeBoard();
    board->cpuWrite(0x5204, 0x80);
    EXPECT_EQ(irqStepsInFrame(*board), 0);  // compare value 0 never matches

    board->cpuWrite(0x5203, 100);
    EXPECT_EQ(board->cpuRead(0x5203), 100);
    EXPECT_EQ(board->step(99, 340, {}), std::nullopt);
    EXPECT_EQ(board->step(100, 0, {}), Interrupt::irq);
    EXPECT_EQ(board->step(100, 1, {}), Interrupt::irq);
    EXPECT_EQ(board->step(180, 7, {}), Interrupt::irq);
    EXPECT_EQ(board->cpuRead(0x5204), 0xC0);
    EXPECT_EQ(board->step(180, 8, {}), std::nullopt);
    EXPECT_EQ(board->cpuRead(0x5204), 0x40);

    // Disabling stops the requests but keeps the pending flag.
    board->step(100, 0, {});
    board->cpuWrite(0x5204, 0x00);
    EXPECT_EQ(board->step(100, 1, {}), std::nullopt);
    board->step(250, 5, {});
    EXPECT_EQ(board->cpuRead(0x5204), 0x80);  // out of frame on line 250
    EXPECT_EQ(board->cpuRead(0x5204), 0x00);

    // One match per frame, then requests until the status is read.
    board->cpuWrite(0x5204, 0x80);
    EXPECT_EQ(irqStepsInFrame(*board), (linesPerFrame - 100) * dotsPerLine);
}

TEST(Mmc5Test, InFrameFlagFollowsTheLinesAndTheNmiVector) {
    const std::pair<int, bool> cases[] = {{0, true}, {120, true}, {240, true}, {241, false}, {261, false}};
    for (auto [scanline, inFrame] : cases) {
        auto board = makeBoard();
        board->step(scanline, 5, {});
        EXPECT_EQ(board->cpuRead(0x5204), inFrame ? 0x40 : 0x00) << scanline;
    }
    auto board = makeBoard();
    board->step(10, 5, {});
    EXPECT_EQ(board->cpuRead(0xFFFB), 15);
    EXPECT_EQ(board->cpuRead(0x5204), 0x00);
    board->step(10, 6, {});
    board->cpuRead(0xFFFC);
    EXPECT_EQ(board->cpuRead(0x5204), 0x40);
}

TEST(Mmc5Test, UnprovidedRegistersReadZero) {
    auto board = makeBoard();
    board->cpuWrite(0x5205, 7);
    board->cpuWrite(0x5206, 9);
    for (std::uint16_t address : {0x5000, 0x5015, 0x5100, 0x5205, 0x5206, 0x5BFF, 0x4FFF}) {
        EXPECT_EQ(board->cpuRead(address), 0) << std::hex << address;
    }
}

// Drives the board into a state in which every array and flag differs from power-on.
void scramble(MapperProtocol& board) {
    markRamPages(board);
    const std::pair<std::uint16_t, std::uint8_t> writes[] = {
        {0x5100, 3},    {0x5101, 3},    {0x5104, 1},    {0x5105, 0xD8}, {0x5106, 0x21}, {0x5107, 0x06}, {0x5113, 0x02},
        {0x5114, 0x04}, {0x5115, 0x86}, {0x5116, 0x07}, {0x5117, 0x8C}, {0x5120, 3},    {0x5125, 9},    {0x5128, 20},
        {0x512B, 23},   {0x5200, 0xDF}, {0x5203, 77},   {0x5204, 0x80}, {0x5C05, 0x5C}, {0x6006, 0x66}, {0x8007, 0x88},
    };
    for (auto [a, v] : writes) board.cpuWrite(a, v);
    board.ppuWrite(0x2008, 0x28);  // nametable 0 is page 0
    board.ppuWrite(0x2409, 0x29);  // nametable 1 is expansion RAM
    board.ppuWrite(0x280A, 0x2A);  // nametable 2 is page 1
    board.step(77, 0, {true, true, true});
    board.step(77, 260, {true, true, true});
}

TEST(Mmc5Test, StateLayout) {
    auto board = makeBoard();
    scramble(*board);
    const auto state = board->mapperState();
    EXPECT_EQ(state.mirroringMode, static_cast<std::uint8_t>(MirroringMode::vertical));
    EXPECT_EQ(state.ints, (std::vector<std::int64_t>{4 * 8192, 6 * 8192, 7 * 8192, 12 * 8192, 3 * 1024, 0, 0, 0, 0,
                                                     9 * 1024, 0, 0, 20 * 1024, 0, 0, 23 * 1024}));
    EXPECT_EQ(state.bools, (std::vector<bool>{true, true, true, true, true, true, true, true,
                                              // isPrgRamOffset: windows 0 and 2 map RAM
                                              true, false, true, false}));
    ASSERT_EQ(state.uint8s.size(), stateBytes);
    EXPECT_EQ(state.uint8s[2 * 8192 + 6], 0x66);
    EXPECT_EQ(state.uint8s[4 * 8192 + 7], 0x88);
    EXPECT_EQ(state.uint8s[131072 + 5], 0x5C);
    EXPECT_EQ(state.uint8s[131072 + 9], 0x29);
    EXPECT_EQ(state.uint8s[132096 + 8], 0x28);
    EXPECT_EQ(state.uint8s[133120 + 10], 0x2A);
    EXPECT_EQ(std::vector<std::uint8_t>(state.uint8s.begin() + 134144, state.uint8s.end()),
              (std::vector<std::uint8_t>{0, 2, 1, 3, 3, 3, 1, 0x21, 2, 0x1F, 2, 77}));
    EXPECT_TRUE(state.chr.empty());
}

TEST(Mmc5Test, StateRoundTripRestoresBehaviour) {
    auto source = makeBoard();
    scramble(*source);
    const auto state = source->mapperState();
    auto restored = makeBoard();
    restored->setMapperState(state);
    NumberedCartridge cartridge(mmc5, 8, 32, 8192, 1024, MirroringMode::vertical);
    auto built = makeMapper(cartridge, state);
    for (auto* board : {restored.get(), built.get()}) {
        EXPECT_EQ(board->mapperState(), state);
        for (std::uint16_t address = 0x5C00; address != 0; address += 0x0401) {
            if (address == 0x5204) continue;
            ASSERT_EQ(board->cpuRead(address), source->cpuRead(address)) << std::hex << address;
        }
        for (std::uint16_t address = 0; address < 0x3000; address += 0x0101) {
            ASSERT_EQ(board->ppuRead(address), source->ppuRead(address)) << std::hex << address;
        }
    }
    EXPECT_EQ(irqStepsInFrame(*restored), irqStepsInFrame(*source));
}

// The mended fault: without the RAM flags a restored board read ROM where the game had mapped RAM.
TEST(Mmc5Test, RestoredStateKeepsRamMappedIntoTheRomArea) {
    auto source = makeBoard();
    markRamPages(*source);
    source->cpuWrite(0x5100, 3);
    source->cpuWrite(0x5114, 0x05);
    source->cpuWrite(0x5116, 0x09);
    const auto state = source->mapperState();

    auto restored = makeBoard();
    restored->setMapperState(state);
    EXPECT_EQ(restored->cpuRead(0x8000), 0xA5);
    EXPECT_EQ(restored->cpuRead(0xC000), 0xA9);
    restored->cpuWrite(0x8001, 0x31);
    EXPECT_EQ(restored->cpuRead(0x8001), 0x31);

    // A record holding only the listed eight bools keeps the board's own flags.
    auto shortState = state;
    shortState.bools.resize(8);
    auto oldReader = makeBoard();
    oldReader->setMapperState(shortState);
    EXPECT_EQ(oldReader->cpuRead(0x8000), 5);  // ROM bank 5 at the RAM offset
    EXPECT_EQ(oldReader->cpuRead(0xC000), 9);
    source->setMapperState(shortState);
    EXPECT_EQ(source->cpuRead(0x8000), 0xA5);
    // Flags present in part are not taken either.
    auto partial = state;
    partial.bools.resize(10);
    auto partialReader = makeBoard();
    partialReader->setMapperState(partial);
    EXPECT_EQ(partialReader->cpuRead(0x8000), 5);
}

TEST(Mmc5Test, ShortStatesChangeNothing) {
    const std::array<std::size_t, 3> cases[] = {
        {15, 12, stateBytes}, {16, 7, stateBytes}, {16, 12, stateBytes - 1}, {0, 0, 0}};
    for (const auto& [ints, bools, bytes] : cases) {
        auto board = makeBoard();
        scramble(*board);
        const auto before = board->mapperState();
        auto other = makeBoard()->mapperState();
        other.mirroringMode = static_cast<std::uint8_t>(MirroringMode::single1);
        other.ints.resize(ints, 1);
        other.bools.resize(bools, false);
        other.uint8s.resize(bytes, 0);
        board->setMapperState(other);
        EXPECT_EQ(board->mapperState(), before) << ints << "/" << bools << "/" << bytes;
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    }
}

TEST(Mmc5Test, StoredValuesOutsideTheirRanges) {
    auto board = makeBoard();
    auto state = board->mapperState();
    state.mirroringMode = 5;   // names no mirroring: kept
    state.uint8s[134144] = 4;  // nametable modes above 3 become VRAM page 0
    state.uint8s[134145] = 0xFF;
    state.uint8s[134146] = 1;
    state.uint8s[134147] = 2;
    state.uint8s[132096 + 1] = 0x61;  // page 0
    state.uint8s[133120 + 1] = 0x62;  // page 1
    state.uint8s[131072 + 1] = 0x63;  // expansion RAM
    state.uint8s[134148] = 7;         // prgMode: behaves as 3
    state.uint8s[134149] = 6;         // chrMode: behaves as 2
    state.uint8s[134154] = 0xFF;      // prgRamBank: wraps onto page 15
    for (auto& value : state.ints) value = INT64_MAX;
    state.ints[4] = INT64_MIN;
    board->setMapperState(state);
    EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    EXPECT_EQ(board->ppuRead(0x2001), 0x61);
    EXPECT_EQ(board->ppuRead(0x2401), 0x61);
    EXPECT_EQ(board->ppuRead(0x2801), 0x62);
    EXPECT_EQ(board->ppuRead(0x2C01), 0x63);
    EXPECT_EQ(board->mapperState().uint8s[134144], 0);
    EXPECT_EQ(board->mapperState().uint8s[134148], 7);  // kept as stored
    board->cpuWrite(0x7FFF, 0x12);
    EXPECT_EQ(board->mapperState().uint8s[131071], 0x12);
    // Offsets of INT64_MAX: the last byte of each memory, then wrapping to its start.
    EXPECT_EQ(board->cpuRead(0x8000), 15);
    EXPECT_EQ(board->cpuRead(0x8001), 0);
    EXPECT_EQ(board->ppuRead(0x0000), 0);    // INT64_MIN mod 256 KB = 0
    EXPECT_EQ(board->ppuRead(0x0800), 255);  // INT64_MAX: the last byte
    EXPECT_EQ(board->ppuRead(0x0801), 0);
}

TEST(Mmc5Test, EmptyCartridgeReadsZero) {
    auto board = makeBoard(0, 0);
    for (std::uint16_t address : {0x8000, 0xA000, 0xC000, 0xE000, 0xFFFF}) EXPECT_EQ(board->cpuRead(address), 0);
    for (std::uint16_t address : {0x0000, 0x1FFF}) EXPECT_EQ(board->ppuRead(address), 0);
    board->cpuWrite(0x5100, 3);
    board->cpuWrite(0x5114, 0x01);
    board->cpuWrite(0x8000, 0x3A);  // RAM still works without ROM
    EXPECT_EQ(board->cpuRead(0x8000), 0x3A);
}

}  // namespace
}  // namespace kestrel
