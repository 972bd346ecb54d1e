// Boards that tell the PPU when their next event is get far fewer step calls.
// These tests hold the answer to the plain form: each call before the event
// changes nothing and requests nothing, and whole consoles run the same with the
// calls left out as with a call on every cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "boards/discrete_logic.h"
#include "boards/mmc1.h"
#include "boards/mmc3_family.h"
#include "boards/mmc5.h"
#include "boards/vrc.h"
#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/mapper_factory.h"
#include "machine/settings_store.h"
#include "synthetic_cartridge.h"
#include "video/screen_timing.h"

namespace kestrel {
namespace {

using testing::SyntheticCartridge;

// The position after (scanline, cycle), for a frame of full length or one cycle short.
void advance(int& scanline, int& cycle, bool shortFrame) {
    if (shortFrame && scanline == preRenderScanline && cycle == oddFrameSkipDot) {
        scanline = 0;
        cycle = 0;
        return;
    }
    if (++cycle == dotsPerLine) {
        cycle = 0;
        scanline = (scanline + 1) % linesPerFrame;
    }
}

struct EventCase {
    const char* name;
    std::function<std::unique_ptr<MapperProtocol>()> make;
    // Register traffic that puts the board into the state under test.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    PpuStepFlags flags;
    // The twin whose calls are made: by default the board built again from its state;
    // a copy where the state leaves something out.
    std::function<std::unique_ptr<MapperProtocol>(const MapperProtocol&)> twin = {};
};

// A board made like another, which is of type Board.
template <class Board>
std::unique_ptr<MapperProtocol> copyOf(const MapperProtocol& board) {
    return std::make_unique<Board>(static_cast<const Board&>(board));
}

std::vector<EventCase> eventCases() {
    static const SyntheticCartridge mmc1Cartridge(MapperIdentifier::MMC1, 8, 8);
    static const SyntheticCartridge mmc3Cartridge(MapperIdentifier::MMC3, 8, 8);
    static const SyntheticCartridge tqromCartridge(MapperIdentifier::TQROM, 8, 4);
    static const SyntheticCartridge txsromCartridge(MapperIdentifier::TxSROM, 8, 8);
    const PpuStepFlags rendering{true, true, false};
    const PpuStepFlags sprites{false, true, true};
    const PpuStepFlags blank{false, false, false};
    const auto mmc1 = [] { return std::make_unique<Mapper_MMC1>(mmc1Cartridge, std::nullopt); };
    const auto mmc3 = [] { return std::make_unique<Mapper_MMC3>(mmc3Cartridge, std::nullopt); };
    const auto tqrom = [] { return std::make_unique<Mapper_TQROM>(tqromCartridge, std::nullopt); };
    const auto txsrom = [] { return std::make_unique<Mapper_TxSROM>(txsromCartridge, std::nullopt); };
    static const SyntheticCartridge mmc5Cartridge(MapperIdentifier::MMC5, 8, 8);
    const auto mmc5 = [] { return std::make_unique<Mapper_MMC5>(mmc5Cartridge, std::nullopt); };
    // Compare at line 100, interrupt enabled or not.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> compareEnabled{{0x5203, 100}, {0x5204, 0x80}};
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> compareOnly{{0x5203, 100}};
    // Reload 3, counter reloaded on the next clock, interrupt enabled.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> counting{{0xC000, 3}, {0xC001, 0}, {0xE001, 0}};
    // The VRC counter (mapper 23's register lines: latch low, latch high, control) from latch,
    // and its cycle-mode phase, which no state holds: twins are copies.
    static const SyntheticCartridge vrc4Cartridge(MapperIdentifier::VRC2b_VRC4e_VRC4f, 8, 16);
    static const SyntheticCartridge vrc7Cartridge(MapperIdentifier::VRC7, 8, 16);
    const auto vrc4 = [] { return std::make_unique<Mapper_VRC2b_VRC4e_VRC4f>(vrc4Cartridge, std::nullopt); };
    const auto vrc7 = [] { return std::make_unique<Mapper_VRC7>(vrc7Cartridge, std::nullopt); };
    const auto vrcCounter = [](std::uint8_t latch, std::uint8_t control) {
        return std::vector<std::pair<std::uint16_t, std::uint8_t>>{
            {0xF000, latch & 0x0F}, {0xF001, latch >> 4}, {0xF002, control}};
    };
    // A prescaler a state left far above a line, counting down to its first clock.
    const auto vrc4Restored = [] {
        auto board = std::make_unique<Mapper_VRC2b_VRC4e_VRC4f>(vrc4Cartridge, std::nullopt);
        MapperState state = board->mapperState();
        state.ints[12] = 5 * dotsPerLine + 17;
        state.bools[2] = true;  // enabled, scanline mode
        board->setMapperState(state);
        return board;
    };
    static const SyntheticCartridge ntdecCartridge(MapperIdentifier::NTDEC_2722, 4, 1);
    const auto ntdec = [] { return std::make_unique<Mapper_NTDEC2722>(ntdecCartridge, std::nullopt); };
    return {
        {"MMC1 just written", mmc1, {{0x8000, 0x80}}, rendering},
        {"MMC1 settled", mmc1, {}, blank},
        {"MMC3 counting", mmc3, counting, rendering},
        {"MMC3 counting, interrupt off", mmc3, {{0xC000, 3}, {0xC001, 0}}, rendering},
        {"MMC3 reload 0, asking on every clock", mmc3, {{0xC001, 0}, {0xE001, 0}}, rendering},
        {"MMC3 counting sprites only", mmc3, counting, sprites},
        {"MMC3 not rendering", mmc3, counting, blank},
        {"TQROM counting", tqrom, counting, rendering},
        {"TxSROM counting", txsrom, counting, rendering},
        {"MMC5 comparing, interrupt enabled", mmc5, compareEnabled, rendering},
        {"MMC5 comparing", mmc5, compareOnly, sprites},
        {"MMC5 idle", mmc5, {}, blank},
        {"VRC4 a whole frame per interrupt", vrc4, vrcCounter(0x00, 0x02), rendering, copyOf<Mapper_VRC2b_VRC4e_VRC4f>},
        {"VRC4 every 3 lines, held", vrc4, vrcCounter(0xFD, 0x03), blank, copyOf<Mapper_VRC2b_VRC4e_VRC4f>},
        {"VRC4 cycle mode", vrc4, vrcCounter(0x20, 0x06), rendering, copyOf<Mapper_VRC2b_VRC4e_VRC4f>},
        {"VRC4 prescaler restored above a line", vrc4Restored, {}, rendering, copyOf<Mapper_VRC2b_VRC4e_VRC4f>},
        {"VRC4 off", vrc4, vrcCounter(0x80, 0x00), rendering, copyOf<Mapper_VRC2b_VRC4e_VRC4f>},
        {"VRC7 every 100 lines", vrc7, {{0xE008, 0x9C}, {0xF000, 0x02}}, sprites, copyOf<Mapper_VRC7>},
        {"VRC7 cycle mode", vrc7, {{0xE008, 0xF0}, {0xF000, 0x06}}, blank, copyOf<Mapper_VRC7>},
        {"NTDEC 2722 counting", ntdec, {{0xA000, 0}}, rendering},
        {"NTDEC 2722 stopped", ntdec, {{0x8000, 0}}, blank},
    };
}

// From many positions: the calls before the board's next event, made on a twin built
// from its state, return nothing and leave the state the board has when caught up
// there, in full and short frames.
TEST(BoardEvents, EveryCallBeforeTheEventChangesNothing) {
    for (const EventCase& c : eventCases()) {
        for (const bool shortFrame : {false, true}) {
            auto board = c.make();
            for (const auto& [address, value] : c.writes) board->cpuWrite(address, value);
            // Real calls over the lines where something starts or ends (the frame's first lines,
            // the blank and the frame's end into the next one), each followed by a check of
            // the calls left out after it.
            for (const auto& [firstLine, lines] : {std::pair{0, 12}, std::pair{236, 10}, std::pair{254, 12}}) {
                int scanline = firstLine, cycle = 0;
                for (long walked = 0; walked < lines * dotsPerLine;) {
                    board->step(scanline, cycle, c.flags);
                    const int toEvent = board->nextEvent(scanline, cycle, c.flags);
                    ASSERT_GE(toEvent, 1) << c.name;
                    const int idle = toEvent - 1;
                    const MapperState before = board->mapperState();
                    // A frame and a half is more than any board needs to be checked over.
                    const int checked = std::min(idle, 3 * dotsPerFrame / 2);
                    // The board as the PPU leaves it at (line, dot) without the calls: caught up there.
                    const auto caughtUpAt = [&](int line, int dot) {
                        board->catchUp(line, dot, c.flags, true);
                        return board->mapperState();
                    };
                    if (checked > 0) {
                        std::unique_ptr<MapperProtocol> twin;
                        if (c.twin) {
                            twin = c.twin(*board);
                        } else {
                            twin = c.make();
                            twin->setMapperState(before);
                        }
                        int line = scanline, dot = cycle;
                        for (int i = 0; i < checked; ++i) {
                            advance(line, dot, shortFrame);
                            ASSERT_FALSE(twin->step(line, dot, c.flags)) << c.name << " at " << line << "," << dot;
                            // What a step changes lasts at least a few dozen calls, or up to the last one;
                            // the first lines are checked closely, the rest of a long wait now and then.
                            if (i % (i < 2048 ? 61 : 4093) == 0) {
                                ASSERT_EQ(twin->mapperState(), caughtUpAt(line, dot))
                                    << c.name << " at " << line << "," << dot;
                            }
                        }
                        ASSERT_EQ(twin->mapperState(), caughtUpAt(line, dot))
                            << c.name << " after " << line << "," << dot;
                    }
                    // On to the next call the PPU would make.
                    for (int i = 0; i <= checked; ++i) advance(scanline, cycle, shortFrame);
                    walked += checked + 1;
                }
            }
        }
    }
}

// The calls a board still gets: a settled MMC1 one a frame at most, a rendering MMC3 without interrupts a few.
TEST(BoardEvents, FewCallsAreMade) {
    const auto callsInAFrame = [](MapperProtocol& board, PpuStepFlags flags) {
        int scanline = 0, cycle = 0, calls = 0, idle = 0;
        for (int dot = 0; dot < dotsPerFrame; ++dot) {
            if (idle > 0) {
                --idle;
            } else {
                board.step(scanline, cycle, flags);
                idle = board.nextEvent(scanline, cycle, flags) - 1;
                ++calls;
            }
            advance(scanline, cycle, false);
        }
        return calls;
    };
    const SyntheticCartridge mmc1Cartridge(MapperIdentifier::MMC1, 8, 8);
    Mapper_MMC1 mmc1(mmc1Cartridge, std::nullopt);
    callsInAFrame(mmc1, {});
    EXPECT_EQ(callsInAFrame(mmc1, {}), 1);  // the one that learns it
    const SyntheticCartridge mmc3Cartridge(MapperIdentifier::MMC3, 8, 8);
    Mapper_MMC3 mmc3(mmc3Cartridge, std::nullopt);
    EXPECT_LE(callsInAFrame(mmc3, {true, false, false}), 3);  // no interrupt asked for: its clocks are caught up
}

// A board that forwards everything but its next event: the PPU steps it on every cycle.
class EveryStep final : public MapperProtocol {
public:
    explicit EveryStep(std::unique_ptr<MapperProtocol> board) : board_(std::move(board)) {}
    bool hasStep() const override { return board_->hasStep(); }
    bool hasExtendedNametableMapping() const override { return board_->hasExtendedNametableMapping(); }
    MirroringMode mirroringMode() const override { return board_->mirroringMode(); }
    MapperState mapperState() const override { return board_->mapperState(); }
    void setMapperState(const MapperState& state) override { board_->setMapperState(state); }
    std::uint8_t cpuRead(std::uint16_t address) override { return board_->cpuRead(address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override { board_->cpuWrite(address, value); }
    std::uint8_t ppuRead(std::uint16_t address) override { return board_->ppuRead(address); }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override { board_->ppuWrite(address, value); }
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override {
        return board_->step(scanline, cycle, flags);
    }
    bool irqLine() const override { return board_->irqLine(); }

private:
    std::unique_ptr<MapperProtocol> board_;
};

// MMC5 leaves its frame when the NMI vector is read, and the step of the next cycle
// puts it back inside while the picture is drawn: that step must not be left out.
TEST(BoardEvents, AReadOffThePagesGetsTheNextStep) {
    const SyntheticCartridge cartridge(MapperIdentifier::MMC5, 8, 8);
    const InMemorySettings settings;
    PPU lazy(std::make_unique<Mapper_MMC5>(cartridge, std::nullopt), settings);
    PPU plain(std::make_unique<EveryStep>(std::make_unique<Mapper_MMC5>(cartridge, std::nullopt)), settings);
    for (PPU* ppu : {&lazy, &plain}) {
        ppu->writeRegister(0x2001, 0x18);
        // Dots may wait in the PPU: the position is read caught up.
        while ((ppu->catchUp(), ppu->currentScanline()) != 100) ppu->advance(9, false, false);
        ppu->advance(9, false, false);
    }
    for (PPU* ppu : {&lazy, &plain}) {
        EXPECT_EQ(ppu->readBoard(0x5204) & 0x40, 0x40);
        ppu->readBoard(0xFFFA);
        EXPECT_EQ(ppu->readBoard(0x5204) & 0x40, 0) << "the read itself ends the frame";
        ppu->advance(9, false, false);
        EXPECT_EQ(ppu->readBoard(0x5204) & 0x40, 0x40) << "the next step starts it again";
    }
    lazy.catchUp();
    plain.catchUp();
    EXPECT_EQ(lazy.board().mapperState(), plain.board().mapperState());
}

// The dots an idle loop may run in one step end before the board's next event: an
// MMC3 asking every six lines is never passed by them, nor is the frame's end.
TEST(BoardEvents, QuietDotsEndBeforeTheBoardsNextEvent) {
    const SyntheticCartridge cartridge(MapperIdentifier::MMC3, 8, 8);
    const InMemorySettings settings;
    PPU ppu(std::make_unique<Mapper_MMC3>(cartridge, std::nullopt), settings);
    ppu.writeRegister(0x2001, 0x18);
    const auto enableInterrupt = [&ppu] {
        ppu.writeBoard(0xE000, 0);
        ppu.writeBoard(0xE001, 0);
        ppu.clearBoardIrq();
    };
    ppu.writeBoard(0xC000, 5);
    ppu.writeBoard(0xC001, 0);
    enableInterrupt();
    int quietRuns = 0, interrupts = 0;
    for (int i = 0; i < 3000; ++i) {
        ppu.catchUp();  // nothing waits: the answer comes from the events alone
        const std::uint64_t frame = ppu.frameCount();
        const int quiet = ppu.dotsBeforeNextEvent();
        if (quiet > 0) {
            ASSERT_FALSE(ppu.advance(quiet, false, false));
            ppu.catchUp();
            ASSERT_FALSE(ppu.boardIrqRaised()) << "at " << ppu.currentScanline() << "," << ppu.currentDot();
            ASSERT_EQ(ppu.frameCount(), frame);
            ++quietRuns;
        }
        ppu.advance(3, false, false);
        if (ppu.boardIrqRaised()) {
            ++interrupts;
            enableInterrupt();
        }
    }
    EXPECT_GT(quietRuns, 1000);
    EXPECT_GT(interrupts, 1000);
}

Cartridge loadRom(const std::string& name) {
    std::ifstream file(std::filesystem::path(KESTREL_ROM_DIR) / (name + ".nes"), std::ios::binary);
    const Bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return Cartridge(content, name + ".nes");
}

// The console with its board behind EveryStep: stepped on every cycle, asked for every read.
void putBoardBehindEveryStep(Console& console, const Cartridge& cartridge, const SettingsStore& settings) {
    console.cpu = CPU(APU(SampleRate::_12000Hz, false),
                      PPU(std::make_unique<EveryStep>(makeMapper(cartridge, std::nullopt)), settings), false);
    console.cpu.reset();
}

class BoardEventsConsole : public ::testing::TestWithParam<const char*> {};

// Instruction by instruction the CPU, and so every interrupt, is the same; at frame
// ends the board, the PPU and the pictures are too. Frames alternate drawn and
// skipped, and the joypad moves, as in play.
TEST_P(BoardEventsConsole, RunsAsWithAStepOnEveryCycle) {
    const Cartridge cartridge = loadRom(GetParam());
    ASSERT_TRUE(cartridge.isValid()) << GetParam();
    const InMemorySettings settings;
    Console lazy(cartridge, settings);
    Console plain(cartridge, settings);
    ASSERT_TRUE(lazy.cpu.ppu.board().hasNextEvent());
    putBoardBehindEveryStep(plain, cartridge, settings);

    for (int frame = 0; frame < 90; ++frame) {
        const bool render = frame % 2 == 1;
        const bool pressed = frame % 20 >= 10;
        for (Console* console : {&lazy, &plain}) {
            console->setButton(ControllerButton::buttonRight, pressed);
            console->setButton(ControllerButton::buttonA, !pressed);
        }
        const std::uint64_t start = lazy.cpu.ppu.frameCount();
        while (lazy.cpu.ppu.frameCount() == start) {
            lazy.step(render);
            plain.step(render);
            ASSERT_EQ(lazy.cpu.pc, plain.cpu.pc) << "frame " << frame << " cycle " << plain.cpu.cycles;
            ASSERT_EQ(lazy.cpu.cycles, plain.cpu.cycles) << "frame " << frame;
            ASSERT_EQ(lazy.cpu.interrupt, plain.cpu.interrupt) << "frame " << frame << " cycle " << plain.cpu.cycles;
            ASSERT_EQ(lazy.cpu.a, plain.cpu.a) << "frame " << frame << " cycle " << plain.cpu.cycles;
        }
        lazy.cpu.ppu.catchUp();
        plain.cpu.ppu.catchUp();
        ASSERT_EQ(plain.cpu.ppu.frameCount(), lazy.cpu.ppu.frameCount());
        ASSERT_EQ(lazy.cpu.ppu.board().mapperState(), plain.cpu.ppu.board().mapperState()) << "frame " << frame;
        ASSERT_EQ(lazy.cpu.ram, plain.cpu.ram) << "frame " << frame;
        ASSERT_TRUE(lazy.frontBuffer() == plain.frontBuffer()) << "frame " << frame;
    }
}

class BoardPagesConsole : public ::testing::TestWithParam<const char*> {};

// The bank walk reads and draws through the board's read pages; asked for every
// read instead, the board gives the same machine and the same pictures frame by frame.
TEST_P(BoardPagesConsole, RunsAsWithEveryReadAskedOfTheBoard) {
    const Cartridge cartridge = loadRom(GetParam());
    ASSERT_TRUE(cartridge.isValid()) << GetParam();
    const InMemorySettings settings;
    Console paged(cartridge, settings);
    Console plain(cartridge, settings);
    ASSERT_NE(paged.cpu.ppu.board().readPages().cpu[0xE0], nullptr);
    putBoardBehindEveryStep(plain, cartridge, settings);
    for (int frame = 0; frame < 30; ++frame) {
        paged.runFrame(true);
        plain.runFrame(true);
        ASSERT_EQ(paged.cpu.pc, plain.cpu.pc) << "frame " << frame;
        ASSERT_EQ(paged.cpu.ram, plain.cpu.ram) << "frame " << frame;
        ASSERT_EQ(paged.cpu.ppu.board().mapperState(), plain.cpu.ppu.board().mapperState()) << "frame " << frame;
        ASSERT_TRUE(paged.frontBuffer() == plain.frontBuffer()) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, BoardPagesConsole,
                         ::testing::Values("walk_1", "walk_2", "walk_3", "walk_4", "walk_7", "walk_9", "walk_10",
                                           "walk_11", "walk_23", "walk_25", "walk_40", "walk_66", "walk_78", "walk_85",
                                           "walk_87", "walk_118", "walk_119", "walk_206", "walk_232"));

INSTANTIATE_TEST_SUITE_P(Roms, BoardEventsConsole,
                         ::testing::Values("mmc1", "mmc3", "mmc5", "mmc1_demo", "mmc3_demo", "mmc5_demo", "vrc23",
                                           "vrc25", "vrc7", "ntdec2722", "walk_23", "walk_25", "walk_40", "walk_85",
                                           "walk_118", "walk_119"));

}  // namespace
}  // namespace kestrel
