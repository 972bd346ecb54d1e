/*
 * Checks the discrete-logic boards as a program running on them would see them: which image bytes
 * appear at which addresses after power-on, after register writes and after a restored state. A
 * test builds a SyntheticCartridge from a number of 16 KB PRG blocks and 8 KB CHR blocks, drives a
 * board with cpuWrite, ppuWrite or step, and compares whole windows with the image offset they
 * should show. Captured states are checked by value and through the view they produce, since
 * boards differ in what they save, restore and refuse. Some tests apply several writes or states
 * to one board, so the order of their lines matters.
 */
#include "boards/discrete_logic.h"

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

// Must stay constexpr: products such as 3 * 16 * kb sit in braced std::int64_t lists, where a
// std::size_t converts without a narrowing error just because it is a constant that fits. Run-time
// values need the static_cast seen elsewhere.
constexpr std::size_t kb = 1024;

// Builds partial or malformed states. The uint8s are zeros, so after an accepted state a CHR RAM
// byte written earlier reads 0, which proves that the memory was replaced. The mirroring is a raw
// byte, which lets tests pass values that are no mode at all, such as 9 or 200.
MapperState stateWith(std::vector<std::int64_t> ints, std::size_t uint8Count = 0, std::uint8_t mirroring = 0) {
    MapperState state;
    state.mirroringMode = mirroring;
    state.ints = std::move(ints);
    state.uint8s.assign(uint8Count, 0);
    return state;
}

// Fails on each step that returns an interrupt, so running 12287 steps here and then one checked
// step pins the interrupt to exactly step 12288.
void stepTimes(MapperProtocol& board, int times) {
    for (int i = 0; i < times; ++i) EXPECT_EQ(board.step(0, 0, {}), std::nullopt);
}

// Boards are compared by dynamic type, so a factory entry that returns the wrong class fails even
// if that class behaves alike at power-on.
TEST(DiscreteLogicFactory, BuildsEachBoardUnderItsNumber) {
    struct Row {
        MapperIdentifier id;
        const std::type_info& type;
    };
    const Row rows[] = {
        {MapperIdentifier::UxROM, typeid(Mapper_UNROM)},
        {MapperIdentifier::CNROM, typeid(Mapper_CNROM)},
        {MapperIdentifier::AxROM, typeid(Mapper_AxROM)},
        {MapperIdentifier::ColorDreams, typeid(Mapper_ColorDreams)},
        {MapperIdentifier::NTDEC_2722, typeid(Mapper_NTDEC2722)},
        {MapperIdentifier::GxROM, typeid(Mapper_GxROM)},
        {MapperIdentifier::_078, typeid(Mapper_78)},
        {MapperIdentifier::_087, typeid(Mapper_87)},
        {MapperIdentifier::CamericaQuattro, typeid(Mapper_CamericaQuattro)},
    };
    for (const auto& row : rows) {
        // Vertical is asked for because a cartridge built without a mirroring argument is
        // horizontal; a board that ignored the header would otherwise pass.
        SyntheticCartridge cartridge(row.id, 4, 2, MirroringMode::vertical);
        auto board = makeMapper(cartridge);
        ASSERT_NE(board, nullptr);
        // typeid gives the dynamic type when applied to a reference to a polymorphic object;
        // applied to the smart pointer it would give the pointer's own type.
        const MapperProtocol& ref = *board;
        EXPECT_EQ(typeid(ref), row.type) << "mapper " << int(row.id);
        EXPECT_FALSE(board->hasExtendedNametableMapping());
        // Of the boards listed, just this one has a counter to advance on each step.
        EXPECT_EQ(board->hasStep(), row.id == MapperIdentifier::NTDEC_2722);
        EXPECT_EQ(board->mirroringMode(), MirroringMode::vertical);
    }
}

// A board built with a state equals a fresh board given the state through the setter,
// and a captured state restores every visible byte.
template <typename Board>
void expectStateRoundTrip(const SyntheticCartridge& cartridge, Board& played) {
    // The played board should have left its power-on settings before the call, or a restore that
    // does nothing would pass too. Comparing states catches a lost field, while comparing views
    // catches banks or mirroring that were stored but not applied.
    const MapperState saved = played.mapperState();
    Board viaConstructor(cartridge, saved);
    Board viaSetter(cartridge, std::nullopt);
    viaSetter.setMapperState(saved);
    EXPECT_EQ(viaConstructor.mapperState(), saved);
    EXPECT_EQ(viaSetter.mapperState(), saved);
    EXPECT_TRUE(sameView(played, viaConstructor));
    EXPECT_TRUE(sameView(played, viaSetter));
}

// ---------------------------------------------------------------------------------------------

