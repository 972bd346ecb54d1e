// A frame run is one loop on one clock: the PPU and the APU catch up only when
// touched or when their next event comes due, and loops that repeat themselves
// (reading nothing off the board's read pages) are counted in whole passes up to
// the next event. These tests run it side by side with the plain form, step after
// step with everything caught up until the frame counter changes, and require the
// same machine after every frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_engine_protocol.h"
#include "machine/console.h"
#include "savestate/state_capture.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

Cartridge romCartridge(const std::string& name) {
    std::ifstream in(fs::path(KESTREL_ROM_DIR) / name, std::ios::binary);
    const Bytes content(std::istreambuf_iterator<char>(in), {});
    return Cartridge(content, name);
}

void plainFrame(Console& console, bool render) {
    const std::uint64_t frame = console.cpu.ppu.frameCount();
    while (console.cpu.ppu.frameCount() == frame) console.cpu.step(render);
    console.cpu.ppu.catchUp();
}

ConsoleState snapshot(Console& console) {
    ConsoleState state = captureState(console, true);
    state.date = Date{};
    return state;
}

void expectSameMachines(Console& batched, Console& plain, const std::string& what) {
    ASSERT_EQ(snapshot(batched), snapshot(plain)) << what;
    EXPECT_EQ(batched.cpu.interrupt, plain.cpu.interrupt) << what;
    EXPECT_EQ(batched.cpu.isHalted, plain.cpu.isHalted) << what;
    EXPECT_TRUE(batched.cpu.ppu.pictureInProgress() == plain.cpu.ppu.pictureInProgress()) << what;
}

struct Workload {
    const char* rom;
    bool audioTiming = false;
    std::uint64_t apuCycle = 0;  // 0 keeps the power-on counter
    bool sink = false;           // samples made as a desktop host plays them (compared in the state)
};

class DiscardingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float>, SampleRate) override {}
};

class FrameRun : public ::testing::TestWithParam<Workload> {};

TEST_P(FrameRun, MatchesPlainStepsFrameByFrame) {
    const Workload workload = GetParam();
    const Cartridge cartridge = romCartridge(workload.rom);
    ASSERT_TRUE(cartridge.isValid()) << workload.rom;
    InMemorySettings settings;
    Console batched(cartridge, settings);
    Console plain(cartridge, settings);
    const auto sink = std::make_shared<DiscardingSink>();
    for (Console* console : {&batched, &plain}) {
        console->cpu.emulatesAudioTiming = workload.audioTiming;
        if (workload.apuCycle != 0) console->cpu.apu.cycle = workload.apuCycle;
        if (workload.sink) {
            console->cpu.apu.setOutput(SampleRate::_44100Hz, true);
            console->cpu.apu.audioEngineDelegate = sink;
        }
    }

    constexpr ControllerButton pressed[] = {ControllerButton::buttonRight, ControllerButton::buttonA,
                                            ControllerButton::buttonStart, ControllerButton::buttonDown};
    for (int frame = 0; frame < 70; ++frame) {
        // Skipped and drawn frames in an irregular order, with joypad changes.
        const bool render = frame % 3 != 1;
        if (frame % 10 == 5) {
            for (Console* console : {&batched, &plain}) console->setButton(pressed[frame / 10 % 4], frame % 20 == 5);
        }
        batched.runFrame(render);
        plainFrame(plain, render);
        expectSameMachines(batched, plain, std::string(workload.rom) + " after frame " + std::to_string(frame));
        if (HasFatalFailure()) return;
    }
}

constexpr std::uint64_t nearlyWrapped = std::numeric_limits<std::uint64_t>::max() - 300000;

std::string workloadName(const ::testing::TestParamInfo<Workload>& info) {
    std::string name = fs::path(info.param.rom).stem().string();
    if (info.param.audioTiming) name += "_fullAudio";
    if (info.param.apuCycle != 0) name += "_wrappingApuCycle";
    if (info.param.sink) name += "_samples";
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, FrameRun,
    ::testing::Values(Workload{"demo.nes"}, Workload{"demo.nes", true}, Workload{"demo.nes", false, nearlyWrapped},
                      Workload{"apu_frame_counter.nes"}, Workload{"apu_frame_counter.nes", true},
                      Workload{"apu_song.nes"}, Workload{"apu_song.nes", true}, Workload{"apu_song.nes", true, 0, true},
                      Workload{"apu_song.nes", true, nearlyWrapped, true}, Workload{"cpu_rules.nes"},
                      Workload{"interrupts.nes"}, Workload{"ppu_console.nes"}, Workload{"ppu_mask_pictures.nes"},
                      Workload{"ppu_oam_address.nes"}, Workload{"mmc1_demo.nes"}, Workload{"mmc3_demo.nes"},
                      Workload{"mmc3.nes"}, Workload{"mmc1.nes"}, Workload{"mmc5.nes"}, Workload{"mmc5_demo.nes"},
                      Workload{"vrc25.nes"}, Workload{"unrom.nes"}, Workload{"mmc1_rmw.nes"},
                      Workload{"nrom_chr_ram.nes"}),
    workloadName);

