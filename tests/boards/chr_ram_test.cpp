// Every board of the factory, built from an image without CHR ROM, has pattern
// memory that the PPU can write, and its save state carries that memory.
#include <gtest/gtest.h>

#include <memory>

#include "machine/mapper_factory.h"
#include "synthetic_cartridge.h"

namespace kestrel {
namespace {

using testing::SyntheticCartridge;

// Pattern addresses away from the latch rows of MMC2/MMC4, in both tables and in
// different kilobytes, so that none of them shares a byte at power-on.
const std::pair<std::uint16_t, std::uint8_t> written[] = {{0x0123, 0x5A}, {0x0FFF, 0xC3}, {0x1ABC, 0xA5}};

void writePatterns(MapperProtocol& board, std::uint8_t flip = 0) {
    for (const auto& [address, value] : written) board.ppuWrite(address, value ^ flip);
}

::testing::AssertionResult patternsAre(MapperProtocol& board, std::uint8_t flip = 0) {
    for (const auto& [address, value] : written) {
        const std::uint8_t read = board.ppuRead(address);
        if (read != (value ^ flip))
            return ::testing::AssertionFailure() << "$" << std::hex << address << " reads " << int(read);
    }
    return ::testing::AssertionSuccess();
}

class EveryBoard : public ::testing::TestWithParam<MapperIdentifier> {};

TEST_P(EveryBoard, WithoutChrRomPatternMemoryIsWritableAndSaved) {
    const SyntheticCartridge cartridge(GetParam(), 4, 0);
    auto board = makeMapper(cartridge);
    writePatterns(*board);
    EXPECT_TRUE(patternsAre(*board));

    auto restored = makeMapper(cartridge);
    restored->setMapperState(board->mapperState());
    EXPECT_TRUE(patternsAre(*restored));
}

INSTANTIATE_TEST_SUITE_P(Factory, EveryBoard,
                         ::testing::Values(MapperIdentifier::NROM, MapperIdentifier::MMC1, MapperIdentifier::UxROM,
                                           MapperIdentifier::CNROM, MapperIdentifier::MMC3, MapperIdentifier::MMC5,
                                           MapperIdentifier::AxROM, MapperIdentifier::MMC2, MapperIdentifier::MMC4,
                                           MapperIdentifier::ColorDreams, MapperIdentifier::VRC2b_VRC4e_VRC4f,
                                           MapperIdentifier::VRC2c_VRC4b_VRC4d, MapperIdentifier::NTDEC_2722,
                                           MapperIdentifier::GxROM, MapperIdentifier::_078, MapperIdentifier::VRC7,
                                           MapperIdentifier::_087, MapperIdentifier::TxSROM, MapperIdentifier::TQROM,
                                           MapperIdentifier::Namcot118_TengenMimic1,
                                           MapperIdentifier::CamericaQuattro));

// The boards whose CHR RAM travels in the state's chr, which their records left
// empty before they had CHR RAM.
class ChrInTheStatesChr : public ::testing::TestWithParam<MapperIdentifier> {};

TEST_P(ChrInTheStatesChr, ARecordWithoutItLeavesTheChrRamAsItIs) {
    const SyntheticCartridge cartridge(GetParam(), 4, 0);
    auto board = makeMapper(cartridge);
    writePatterns(*board);
    MapperState older = board->mapperState();
    EXPECT_EQ(older.chr.size(), 8192u);
    older.chr.clear();

    auto other = makeMapper(cartridge);
    writePatterns(*other, 0xFF);
    other->setMapperState(older);
    EXPECT_TRUE(patternsAre(*other, 0xFF));
}

TEST_P(ChrInTheStatesChr, ChrRomIgnoresWritesAndStaysOutOfTheState) {
    const SyntheticCartridge cartridge(GetParam(), 4, 4);
    auto board = makeMapper(cartridge);
    const std::uint8_t before = board->ppuRead(0x0123);
    board->ppuWrite(0x0123, static_cast<std::uint8_t>(before ^ 0xFF));
    EXPECT_EQ(board->ppuRead(0x0123), before);
    EXPECT_TRUE(board->mapperState().chr.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, ChrInTheStatesChr,
                         ::testing::Values(MapperIdentifier::NROM, MapperIdentifier::CNROM, MapperIdentifier::MMC5,
                                           MapperIdentifier::MMC2, MapperIdentifier::MMC4,
                                           MapperIdentifier::ColorDreams, MapperIdentifier::GxROM,
                                           MapperIdentifier::_078, MapperIdentifier::_087));

}  // namespace
}  // namespace kestrel