TEST(UNROM, SwitchesThe8000WindowModuloTheBankCount) {
    // Six banks tell a true modulo from a bit mask: 0x0D is 13, which gives bank 5 of 8 but bank 1
    // of 6, and 0xFF gives bank 7 of 8 but bank 3 of 6.
    for (std::size_t blocks : {8u, 6u}) {
        SyntheticCartridge cartridge(MapperIdentifier::UxROM, blocks, 1);
        Mapper_UNROM board(cartridge, std::nullopt);
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 0));
        for (std::uint8_t value : {0x05, 0x0D, 0x00, 0xFF, 0x07}) {
            SCOPED_TRACE(::testing::Message() << blocks << " banks, value " << int(value));
            // The address changes along with the value, so the test also shows that the low
            // address bits have no say in the bank.
            board.cpuWrite(0x8000 | value, value);
            EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, (value % blocks) * 16 * kb));
            // The upper window stays on the last bank whatever was written.
            EXPECT_TRUE(prgWindowIs(board, 0xC000, 16 * kb, (blocks - 1) * 16 * kb));
        }
    }
}

TEST(UNROM, IgnoresWritesBelow8000AndReadsZeroThere) {
    SyntheticCartridge cartridge(MapperIdentifier::UxROM, 8, 1);
    Mapper_UNROM board(cartridge, std::nullopt);
    // The two writes hit both ends of the 8 KB just below the register range; bank 3 would show up
    // if either were decoded.
    board.cpuWrite(0x6000, 3);
    board.cpuWrite(0x7FFF, 3);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 0));
    EXPECT_EQ(board.cpuRead(0x6000), 0);
    EXPECT_EQ(board.cpuRead(0x5000), 0);
}

TEST(UNROM, UsesChrRamOnlyWithoutChrRom) {
    SyntheticCartridge ramCartridge(MapperIdentifier::UxROM, 2, 0);
    Mapper_UNROM ram(ramCartridge, std::nullopt);
    ram.ppuWrite(0x1234, 0xAB);
    EXPECT_EQ(ram.ppuRead(0x1234), 0xAB);
    // This board saves its CHR RAM in uint8s, all 8 KB of it, and leaves the field empty when the
    // cartridge has CHR ROM.
    EXPECT_EQ(ram.mapperState().uint8s.size(), 8192u);

    SyntheticCartridge romCartridge(MapperIdentifier::UxROM, 2, 2);
    Mapper_UNROM rom(romCartridge, std::nullopt);
    rom.ppuWrite(0x1234, 0xAB);
    EXPECT_TRUE(chrWindowIs(rom, 0, 8 * kb, 0));
    EXPECT_TRUE(rom.mapperState().uint8s.empty());
}

TEST(UNROM, EmptyPrgBecomesOneZeroBank) {
    SyntheticCartridge cartridge(MapperIdentifier::UxROM, 0, 1);
    Mapper_UNROM board(cartridge, std::nullopt);
    // With a bank count of 1, value 9 selects 9 modulo 1, which is bank 0, so the saved offset
    // stays 0 and reads stay inside the padded bank.
    board.cpuWrite(0x8000, 9);
    EXPECT_EQ(board.cpuRead(0x8000), 0);
    EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{0});
}

TEST(UNROM, StateRoundTripAndRejection) {
    SyntheticCartridge cartridge(MapperIdentifier::UxROM, 8, 0);
    Mapper_UNROM board(cartridge, std::nullopt);
    board.cpuWrite(0x8000, 3);
    board.ppuWrite(0x0010, 0x5A);
    // The saved integer is a byte offset into PRG, not a bank number: bank 3 is stored as 49152.
    EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{3 * 16 * kb});
    expectStateRoundTrip(cartridge, board);

    const MapperState before = board.mapperState();
    // Each of these states lacks one thing, a byte of CHR RAM or the bank offset. A refused state
    // must change nothing, so both conditions have to be checked before anything is copied.
    board.setMapperState(stateWith({0}, 8191));  // CHR RAM board needs all 8192 bytes
    board.setMapperState(stateWith({}, 8192));
    EXPECT_EQ(board.mapperState(), before);

    // The mirroring is not part of what this board restores.
    board.setMapperState(stateWith({2 * 16 * kb}, 8192, 1));
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 2 * 16 * kb));
    EXPECT_EQ(board.mirroringMode(), MirroringMode::horizontal);
    // The 0x5A written earlier is gone because the accepted state brought its own zeroed CHR RAM.
    EXPECT_EQ(board.ppuRead(0x0010), 0);

    SyntheticCartridge romCartridge(MapperIdentifier::UxROM, 8, 1);
    Mapper_UNROM rom(romCartridge, std::nullopt);
    // With CHR ROM there is no RAM to restore, so a state without uint8s is complete and must be
    // accepted.
    rom.setMapperState(stateWith({5 * 16 * kb}));
    EXPECT_TRUE(prgWindowIs(rom, 0x8000, 16 * kb, 5 * 16 * kb));
}

// ---------------------------------------------------------------------------------------------