// Small programs that wait in loops of several shapes, some repeating themselves
// until an interrupt, some not: main code at $8000, the NMI handler at $9000, the
// IRQ handler at $A000. NROM, or MMC3 (whose power-on banks map the same bytes).
struct LoopProgram {
    const char* name;
    std::vector<std::uint8_t> main;
    std::vector<std::uint8_t> nmi = {0xE6, 0x10, 0x40};  // INC $10, RTI
    std::vector<std::uint8_t> irq = {0x40};              // RTI
    bool mmc3 = false;
    int leastInterrupts = 0;  // counted by the handler in $13
};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::uint8_t> enableNmi = {0xA9, 0x80, 0x8D, 0x00, 0x20};  // LDA #$80, STA $2000

Cartridge loopCartridge(const LoopProgram& program) {
    std::vector<std::uint8_t> prg(0x2000 + program.irq.size(), 0xEA);
    std::copy(program.main.begin(), program.main.end(), prg.begin());
    std::copy(program.nmi.begin(), program.nmi.end(), prg.begin() + 0x1000);
    std::copy(program.irq.begin(), program.irq.end(), prg.begin() + 0x2000);
    std::vector<std::uint8_t> image = fixture::nromProgram(prg);
    if (program.mmc3) image[6] |= 0x40;  // mapper 4
    return Cartridge(image, std::string(program.name) + ".nes");
}

class LoopRun : public ::testing::TestWithParam<LoopProgram> {};

