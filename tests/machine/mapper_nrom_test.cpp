/*
 * Checks the board without bank switching and the factory's choice of board. Each test builds a
 * synthetic cartridge image, passes it through makeMapper and then uses the resulting board
 * through bus reads and writes and saved states. The PRG expectations rely on the image giving
 * each 16 KB block its own number as content, so a read tells which block is mapped there.
 */
#include <gtest/gtest.h>

#include "machine/mapper_factory.h"
#include "machine/mapper_nrom.h"
#include "machine/mapper_unsupported_placeholder.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

using fixture::nesImage;

std::unique_ptr<MapperProtocol> boardFor(const fixture::NesImageLayout& layout) {
    return makeMapper(Cartridge(nesImage(layout), "board.nes"));
}

TEST(MapperNROM, PrgWindowsFor16And32KB) {
    auto small = boardFor({.prgBlocks = 1});
    EXPECT_EQ(small->cpuRead(0x8000), 0);
    // With one 16 KB block, 0xC000 is offset 0x4000, which wraps to offset 0 and shows block 0
    // again.
    EXPECT_EQ(small->cpuRead(0xC000), 0);
    auto large = boardFor({.prgBlocks = 2});
    EXPECT_EQ(large->cpuRead(0x8000), 0);
    EXPECT_EQ(large->cpuRead(0xC000), 1);
    EXPECT_EQ(large->cpuRead(0xFFFF), 1);
    // Only the first two blocks are copied; the far window wraps back into them.
    auto huge = boardFor({.prgBlocks = 3});
    EXPECT_EQ(huge->cpuRead(0xC000), 0);
}

TEST(MapperNROM, MissingChrIsRamSavedInTheStatesChr) {
    auto board = boardFor({.prgBlocks = 1, .chrBlocks = 0});
    EXPECT_EQ(board->ppuRead(0x0010), 0);
    board->ppuWrite(0x0010, 0x55);
    board->ppuWrite(0x1FFF, 0xAA);
    EXPECT_EQ(board->ppuRead(0x0010), 0x55);
    EXPECT_EQ(board->ppuRead(0x1FFF), 0xAA);
    const MapperState state = board->mapperState();
    // ASSERT rather than EXPECT, because the lines below index up to 0x1FFF and would run past a
    // shorter vector.
    ASSERT_EQ(state.chr.size(), 8192u);
    EXPECT_EQ(state.chr[0x0010], 0x55);
    EXPECT_EQ(state.chr[0x1FFF], 0xAA);

    auto withChr = boardFor({.prgBlocks = 1, .chrBlocks = 2});
    EXPECT_EQ(withChr->ppuRead(0x1FFF), 0);  // block 0 only
    withChr->ppuWrite(0x1FFF, 0x77);
    EXPECT_EQ(withChr->ppuRead(0x1FFF), 0);  // CHR ROM
    EXPECT_TRUE(withChr->mapperState().chr.empty());
}

TEST(MapperNROM, WorkRamAndIgnoredWrites) {
    auto board = boardFor({.prgBlocks = 2});
    board->cpuWrite(0x7FFF, 0xA5);
    EXPECT_EQ(board->cpuRead(0x7FFF), 0xA5);
    board->cpuWrite(0x8000, 0x77);
    EXPECT_EQ(board->cpuRead(0x8000), 0);
    // 0x5000 lies below the work RAM window at 0x6000-0x7FFF and reads as 0.
    EXPECT_EQ(board->cpuRead(0x5000), 0);
}

TEST(MapperNROM, StateCarriesWorkRamOnly) {
    auto board = boardFor({.prgBlocks = 1, .flags6Low = 0x01});
    board->cpuWrite(0x6001, 9);
    MapperState state = board->mapperState();
    EXPECT_EQ(state.mirroringMode, static_cast<std::uint8_t>(MirroringMode::vertical));
    EXPECT_EQ(state.uint8s.size(), 8192u);
    // Work RAM is saved from 0x6000 up, so address 0x6001 lands at index 1.
    EXPECT_EQ(state.uint8s[1], 9);
    EXPECT_TRUE(state.ints.empty() && state.bools.empty() && state.chr.empty());

    auto fresh = boardFor({.prgBlocks = 1});
    MapperState tooShort;
    // One byte short of 8192: the work RAM is left untouched, so 0x6001 stays 0 instead of
    // becoming 3.
    tooShort.uint8s.assign(8191, 3);
    fresh->setMapperState(tooShort);
    EXPECT_EQ(fresh->cpuRead(0x6001), 0);
    state.mirroringMode = static_cast<std::uint8_t>(MirroringMode::single1);
    fresh->setMapperState(state);
    EXPECT_EQ(fresh->cpuRead(0x6001), 9);
    EXPECT_EQ(fresh->mirroringMode(), MirroringMode::horizontal);  // mirroring is not taken from a state

    Cartridge cartridge(nesImage({.prgBlocks = 1}), "s.nes");
    // The overload taking a state must hand back a board with that state already applied.
    EXPECT_EQ(makeMapper(cartridge, state)->cpuRead(0x6001), 9);
}

TEST(MapperFactory, NumbersWithoutABoardGetThePlaceholder) {
    for (int mapper : {6, 21, 22, 64, 255}) {
        SCOPED_TRACE(mapper);
        auto board = boardFor({.prgBlocks = 2, .mapper = mapper, .flags6Low = 0x01});
        ASSERT_NE(dynamic_cast<Mapper_UnsupportedPlaceholder*>(board.get()), nullptr);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
        // Block 1 would read as 1 from 0xC000 up, so the zeros show that no PRG is mapped.
        for (int address : {0x8000, 0xC000, 0xFFFC, 0xFFFF}) EXPECT_EQ(board->cpuRead(address), 0);
        MapperState state = board->mapperState();
        // A literal instead of the enum, which pins the number stored for vertical mirroring.
        EXPECT_EQ(state.mirroringMode, 1);
        EXPECT_TRUE(state.uint8s.empty());
    }
    // hasBoard tells exactly these numbers apart, for every number.
    for (int mapper = 0; mapper < 256; ++mapper) {
        SCOPED_TRACE(mapper);
        auto board = boardFor({.prgBlocks = 2, .chrBlocks = 1, .mapper = mapper});
        const bool placeholder = dynamic_cast<Mapper_UnsupportedPlaceholder*>(board.get()) != nullptr;
        EXPECT_EQ(hasBoard(static_cast<MapperIdentifier>(mapper)), !placeholder);
    }
    // Three bytes cannot hold the 16-byte iNES header, yet the factory must still return a board,
    // not null.
    auto invalid = makeMapper(Cartridge(std::vector<std::uint8_t>(3, 0), "bad"));
    EXPECT_NE(dynamic_cast<Mapper_UnsupportedPlaceholder*>(invalid.get()), nullptr);
    EXPECT_NE(dynamic_cast<Mapper_NROM*>(boardFor({.mapper = 0}).get()), nullptr);
}

}  // namespace
}  // namespace kestrel