TEST(CNROM, PrgIsTheFirstTwoBlocks) {
    // A single 16 KB block appears in both halves of the 32 KB range, so the vectors at its end
    // are also found at the top of the address space.
    SyntheticCartridge one(MapperIdentifier::CNROM, 1, 1);
    Mapper_CNROM small(one, std::nullopt);
    EXPECT_TRUE(prgWindowIs(small, 0x8000, 16 * kb, 0));
    EXPECT_TRUE(prgWindowIs(small, 0xC000, 16 * kb, 0));

    SyntheticCartridge two(MapperIdentifier::CNROM, 2, 1);
    Mapper_CNROM full(two, std::nullopt);
    EXPECT_TRUE(prgWindowIs(full, 0x8000, 32 * kb, 0));
}

TEST(CNROM, SelectsChrBankFromTheLowTwoBits) {
    struct Case {
        std::size_t chrBlocks;
        std::uint8_t value;
        std::size_t bank;
    };
    // The value is first cut to its low two bits and then wraps at the CHR size. 0xFE gives 2;
    // with three blocks, value 3 wraps to bank 0; with eight blocks, value 3 still means bank 3.
    const Case cases[] = {
        {2, 3, 1}, {2, 2, 0}, {2, 0x05, 1}, {4, 3, 3}, {4, 0xFE, 2}, {8, 3, 3}, {3, 3, 0}, {1, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chrBlocks << " CHR blocks, value " << int(c.value));
        SyntheticCartridge cartridge(MapperIdentifier::CNROM, 2, c.chrBlocks);
        Mapper_CNROM board(cartridge, std::nullopt);
        board.cpuWrite(0xFFFF, c.value);
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, c.bank * 8 * kb));
        // A PPU write must leave CHR ROM alone, so the same window is compared again afterwards.
        board.ppuWrite(0x0000, 0xEE);
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, c.bank * 8 * kb));
    }
}

TEST(CNROM, NoChrReadsZero) {
    SyntheticCartridge cartridge(MapperIdentifier::CNROM, 2, 0);
    Mapper_CNROM board(cartridge, std::nullopt);
    // With no CHR to select from, the bank offset stays 0 instead of moving to 8 KB.
    board.cpuWrite(0x8000, 1);
    EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{0});
    // The address lies in kilobyte 1, whose tag in an image with CHR is not zero, so a zero here
    // is not just the tag of kilobyte 0.
    EXPECT_EQ(board.ppuRead(0x0400), 0);
}

TEST(CNROM, StateRoundTripAndRejection) {
    SyntheticCartridge cartridge(MapperIdentifier::CNROM, 2, 4);
    Mapper_CNROM board(cartridge, std::nullopt);
    board.cpuWrite(0x8000, 2);
    EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{16 * kb});
    expectStateRoundTrip(cartridge, board);
    // The bank offset is required, so an empty list is ignored and bank 2 stays visible.
    board.setMapperState(stateWith({}));
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 16 * kb));
    // Offsets are taken as stored; an oversized one wraps at access time.
    board.setMapperState(stateWith({5 * 8 * kb}));
    EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{5 * 8 * kb});
    // 5 x 8 KB is 40 KB; in 32 KB of CHR that wraps to 8 KB, while the state above still reports
    // the full 40 KB.
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 8 * kb));
}

// ---------------------------------------------------------------------------------------------

TEST(AxROM, SelectsA32KBankAndTheOneScreenPage) {
    struct Case {
        std::size_t prgBlocks;
        std::uint8_t value;
        std::size_t bank;
        MirroringMode mirroring;
    };
    // Bit 4 picks the one-screen page and the low bits pick the bank, wrapping at the image size.
    // 0x13 on 8 blocks gives bank 3 with single1; 0x07 on the same four banks wraps to 3 with
    // single0.
    const Case cases[] = {
        {8, 0x13, 3, MirroringMode::single1},   {8, 0x02, 2, MirroringMode::single0},
        {8, 0x07, 3, MirroringMode::single0},   {16, 0x1F, 7, MirroringMode::single1},
        {32, 0x0F, 15, MirroringMode::single0}, {64, 0x0F, 15, MirroringMode::single0},
        {1, 0x1F, 0, MirroringMode::single1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prgBlocks << " PRG blocks, value " << int(c.value));
        SyntheticCartridge cartridge(MapperIdentifier::AxROM, c.prgBlocks, 0, MirroringMode::vertical);
        Mapper_AxROM board(cartridge, std::nullopt);
        // The header's mirroring holds until the first register write; from then on the board
        // shows one of the single-screen pages.
        EXPECT_EQ(board.mirroringMode(), MirroringMode::vertical);
        board.cpuWrite(0x8000, c.value);
        EXPECT_EQ(board.mirroringMode(), c.mirroring);
        // One 16 KB block cannot fill a 32 KB window, so for that case the check is limited to the
        // mirroring and the saved bank number.
        if (c.prgBlocks >= 2) {
            EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, c.bank * 32 * kb));
        }
        EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{static_cast<std::int64_t>(c.bank)});
    }
}