TEST_P(LoopRun, MatchesPlainStepsFrameByFrame) {
    const Cartridge cartridge = loopCartridge(GetParam());
    InMemorySettings settings;
    Console batched(cartridge, settings);
    Console plain(cartridge, settings);
    for (int frame = 0; frame < 30; ++frame) {
        const bool render = frame % 4 != 2;
        batched.runFrame(render);
        plainFrame(plain, render);
        expectSameMachines(batched, plain, std::string(GetParam().name) + " after frame " + std::to_string(frame));
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(plain.cpu.ram[0x13], GetParam().leastInterrupts) << "the interrupts came";
}

std::string loopProgramName(const ::testing::TestParamInfo<LoopProgram>& info) {
    return info.param.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Programs, LoopRun, ::testing::Values(
    // LDA $10; CMP $10; BEQ back to the CMP; INC $11; JMP $8005
    LoopProgram{"compareSpin", enableNmi + std::vector<std::uint8_t>{
        0xA5, 0x10, 0xC5, 0x10, 0xF0, 0xFC, 0xE6, 0x11, 0x4C, 0x05, 0x80}},
    // JMP to itself; the NMI handler copies its counter.
    LoopProgram{"jumpToItself", enableNmi + std::vector<std::uint8_t>{0x4C, 0x05, 0x80},
                {0xE6, 0x10, 0xA5, 0x10, 0x85, 0x11, 0x40}},
    // Without interrupts only the frame ends break the loop.
    LoopProgram{"jumpToItselfWithoutNmi", {0x4C, 0x00, 0x80}},
    // LDX #$FF; LDA $0011,X (crossing a page); AND #1; CLC; BEQ back; INC $12; JMP back
    LoopProgram{"indexedRead", enableNmi + std::vector<std::uint8_t>{
        0xA2, 0xFF, 0xBD, 0x11, 0x00, 0x29, 0x01, 0x18, 0xF0, 0xF8, 0xE6, 0x12, 0x4C, 0x07, 0x80},
                {0xE6, 0x10, 0xEE, 0x10, 0x01, 0x40}},
    // Frame interrupts on, then SEI; CLI; LDA $12; BEQ back; DEC $12; JMP back. The IRQ
    // handler counts in $12: whether an interrupt is taken depends on where in the loop it comes.
    LoopProgram{"interruptDisableToggling", enableNmi + std::vector<std::uint8_t>{
        0xA9, 0x00, 0x8D, 0x17, 0x40, 0x58,
        0x78, 0x58, 0xA5, 0x12, 0xF0, 0xFA, 0xC6, 0x12, 0x4C, 0x0B, 0x80},
                {0x40}, {0xE6, 0x12, 0x40}},
    // JMP $80FD; at $80FD: LDA $10; BEQ back across the page; LDA #0; STA $10; JMP $80FD
    LoopProgram{"branchAcrossAPage", [] {
        std::vector<std::uint8_t> main = enableNmi + std::vector<std::uint8_t>{0x4C, 0xFD, 0x80};
        main.resize(0xFD, 0xEA);
        return main + std::vector<std::uint8_t>{0xA5, 0x10, 0xF0, 0xFC, 0xA9, 0x00, 0x85, 0x10, 0x4C, 0xFD, 0x80};
    }()},
    // KIL, woken by every NMI and halted again by the return.
    // Frame interrupts on, CLI, JMP to itself: the interrupt ends the wait; the handler
    // acknowledges it (LDA $4015) and counts in $13.
    LoopProgram{"frameInterruptWait", enableNmi + std::vector<std::uint8_t>{
        0xA9, 0x00, 0x8D, 0x17, 0x40, 0x58, 0x4C, 0x0B, 0x80},
                {0x40}, {0xAD, 0x15, 0x40, 0xE6, 0x13, 0x40}},
    // Background on, the MMC3 counter asking every 8 clocks (241 a frame, so the
    // interrupts wander down the frame and into the pre-render line), CLI, JMP to
    // itself; the handler acknowledges and enables again ($E000, $E001) and counts in $13.
    LoopProgram{"scanlineInterruptWait", {0xA9, 0x08, 0x8D, 0x01, 0x20, 0xA9, 0x07, 0x8D, 0x00, 0xC0,
        0x8D, 0x01, 0xC0, 0x8D, 0x01, 0xE0, 0x58, 0x4C, 0x11, 0x80},
                {0x40}, {0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0xE6, 0x13, 0x40}, true, 101},
    // The MMC3 counter asking every 8 clocks, CLI, then over and over: rendering off,
    // a wait of 250 cycles, rendering on, a wait of 350 cycles. The counter is clocked
    // only while rendering, so each write to $2001 moves the board's next event.
    LoopProgram{"renderingToggledUnderScanlineInterrupts", {0xA9, 0x07, 0x8D, 0x00, 0xC0, 0x8D, 0x01, 0xC0,
        0x8D, 0x01, 0xE0, 0x58, 0xA9, 0x00, 0x8D, 0x01, 0x20, 0xA2, 0x32, 0xCA, 0xD0, 0xFD,
        0xA9, 0x08, 0x8D, 0x01, 0x20, 0xA2, 0x46, 0xCA, 0xD0, 0xFD, 0x4C, 0x0C, 0x80},
                {0x40}, {0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0xE6, 0x13, 0x40}, true, 100},
    // CLI; a wait of about 30 900 cycles touching nothing (LDY #24 / LDX #0 / DEX / BNE /
    // DEY / BNE); LDA #0; STA $4017; JMP back: the frame counter restarts, late in the
    // wait its interrupt comes, and the handler acknowledges it and counts in $13.
    LoopProgram{"frameCounterWrittenAfterAWait", {0x58, 0xA0, 0x18, 0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0x88, 0xD0, 0xF8,
        0xA9, 0x00, 0x8D, 0x17, 0x40, 0x4C, 0x01, 0x80},
                {0x40}, {0xAD, 0x15, 0x40, 0xE6, 0x13, 0x40}, false, 25},
    // A DMC sample of 17 bytes with its interrupt ($4010 = $8F, $4013 = 1), CLI, then a
    // wait of 1 280 cycles and LDA #$10; STA $4015, over and over: the sample starts
    // after a wait that touched nothing. The handler acknowledges both interrupts,
    // starts the sample again and counts in $13.
    LoopProgram{"dmcStartedAfterAWait", {0xA9, 0x8F, 0x8D, 0x10, 0x40, 0xA9, 0x01, 0x8D, 0x13, 0x40, 0x58,
        0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0xA9, 0x10, 0x8D, 0x15, 0x40, 0x4C, 0x0B, 0x80},
                {0x40}, {0xAD, 0x15, 0x40, 0xA9, 0x10, 0x8D, 0x15, 0x40, 0xE6, 0x13, 0x40}, false, 60},
    // Two sprite pages: $0200 with nine sprites on line 100 (an overflow), $0300 with
    // none. Sprites on, then over and over: OAM DMA from $0200, a wait of 1 280 cycles,
    // $2002 noted in $0400 + ($11), OAM DMA from $0300, the wait again. Each copy comes
    // after a stretch that touched nothing, and sprite evaluation shows when it landed.
    LoopProgram{"oamDmaAfterAWait", {0xA2, 0x00, 0xA9, 0xF0, 0x9D, 0x00, 0x02, 0x9D, 0x00, 0x03, 0xE8, 0xD0, 0xF7,
        0xA9, 0x64, 0xA2, 0x20, 0x9D, 0x00, 0x02, 0xCA, 0xCA, 0xCA, 0xCA, 0x10, 0xF7,
        0xA9, 0x10, 0x8D, 0x01, 0x20,
        0xA9, 0x02, 0x8D, 0x14, 0x40, 0xA2, 0x00, 0xCA, 0xD0, 0xFD,
        0xAD, 0x02, 0x20, 0xA4, 0x11, 0x99, 0x00, 0x04, 0xE6, 0x11,
        0xA9, 0x03, 0x8D, 0x14, 0x40, 0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0x4C, 0x1F, 0x80}},
    LoopProgram{"halted", enableNmi + std::vector<std::uint8_t>{0x02}},
    // INX; BNE back; JMP back: never the same registers twice in a row.
    LoopProgram{"countingLoop", enableNmi + std::vector<std::uint8_t>{0xE8, 0xD0, 0xFD, 0x4C, 0x05, 0x80}},
    // BIT $2002; BPL back; JMP back: a register read in every pass.
    LoopProgram{"statusPolling", std::vector<std::uint8_t>{0x2C, 0x02, 0x20, 0x10, 0xFB, 0x4C, 0x00, 0x80}},
    // Sprites on (all 64 at y 0 since power-on, so line 0 has too many), then LDA $2002;
    // AND #$20; BEQ back; JMP back: polls waiting for the overflow flag, then for its end.
    LoopProgram{"overflowPolling", {0xA9, 0x10, 0x8D, 0x01, 0x20, 0xAD, 0x02, 0x20, 0x29, 0x20, 0xF0, 0xF9,
        0x4C, 0x05, 0x80}}),
    loopProgramName);
// clang-format on

// An MMC5 cartridge with the same code at $E000 in every 8 KB bank and the IRQ
// handler at $E020; the reset and NMI vectors point at $E000.
Cartridge mmc5Program(const std::vector<std::uint8_t>& main, const std::vector<std::uint8_t>& irq) {
    const auto image = fixture::nesImage({.prgBlocks = 2, .chrBlocks = 1, .mapper = 5}, [&](int, int offset) {
        const int inBank = offset & 0x1FFF;
        if (inBank < static_cast<int>(main.size())) return main[inBank];
        if (inBank >= 0x20 && inBank < 0x20 + static_cast<int>(irq.size())) return irq[inBank - 0x20];
        switch (inBank) {
            case 0x1FFA:
            case 0x1FFC:
                return std::uint8_t{0x00};
            case 0x1FFE:
                return std::uint8_t{0x20};
            case 0x1FFB:
            case 0x1FFD:
            case 0x1FFF:
                return std::uint8_t{0xE0};
            default:
                return std::uint8_t{0xEA};
        }
    });
    return Cartridge(image, "mmc5_program.nes");
}

void expectSameFrames(const Cartridge& cartridge, int frames) {
    ASSERT_TRUE(cartridge.isValid());
    InMemorySettings settings;
    Console batched(cartridge, settings);
    Console plain(cartridge, settings);
    for (int frame = 0; frame < frames; ++frame) {
        batched.runFrame(frame % 2 == 0);
        plainFrame(plain, frame % 2 == 0);
        expectSameMachines(batched, plain, "after frame " + std::to_string(frame));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// An MMC5 program whose wait loop reads the board's status, which the board's steps
// change and the read itself clears: such a loop must run instruction by instruction.
TEST(FrameRunBoards, AWaitLoopReadingBoardStatusRunsAsSteps) {
    // SEI; rendering on; compare line 100; interrupt on; CLI; then BIT $5204 / JMP
    // back. The IRQ handler counts in $10 and acknowledges.
    const Cartridge cartridge = mmc5Program({0x78, 0xA9, 0x18, 0x8D, 0x01, 0x20, 0xA9, 0x64, 0x8D, 0x03, 0x52, 0xA9,
                                             0x80, 0x8D, 0x04, 0x52, 0x58, 0x2C, 0x04, 0x52, 0x4C, 0x11, 0xE0},
                                            {0xE6, 0x10, 0xAD, 0x04, 0x52, 0x40});
    expectSameFrames(cartridge, 12);
    if (HasFatalFailure()) return;
    InMemorySettings settings;
    Console plain(cartridge, settings);
    for (int frame = 0; frame < 12; ++frame) plainFrame(plain, false);
    EXPECT_GE(plain.cpu.ram[0x10], 10) << "the scanline interrupt was taken every frame";
}

// Reading the NMI vector takes MMC5 out of its frame, and the board's step on the
// next cycle puts it back while the picture is fetched: the instruction after the
// read must find it back, so the read brings the board's next step forward.
TEST(FrameRunBoards, AReadOffTheBoardsPagesBringsItsNextStepForward) {
    // SEI; rendering on; then LDA $FFFA; BIT $5204; BVC +2; INC $10; INC $11; JMP back:
    // $10 counts the passes that found the frame flag, $11 all of them.
    const Cartridge cartridge = mmc5Program({0x78, 0xA9, 0x18, 0x8D, 0x01, 0x20, 0xAD, 0xFA, 0xFF, 0x2C, 0x04,
                                             0x52, 0x50, 0x02, 0xE6, 0x10, 0xE6, 0x11, 0x4C, 0x06, 0xE0},
                                            {0x40});
    expectSameFrames(cartridge, 6);
    if (HasFatalFailure()) return;
    InMemorySettings settings;
    Console plain(cartridge, settings);
    plainFrame(plain, false);
    plainFrame(plain, false);
    EXPECT_NE(plain.cpu.ram[0x10], 0) << "the flag was found inside the frame";
    EXPECT_NE(plain.cpu.ram[0x10], plain.cpu.ram[0x11]) << "and not in vertical blank";
}

// Random bytes as program, on boards with read pages and on others: whatever the
// code does (halting, writing registers, waiting in loops), both forms agree.
TEST(FrameRunRandomPrograms, MatchPlainStepsFrameByFrame) {
    InMemorySettings settings;
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int mappers[] = {0, 0, 1, 2, 4, 5};
    for (int image = 0; image < 36; ++image) {
        const int mapper = mappers[image % std::size(mappers)];
        const auto bytes = [&](int, int) { return static_cast<std::uint8_t>(byte(random)); };
        const Cartridge cartridge(fixture::nesImage({.prgBlocks = 2, .chrBlocks = 1, .mapper = mapper}, bytes, bytes),
                                  "random.nes");
        Console batched(cartridge, settings);
        Console plain(cartridge, settings);
        for (int frame = 0; frame < 10; ++frame) {
            batched.runFrame(frame % 2 == 1);
            plainFrame(plain, frame % 2 == 1);
            expectSameMachines(batched, plain,
                               "image " + std::to_string(image) + " (mapper " + std::to_string(mapper) +
                                   ") after frame " + std::to_string(frame));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The board's read pages against its own reads: one byte of every page (a different
// one each time) must be the byte cpuRead or ppuRead gives. Returns the pages checked.
int expectPagesMatchReads(MapperProtocol& board, unsigned salt, const std::string& what, long* ownTables = nullptr) {
    const ReadPages& pages = board.readPages();
    int checked = 0;
    for (unsigned page = 0x50; page < pages.cpu.size(); ++page) {
        if (!pages.cpu[page]) continue;
        const unsigned offset = (salt + page * 37) & 0xFF;
        const auto address = static_cast<std::uint16_t>(page << 8 | offset);
        EXPECT_EQ(pages.cpu[page][offset], board.cpuRead(address)) << what << ", CPU $" << std::hex << address;
        ++checked;
    }
    for (unsigned page = 0; page < pages.pattern.size(); ++page) {
        if (!pages.pattern[page]) continue;
        const unsigned offset = (salt * 7 + page * 131) & 0x3FF;
        const auto address = static_cast<std::uint16_t>(page << 10 | offset);
        EXPECT_EQ(pages.pattern[page][offset], board.ppuRead(address)) << what << ", PPU $" << std::hex << address;
        ++checked;
    }
    // A nametable on the pages is where the board's mirroring puts it in the console's memory.
    constexpr std::int16_t mirrored[5][4] = {
        {0, 0, 0x400, 0x400}, {0, 0x400, 0, 0x400}, {0, 0, 0, 0}, {0x400, 0x400, 0x400, 0x400}, {0, 0x400, 0, 0x400}};
    const auto mode = static_cast<unsigned>(board.mirroringMode());
    for (unsigned table = 0; table < 4; ++table) {
        if (pages.nameTables[table] < 0) continue;
        EXPECT_EQ(pages.nameTables[table], mirrored[mode < 5 ? mode : 0][table]) << what << ", nametable " << table;
        EXPECT_EQ(pages.boardNameTables[table], nullptr) << what << ", nametable " << table;
        ++checked;
    }
    // One in the board's own memory reads what the board reads.
    for (unsigned table = 0; table < 4; ++table) {
        if (!pages.boardNameTables[table]) continue;
        const unsigned offset = (salt * 5 + table * 211) & 0x3FF;
        const auto address = static_cast<std::uint16_t>(0x2000 | table << 10 | offset);
        EXPECT_EQ(pages.boardNameTables[table][offset], board.ppuRead(address))
            << what << ", PPU $" << std::hex << address;
        ++checked;
        if (ownTables) ++*ownTables;
    }
    return checked;
}

// Reads on a page skip the board, so its pages must follow every bank switch, mode
// change and restore. Checked after every step of programs that switch banks, and
// on a console restored from a state taken midway.
TEST(ReadPages, GiveTheBytesTheBoardsReadsGive) {
    InMemorySettings settings;
    for (const char* rom :
         {"demo.nes", "nrom_chr_ram.nes", "mmc1.nes", "mmc1_rmw.nes", "mmc1_demo.nes", "mmc3.nes", "mmc3_demo.nes",
          "raster_mmc3.nes", "mmc5.nes", "mmc5_demo.nes", "unrom.nes", "mmc4.nes", "latch_mmc2.nes", "latch_mmc4.nes",
          "vrc23.nes", "vrc25.nes", "vrc7.nes", "ntdec2722.nes",
          // The bank walk: random register writes.
          "walk_1.nes", "walk_2.nes", "walk_3.nes", "walk_4.nes", "walk_7.nes", "walk_9.nes", "walk_10.nes",
          "walk_11.nes", "walk_23.nes", "walk_25.nes", "walk_40.nes", "walk_66.nes", "walk_78.nes", "walk_85.nes",
          "walk_87.nes", "walk_118.nes", "walk_119.nes", "walk_206.nes", "walk_232.nes"}) {
        const Cartridge cartridge = romCartridge(rom);
        ASSERT_TRUE(cartridge.isValid()) << rom;
        Console console(cartridge, settings);
        long checked = 0;
        long ownTables = 0;
        for (int frame = 0; frame < 8; ++frame) {
            const std::uint64_t start = console.cpu.ppu.frameCount();
            for (unsigned step = 0; console.cpu.ppu.frameCount() == start; ++step) {
                console.step(frame % 2 == 0);
                checked += expectPagesMatchReads(console.cpu.ppu.board(), step,
                                                 std::string(rom) + " frame " + std::to_string(frame), &ownTables);
                if (HasFailure()) return;
            }
            for (unsigned salt = 0; salt < 1024; ++salt)  // every byte, at the frame's end
                expectPagesMatchReads(console.cpu.ppu.board(), salt,
                                      std::string(rom) + " end of frame " + std::to_string(frame));
            if (HasFailure()) return;
        }
        // The common boards put their ROM on the pages: the checks above saw some.
        EXPECT_GT(checked, 0) << rom;
        EXPECT_NE(console.cpu.ppu.board().readPages().cpu[0x80], nullptr) << rom;
        // MMC5 keeps its nametables in its own memory, and puts the plain ones on the pages; so does TxSROM.
        if (std::string(rom).starts_with("mmc5") || std::string(rom) == "walk_118.nes") {
            EXPECT_GT(ownTables, 0) << rom;
        }

        Console restored(cartridge, settings);
        ASSERT_TRUE(restoreState(restored, captureState(console, false), settings)) << rom;
        for (unsigned salt = 0; salt < 1024; ++salt)
            expectPagesMatchReads(restored.cpu.ppu.board(), salt, std::string(rom) + " restored");
    }
}

}  // namespace
}  // namespace kestrel
