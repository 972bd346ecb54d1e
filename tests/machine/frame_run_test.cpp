// A frame run is one loop with the board's reads made directly when its class is
// known and the frame sequencer checked by its next step's cycle. These tests run
// it side by side with the plain form, step after step until the frame counter
// changes, and require the same machine after every frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "machine/console.h"
#include "machine/mapper_nrom.h"
#include "savestate/state_capture.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

Cartridge romCartridge(const std::string& name) {
    std::ifstream in(fs::path(KESTREL_ROM_DIR) / name, std::ios::binary);
    const Bytes content(std::istreambuf_iterator<char>(in), {});
    return Cartridge(content, name);
}

void plainFrame(Console& console, bool render) {
    const std::uint64_t frame = console.cpu.ppu.frame;
    while (console.cpu.ppu.frame == frame) console.cpu.step(render);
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
    EXPECT_TRUE(*batched.cpu.ppu.backBuffer == *plain.cpu.ppu.backBuffer) << what;
}

struct Workload {
    const char* rom;
    bool audioTiming = false;
    std::uint64_t apuCycle = 0;  // 0 keeps the power-on counter
};

class FrameRun : public ::testing::TestWithParam<Workload> {};

TEST_P(FrameRun, MatchesPlainStepsFrameByFrame) {
    const Workload workload = GetParam();
    const Cartridge cartridge = romCartridge(workload.rom);
    ASSERT_TRUE(cartridge.isValid()) << workload.rom;
    InMemorySettings settings;
    Console batched(cartridge, settings);
    Console plain(cartridge, settings);
    for (Console* console : {&batched, &plain}) {
        console->cpu.emulatesAudioTiming = workload.audioTiming;
        if (workload.apuCycle != 0) console->cpu.apu.cycle = workload.apuCycle;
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
    return name;
}

INSTANTIATE_TEST_SUITE_P(Roms, FrameRun,
                         ::testing::Values(Workload{"demo.nes"}, Workload{"demo.nes", true},
                                           Workload{"demo.nes", false, nearlyWrapped},
                                           Workload{"apu_frame_counter.nes"}, Workload{"apu_frame_counter.nes", true},
                                           Workload{"cpu_rules.nes"}, Workload{"ppu_console.nes"},
                                           Workload{"mmc1_demo.nes"}, Workload{"mmc3_demo.nes"}, Workload{"mmc3.nes"},
                                           Workload{"mmc5_demo.nes"}, Workload{"vrc25.nes"}, Workload{"unrom.nes"}),
                         workloadName);

// The direct reads are taken for the plain NROM board only; the others keep the virtual call.
TEST(FrameRunBoards, DemoRunsOnTheNromBoardAndTheMmc3DemoOnAnother) {
    InMemorySettings settings;
    const Console nrom(romCartridge("demo.nes"), settings);
    const Console mmc3(romCartridge("mmc3_demo.nes"), settings);
    const MapperProtocol& nromBoard = *nrom.cpu.ppu.mapper;
    const MapperProtocol& mmc3Board = *mmc3.cpu.ppu.mapper;
    EXPECT_TRUE(typeid(nromBoard) == typeid(Mapper_NROM));
    EXPECT_FALSE(typeid(mmc3Board) == typeid(Mapper_NROM));
}

}  // namespace
}  // namespace kestrel