TEST(AxROM, ChrRamIsReadWrite) {
    SyntheticCartridge cartridge(MapperIdentifier::AxROM, 8, 0);
    Mapper_AxROM board(cartridge, std::nullopt);
    board.ppuWrite(0x1FFF, 0x42);
    EXPECT_EQ(board.ppuRead(0x1FFF), 0x42);
    EXPECT_EQ(board.cpuRead(0x6000), 0);
}

TEST(AxROM, StateRoundTripAndRejection) {
    SyntheticCartridge cartridge(MapperIdentifier::AxROM, 8, 0);
    Mapper_AxROM board(cartridge, std::nullopt);
    // 0x11 selects bank 1 and single1, so the mirroring differs from the header's horizontal and
    // the round trip has something to prove.
    board.cpuWrite(0x8000, 0x11);
    board.ppuWrite(0x0100, 0x77);
    expectStateRoundTrip(cartridge, board);

    const MapperState before = board.mapperState();
    // Both refused states carry mirroring 0, which is horizontal, while the board is on single1.
    // Applying the mirroring before rejecting the rest would therefore break the comparison below.
    board.setMapperState(stateWith({2}, 8191, 0));
    board.setMapperState(stateWith({}, 8192, 0));
    EXPECT_EQ(board.mapperState(), before);

    board.setMapperState(stateWith({2}, 8192, 0));
    // Unlike UNROM, this board takes its mirroring from an accepted state.
    EXPECT_EQ(board.mirroringMode(), MirroringMode::horizontal);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, 2 * 32 * kb));
    EXPECT_EQ(board.ppuRead(0x0100), 0);
    board.setMapperState(stateWith({2}, 8192, 9));  // not a mirroring mode: kept
    EXPECT_EQ(board.mirroringMode(), MirroringMode::horizontal);
}

// ---------------------------------------------------------------------------------------------

TEST(ColorDreams, PowersOnWithTheLast32KBank) {
    // Eight 16 KB blocks make four 32 KB banks, so the last one is bank 3. The state holds bank
    // numbers, PRG first and then CHR, rather than byte offsets.
    SyntheticCartridge cartridge(MapperIdentifier::ColorDreams, 8, 4);
    Mapper_ColorDreams board(cartridge, std::nullopt);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, 3 * 32 * kb));
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 0));
    EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{3, 0}));
}

// Blocks and banks use different units for PRG: prgBlocks counts 16 KB and prgBank counts 32 KB,
// so 8 blocks give banks 0 to 3. For CHR both are 8 KB.
struct LatchCase {
    std::size_t prgBlocks;
    std::size_t chrBlocks;
    std::uint8_t value;
    std::size_t prgBank;
    std::size_t chrBank;
};

// Serves boards on which one write at 0x8000 sets both banks and whose state lists the PRG bank
// before the CHR bank. Board and id must name the same hardware, because the board is constructed
// directly and not through the factory.
template <typename Board>
void checkLatch(MapperIdentifier id, const std::vector<LatchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prgBlocks << "/" << c.chrBlocks << " blocks, value " << int(c.value));
        SyntheticCartridge cartridge(id, c.prgBlocks, c.chrBlocks);
        Board board(cartridge, std::nullopt);
        board.cpuWrite(0x8000, c.value);
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, c.prgBank * 32 * kb));
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, c.chrBank * 8 * kb));
        // The saved numbers are the reduced banks, not the raw fields of the value written.
        EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{static_cast<std::int64_t>(c.prgBank),
                                                                       static_cast<std::int64_t>(c.chrBank)}));
    }
}

// 0xA1 gives PRG bank 1 and CHR bank 10. With four CHR blocks the 7 of 0x72 wraps to 3. The
// 16-block case has eight PRG banks, yet 0x0F reaches just bank 3, since two bits select PRG.
TEST(ColorDreams, PrgInLowBitsChrInHighNibble) {
    checkLatch<Mapper_ColorDreams>(MapperIdentifier::ColorDreams, {
                                                                      {8, 16, 0xA1, 1, 10},
                                                                      {8, 16, 0xF3, 3, 15},
                                                                      {8, 4, 0x72, 2, 3},
                                                                      {4, 16, 0x07, 1, 0},
                                                                      {16, 16, 0x0F, 3, 0},
                                                                  });
}

// The fields sit the other way round from ColorDreams: 0x12 gives PRG bank 1 and CHR bank 2. 0xF7
// gives 3 and 3 even with 16 CHR blocks, because bits 2, 3, 6 and 7 are left out. On the smallest
// image both 3s wrap to 1.
TEST(GxROM, PrgInBits4To5ChrInLowBits) {
    checkLatch<Mapper_GxROM>(MapperIdentifier::GxROM, {
                                                          {8, 4, 0x12, 1, 2},
                                                          {8, 4, 0x33, 3, 3},
                                                          {8, 16, 0xF7, 3, 3},
                                                          {4, 2, 0x33, 1, 1},
                                                      });
}

TEST(ColorDreams, SramAt6000IsNotSaved) {
    SyntheticCartridge cartridge(MapperIdentifier::ColorDreams, 8, 4);
    Mapper_ColorDreams board(cartridge, std::nullopt);
    // The write must land in RAM and not in the bank latch, hence the check below that the last
    // PRG bank is still mapped.
    board.cpuWrite(0x6123, 0x99);
    EXPECT_EQ(board.cpuRead(0x6123), 0x99);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, 3 * 32 * kb));
    EXPECT_TRUE(board.mapperState().uint8s.empty());
    EXPECT_EQ(board.cpuRead(0x5FFF), 0);
}

TEST(LatchedBoards, StateAlwaysAcceptedWithMissingEntriesZero) {
    SyntheticCartridge cartridge(MapperIdentifier::GxROM, 8, 4);
    Mapper_GxROM board(cartridge, std::nullopt);
    // 0x21 selects PRG bank 2 and CHR bank 1, so both entries are nonzero and a default of zero
    // can be told from a kept value.
    board.cpuWrite(0x8000, 0x21);
    expectStateRoundTrip(cartridge, board);
    // The CHR entry is missing and becomes 0; it does not keep the 1 from before. The boards that
    // insist on their integers refuse such a state instead.
    board.setMapperState(stateWith({1}));
    EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{1, 0}));
    // Mirroring 1 would be vertical, but this board keeps its own horizontal setting.
    board.setMapperState(stateWith({}, 0, 1));
    EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(board.mirroringMode(), MirroringMode::horizontal);

    SyntheticCartridge dreams(MapperIdentifier::ColorDreams, 8, 16);
    Mapper_ColorDreams other(dreams, std::nullopt);
    other.cpuWrite(0x8000, 0x52);
    expectStateRoundTrip(dreams, other);
}

// ---------------------------------------------------------------------------------------------

TEST(Mapper78, MirroringBitChoosesFromTheHeaderPair) {
    struct Case {
        MirroringMode header;
        std::uint8_t value;
        MirroringMode mirroring;
    };
    // A header with a single-screen page makes the bit choose between single0 and single1. The
    // other headers tried, four-screen included, make it choose between horizontal and vertical.
    // In both pairs the set bit, 0x08, gives the second one.
    const Case cases[] = {
        {MirroringMode::horizontal, 0x08, MirroringMode::vertical},
        {MirroringMode::horizontal, 0x00, MirroringMode::horizontal},
        {MirroringMode::vertical, 0x00, MirroringMode::horizontal},
        {MirroringMode::fourScreen, 0x08, MirroringMode::vertical},
        {MirroringMode::single0, 0x08, MirroringMode::single1},
        {MirroringMode::single1, 0x00, MirroringMode::single0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "header " << int(c.header) << ", value " << int(c.value));
        SyntheticCartridge cartridge(MapperIdentifier::_078, 8, 8, c.header);
        Mapper_78 board(cartridge, std::nullopt);
        // The header's own mode shows until the first write, even one like fourScreen that the
        // register cannot select.
        EXPECT_EQ(board.mirroringMode(), c.header);
        board.cpuWrite(0x8000, c.value);
        EXPECT_EQ(board.mirroringMode(), c.mirroring);
    }
}

TEST(Mapper78, Switches16KPrgAnd8KChr) {
    struct Case {
        std::size_t prgBlocks;
        std::size_t chrBlocks;
        std::uint8_t value;
        std::size_t prgBank;
        std::size_t chrBank;
    };
    // The low three bits select PRG and the high nibble CHR, each wrapping at its size. 0x36 on
    // 4/4 blocks gives PRG 6 modulo 4, which is 2, and CHR 3. With 16 PRG blocks 0x0F still gives
    // bank 7, as bit 3 belongs to the mirroring.
    const Case cases[] = {
        {8, 16, 0x05, 5, 0}, {8, 16, 0xF7, 7, 15}, {16, 16, 0x0F, 7, 0}, {4, 4, 0x36, 2, 3}, {8, 4, 0x40, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prgBlocks << "/" << c.chrBlocks << " blocks, value " << int(c.value));
        SyntheticCartridge cartridge(MapperIdentifier::_078, c.prgBlocks, c.chrBlocks);
        Mapper_78 board(cartridge, std::nullopt);
        EXPECT_TRUE(prgWindowIs(board, 0xC000, 16 * kb, (c.prgBlocks - 1) * 16 * kb));
        // The register answers in the fixed window too; the write changes the bank at 0x8000 and
        // leaves 0xC000 on the last one.
        board.cpuWrite(0xC000, c.value);
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, c.prgBank * 16 * kb));
        EXPECT_TRUE(prgWindowIs(board, 0xC000, 16 * kb, (c.prgBlocks - 1) * 16 * kb));
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, c.chrBank * 8 * kb));
        // The order here is CHR first and then PRG, the reverse of ColorDreams and GxROM. Swapping
        // it would make saved states load the wrong banks.
        EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{static_cast<std::int64_t>(c.chrBank),
                                                                       static_cast<std::int64_t>(c.prgBank)}));
    }
}

TEST(Mapper78, StateRestoresMirroringAndDefaultsMissingEntries) {
    SyntheticCartridge cartridge(MapperIdentifier::_078, 8, 16);
    Mapper_78 board(cartridge, std::nullopt);
    // 0x3D sets PRG bank 5, CHR bank 3 and, through bit 3, vertical mirroring, so all three differ
    // from a fresh horizontal board.
    board.cpuWrite(0x8000, 0x3D);
    expectStateRoundTrip(cartridge, board);
    // The one integer is the CHR bank; the missing PRG bank becomes 0. Mirroring byte 3 stands for
    // single1.
    board.setMapperState(stateWith({4}, 0, 3));
    EXPECT_EQ(board.mirroringMode(), MirroringMode::single1);
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 4 * 8 * kb));
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 0));
    // 200 is no mirroring mode, so the board keeps single1 from the state before.
    board.setMapperState(stateWith({}, 0, 200));
    EXPECT_EQ(board.mirroringMode(), MirroringMode::single1);
}

// ---------------------------------------------------------------------------------------------

TEST(Mapper87, ChrBankWrittenAt6000WithSwappedBits) {
    struct Case {
        std::size_t chrBlocks;
        std::uint8_t value;
        std::int64_t chrBank;
        std::size_t visibleBank;
    };
    // Data bit 0 becomes bank bit 1 and data bit 1 becomes bank bit 0: 0x01 selects bank 2 and
    // 0x02 selects bank 1. With two CHR blocks, 0x01 is still saved as 2 and wraps to visible bank
    // 0 on reading, which is why the two expectations are separate.
    const Case cases[] = {
        {4, 0x01, 2, 2}, {4, 0x02, 1, 1}, {4, 0x03, 3, 3}, {4, 0xFC, 0, 0},
        {2, 0x02, 1, 1}, {2, 0x01, 2, 0}, {1, 0x02, 0, 0},  // mask 0 drops the high data bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chrBlocks << " CHR blocks, value " << int(c.value));
        SyntheticCartridge cartridge(MapperIdentifier::_087, 2, c.chrBlocks);
        Mapper_87 board(cartridge, std::nullopt);
        // A write in the PRG range is no register here, so CHR bank 0 must stay.
        board.cpuWrite(0x8000, c.value);
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 0));
        // Odd values go to 0x7FFF and even ones to 0x6000, which covers both ends of the register
        // range.
        board.cpuWrite(0x6000 + 0x1FFF * (c.value & 1), c.value);
        EXPECT_EQ(board.mapperState().ints, std::vector<std::int64_t>{c.chrBank});
        EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, c.visibleBank * 8 * kb));
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 32 * kb, 0));
        EXPECT_EQ(board.cpuRead(0x6000), 0);
    }
}

TEST(Mapper87, StateNeedsOneInt) {
    SyntheticCartridge cartridge(MapperIdentifier::_087, 2, 4);
    Mapper_87 board(cartridge, std::nullopt);
    board.cpuWrite(0x6000, 0x03);
    expectStateRoundTrip(cartridge, board);
    // Without its integer the state is ignored and bank 3 stays. The next state shows that the
    // integer is a bank number: 1 means offset 8 KB.
    board.setMapperState(stateWith({}));
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 3 * 8 * kb));
    board.setMapperState(stateWith({1}));
    EXPECT_TRUE(chrWindowIs(board, 0, 8 * kb, 8 * kb));
}

// ---------------------------------------------------------------------------------------------

TEST(CamericaQuattro, PowersOnInTheLast64KBlock) {
    // Sixteen blocks are 256 KB, or four 64 KB outer blocks. The board starts in the last one,
    // with its page 0 (page 12 of the image) at 0x8000 and its page 3 (page 15) fixed at 0xC000.
    // The state holds two byte offsets, the inner page and then the outer block.
    SyntheticCartridge cartridge(MapperIdentifier::CamericaQuattro, 16, 0);
    Mapper_CamericaQuattro board(cartridge, std::nullopt);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 12 * 16 * kb));
    EXPECT_TRUE(prgWindowIs(board, 0xC000, 16 * kb, 15 * 16 * kb));
    EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{0, 3 * 64 * kb}));
}

TEST(CamericaQuattro, OuterBlockAndInnerPage) {
    struct Case {
        std::uint16_t address;
        std::uint8_t value;
        std::size_t page8000;
        std::size_t pageC000;
    };
    // Applied one after the other on a 256 KB image.
    const Case cases[] = {
        {0x8000, 0x08, 4, 7}, {0xC000, 0x02, 6, 7}, {0xBFFF, 0x10, 10, 11}, {0xFFFF, 0xFF, 11, 11},
        {0x9000, 0x07, 3, 3}, {0xE000, 0x00, 0, 3}, {0x6000, 0x18, 0, 3},   {0xA000, 0x18, 12, 15},
    };
    SyntheticCartridge cartridge(MapperIdentifier::CamericaQuattro, 16, 0);
    Mapper_CamericaQuattro board(cartridge, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "write " << std::hex << c.address << " " << int(c.value));
        board.cpuWrite(c.address, c.value);
        EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, c.page8000 * 16 * kb));
        EXPECT_TRUE(prgWindowIs(board, 0xC000, 16 * kb, c.pageC000 * 16 * kb));
    }
}

TEST(CamericaQuattro, ShortImageIsPaddedWithZeroPages) {
    // 48 KB leaves the fourth page of the single 64 KB block without data. That page is the fixed
    // one, so 0xC000 and up read as zeros, while page 2, the last with data, can still be switched
    // in.
    SyntheticCartridge cartridge(MapperIdentifier::CamericaQuattro, 3, 0);
    Mapper_CamericaQuattro board(cartridge, std::nullopt);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 0));
    for (std::uint16_t address : {0xC000, 0xD234, 0xFFFF}) EXPECT_EQ(board.cpuRead(address), 0);
    board.cpuWrite(0xC000, 2);
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 2 * 16 * kb));
}

TEST(CamericaQuattro, StateRoundTripAndRejection) {
    SyntheticCartridge cartridge(MapperIdentifier::CamericaQuattro, 16, 0);
    Mapper_CamericaQuattro board(cartridge, std::nullopt);
    board.cpuWrite(0x8000, 0x08);
    board.cpuWrite(0xC000, 0x01);
    board.ppuWrite(0x0ABC, 0x3C);
    EXPECT_EQ(board.mapperState().ints, (std::vector<std::int64_t>{16 * kb, 64 * kb}));
    expectStateRoundTrip(cartridge, board);

    const MapperState before = board.mapperState();
    // The first state is a byte short of CHR RAM and the second lacks the outer offset; neither
    // may change the board.
    board.setMapperState(stateWith({0, 0}, 8191));
    board.setMapperState(stateWith({0}, 8192));
    EXPECT_EQ(board.mapperState(), before);
    board.setMapperState(stateWith({2 * 16 * kb, 2 * 64 * kb}, 8192));
    // The two offsets add up: 2 x 64 KB plus 2 x 16 KB is 160 KB, which is page 10.
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 16 * kb, 10 * 16 * kb));
    EXPECT_EQ(board.ppuRead(0x0ABC), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(NTDEC2722, FixedAndSwitchableWindows) {
    // Four 16 KB blocks are eight 8 KB banks. Banks 6, 4, 5 and 7 are fixed at 0x6000, 0x8000,
    // 0xA000 and 0xE000; just the window at 0xC000 switches, starting from bank 0.
    SyntheticCartridge cartridge(MapperIdentifier::NTDEC_2722, 4, 1);
    Mapper_NTDEC2722 board(cartridge, std::nullopt);
    EXPECT_TRUE(prgWindowIs(board, 0x6000, 8 * kb, 6 * 8 * kb));
    EXPECT_TRUE(prgWindowIs(board, 0x8000, 8 * kb, 4 * 8 * kb));
    EXPECT_TRUE(prgWindowIs(board, 0xA000, 8 * kb, 5 * 8 * kb));
    EXPECT_TRUE(prgWindowIs(board, 0xC000, 8 * kb, 0));
    EXPECT_TRUE(prgWindowIs(board, 0xE000, 8 * kb, 7 * 8 * kb));
    for (std::uint8_t value : {3, 6, 9, 0xFF}) {
        board.cpuWrite(0xE000, value);
        EXPECT_TRUE(prgWindowIs(board, 0xC000, 8 * kb, (value % 8) * 8 * kb)) << int(value);
    }
    board.cpuWrite(0xC000, 1);  // not a register
    // The state keeps the value as written, 0xFF, and the reduction to bank 7 happens when the
    // window is read.
    EXPECT_EQ(board.mapperState().ints[0], 0xFF);
    EXPECT_EQ(board.cpuRead(0x5FFF), 0);
}

TEST(NTDEC2722, NoChrGetsZeroFilledChrRam) {
    SyntheticCartridge cartridge(MapperIdentifier::NTDEC_2722, 4, 0);
    Mapper_NTDEC2722 board(cartridge, std::nullopt);
    // This board saves its pattern memory in the state's chr and not in uint8s.
    EXPECT_EQ(board.mapperState().chr, Bytes(8192, 0));
    board.ppuWrite(0, 1);
    EXPECT_EQ(board.ppuRead(0), 1);
    EXPECT_EQ(board.mapperState().chr[0], 1);
    SyntheticCartridge withChr(MapperIdentifier::NTDEC_2722, 4, 1);
    Mapper_NTDEC2722 rom(withChr, std::nullopt);
    rom.ppuWrite(0x0400, 0x99);
    EXPECT_EQ(rom.ppuRead(0x0400), 1);  // CHR ROM: kilobyte 1 keeps its tag
}

TEST(NTDEC2722, InterruptEvery12288PpuCyclesUntilStopped) {
    SyntheticCartridge cartridge(MapperIdentifier::NTDEC_2722, 4, 1);
    Mapper_NTDEC2722 board(cartridge, std::nullopt);
    // Running from power-on.
    stepTimes(board, 12287);
    // The position arguments differ from the zeros used elsewhere, and the interrupt still comes
    // on step 12288: it depends on the number of steps.
    EXPECT_EQ(board.step(10, 20, {}), Interrupt::irq);

    stepTimes(board, 100);
    // Had the 100 steps still counted, the interrupt would come after 12188 more and fail inside
    // stepTimes.
    board.cpuWrite(0xA000, 0);  // restart from zero
    // The second round runs without another register write, which shows that the counter starts
    // over by itself after firing.
    for (int round = 0; round < 2; ++round) {
        stepTimes(board, 12287);
        EXPECT_EQ(board.step(0, 0, {}), Interrupt::irq) << "round " << round;
    }
    // A write here stops the counter. Three full periods then pass in silence, and the state marks
    // the stopped counter as -1. The write at 0xBFFF starts it again from zero.
    board.cpuWrite(0x9FFF, 0);
    stepTimes(board, 3 * 12288);
    EXPECT_EQ(board.mapperState().ints[1], -1);
    board.cpuWrite(0xBFFF, 0);
    stepTimes(board, 12287);
    EXPECT_EQ(board.step(0, 0, {}), Interrupt::irq);
}

TEST(NTDEC2722, StateCarriesTheCounterAndChr) {
    SyntheticCartridge cartridge(MapperIdentifier::NTDEC_2722, 4, 1, MirroringMode::vertical);
    Mapper_NTDEC2722 board(cartridge, std::nullopt);
    board.cpuWrite(0xE000, 2);
    stepTimes(board, 1000);
    const MapperState saved = board.mapperState();
    // The integers are the bank value and then the number of steps counted so far.
    EXPECT_EQ(saved.ints, (std::vector<std::int64_t>{2, 1000}));
    // The pattern memory is saved in full even though this cartridge has CHR ROM.
    EXPECT_EQ(saved.chr.size(), 8192u);
    EXPECT_EQ(saved.mirroringMode, 1);
    expectStateRoundTrip(cartridge, board);

    Mapper_NTDEC2722 restored(cartridge, saved);
    // 11287 steps follow the 1000 already saved, so the next one is step 12288 and must fire. A
    // counter that restarted on restore would stay quiet there.
    stepTimes(restored, 12288 - 1000 - 1);
    EXPECT_EQ(restored.step(0, 0, {}), Interrupt::irq);

    // Always accepted: missing ints are zero, the CHR is the state's own.
    MapperState sparse;
    sparse.mirroringMode = 3;
    sparse.chr = Bytes(1024, 0x6E);
    restored.setMapperState(sparse);
    EXPECT_EQ(restored.mirroringMode(), MirroringMode::single1);
    // The missing counter becomes 0, not the -1 of a stopped one.
    EXPECT_EQ(restored.mapperState().ints, (std::vector<std::int64_t>{0, 0}));
    // The address lies beyond the 1 KB that was restored, so the read has to wrap within the
    // memory actually present.
    EXPECT_EQ(restored.ppuRead(0x1FFF), 0x6E);
    EXPECT_TRUE(prgWindowIs(restored, 0xC000, 8 * kb, 0));

    // Pattern memory of another size: the read pages follow it.
    MapperState larger = sparse;
    larger.chr = Bytes(16 * kb, 0x5A);
    restored.setMapperState(larger);
    // Index 0x3FF is the last byte of each 1 KB page. The fill value differs from the previous
    // state's 0x6E, so a page that still showed the old memory would be noticed.
    for (unsigned page = 0; page < 8; ++page) {
        ASSERT_NE(restored.readPages().pattern[page], nullptr) << page;
        EXPECT_EQ(restored.readPages().pattern[page][0x3FF], 0x5A) << page;
    }
}

TEST(NTDEC2722, CounterRestoredAtTheTopOfTheRangeDoesNotOverflow) {
    SyntheticCartridge cartridge(MapperIdentifier::NTDEC_2722, 4, 1);
    Mapper_NTDEC2722 board(cartridge, std::nullopt);
    MapperState state = board.mapperState();
    // Adding one to the largest signed value is undefined behaviour in C++, so the counter has to
    // step past it without signed overflow. The bank takes the same value to test the offset
    // multiplication below.
    state.ints = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    board.setMapperState(state);
    EXPECT_EQ(board.step(0, 0, {}), std::nullopt);
    EXPECT_LT(board.mapperState().ints[1], 0);  // wrapped negative: stopped
    EXPECT_EQ(board.step(0, 0, {}), std::nullopt);
    // The bank offset is computed modulo 2^64: (2^63 - 1) x 8 KB is -8 KB, the last bank.
    EXPECT_TRUE(prgWindowIs(board, 0xC000, 8 * kb, 7 * 8 * kb));
}

}  // namespace
}  // namespace kestrel
