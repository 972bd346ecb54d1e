// Frames per second of board-specific builds of the demo program next to the
// NROM original: the same picture, so the difference is the board's cost.
// Each comparison interleaves short runs of both consoles so that a busy
// machine slows both alike; it reports both rates and the board's share of
// the NROM rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"

namespace kestrel {
namespace {

// Builds the cartridge from <name>.nes in the ROM directory. Only a failed open is caught here;
// whether the content forms a usable cartridge is not checked.
Cartridge loadRom(const std::string& name) {
    std::ifstream file(std::string(KESTREL_ROM_DIR) + "/" + name + ".nes", std::ios::binary);
    if (!file) throw std::runtime_error(name + ".nes not built");
    // The extra parentheses round the first argument keep the line from being parsed as a function
    // declaration.
    const Bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return Cartridge(content, name + ".nes");
}

std::unique_ptr<Console> runningConsole(const Cartridge& cartridge) {
    // Static, so the one settings object outlives the consoles made with it and both sides of a
    // comparison run under the same settings.
    static const InMemorySettings settings;
    auto console = std::make_unique<Console>(cartridge, settings);
    // 120 drawn frames are about two seconds of play. Both consoles get the same number, which
    // keeps them on the same frame for the picture check at the end.
    for (int i = 0; i < 120; ++i) console->runFrame(true);
    return console;
}

// One iteration: 10 frames of each console, in the engine's pattern when asked.
void compareWithNrom(benchmark::State& state, const std::string& rom, bool enginePattern) {
    const Cartridge nromCartridge = loadRom("demo");
    const Cartridge boardCartridge = loadRom(rom);
    auto nrom = runningConsole(nromCartridge);
    auto board = runningConsole(boardCartridge);
    using Clock = std::chrono::steady_clock;
    // The braces matter: a default-initialised duration holds an indeterminate value, and these
    // two are summed over the iterations.
    Clock::duration nromTime{}, boardTime{};
    constexpr int framesPerRun = 10;
    for (auto _ : state) {
        auto start = Clock::now();
        // Without the engine pattern the condition holds for each f. With it, frames 0, 2, 4, 6
        // and 8 are skipped and 1, 3, 5, 7 and 9 drawn, so a run ends on a drawn frame and the
        // front buffer is current.
        for (int f = 0; f < framesPerRun; ++f) nrom->runFrame(!enginePattern || f % 2 == 1);
        const auto middle = Clock::now();
        // Must use the same draw condition as the run above, or the rates would compare different
        // work.
        for (int f = 0; f < framesPerRun; ++f) board->runFrame(!enginePattern || f % 2 == 1);
        const auto end = Clock::now();
        nromTime += middle - start;
        boardTime += end - middle;
    }
    // Frames per console, not for both together. With 50 iterations this is 500; if NROM took 0.5
    // s and the board 0.625 s, the rates are 1000 and 800 and the share is 0.8.
    const double frames = static_cast<double>(state.iterations()) * framesPerRun;
    const double nromFps = frames / std::chrono::duration<double>(nromTime).count();
    const double boardFps = frames / std::chrono::duration<double>(boardTime).count();
    state.counters["nrom_fps"] = nromFps;
    state.counters["board_fps"] = boardFps;
    state.counters["board_vs_nrom"] = boardFps / nromFps;
    // Compared once, after the timing, so only the last picture counts. Both consoles have run 120
    // frames plus 10 per iteration by then; a mismatch means the rates measured different work,
    // and the result is reported as an error.
    if (nrom->frontBuffer() != board->frontBuffer()) state.SkipWithError("the two builds drew different pictures");
}

void Mmc5DemoDrawn(benchmark::State& state) {
    compareWithNrom(state, "mmc5_demo", false);
}
void Mmc5DemoEnginePattern(benchmark::State& state) {
    compareWithNrom(state, "mmc5_demo", true);
}
void Mmc1DemoDrawn(benchmark::State& state) { compareWithNrom(state, "mmc1_demo", false); }
void Mmc1DemoEnginePattern(benchmark::State& state) { compareWithNrom(state, "mmc1_demo", true); }
void Mmc3DemoDrawn(benchmark::State& state) { compareWithNrom(state, "mmc3_demo", false); }
void Mmc3DemoEnginePattern(benchmark::State& state) { compareWithNrom(state, "mmc3_demo", true); }
// The other boards' builds, demo_<mapper number>.
#define KESTREL_BOARD_BENCHMARKS(board, rom)                                                                   \
    BENCHMARK_CAPTURE(compareWithNrom, board##Drawn, rom, false)->Unit(benchmark::kMillisecond)->MinTime(2.0); \
    BENCHMARK_CAPTURE(compareWithNrom, board##EnginePattern, rom, true)->Unit(benchmark::kMillisecond)->MinTime(2.0)
// Expands to two registrations, compareWithNrom/UnromDrawn and compareWithNrom/UnromEnginePattern.
// The first argument only forms the names; the string picks the ROM file.
KESTREL_BOARD_BENCHMARKS(Unrom, "demo_2");
KESTREL_BOARD_BENCHMARKS(Cnrom, "demo_3");
KESTREL_BOARD_BENCHMARKS(Axrom, "demo_7");
KESTREL_BOARD_BENCHMARKS(Mmc2, "demo_9");
KESTREL_BOARD_BENCHMARKS(Mmc4, "demo_10");
KESTREL_BOARD_BENCHMARKS(ColorDreams, "demo_11");
KESTREL_BOARD_BENCHMARKS(Vrc4Mapper23, "demo_23");
KESTREL_BOARD_BENCHMARKS(Vrc4Mapper25, "demo_25");
KESTREL_BOARD_BENCHMARKS(Ntdec2722, "demo_40");
KESTREL_BOARD_BENCHMARKS(Gxrom, "demo_66");
KESTREL_BOARD_BENCHMARKS(Mapper78, "demo_78");
KESTREL_BOARD_BENCHMARKS(Vrc7, "demo_85");
KESTREL_BOARD_BENCHMARKS(Mapper87, "demo_87");
KESTREL_BOARD_BENCHMARKS(Txsrom, "demo_118");
KESTREL_BOARD_BENCHMARKS(Tqrom, "demo_119");
KESTREL_BOARD_BENCHMARKS(Namcot118, "demo_206");
KESTREL_BOARD_BENCHMARKS(CamericaQuattro, "demo_232");

// The two seconds cover whole iterations, so NROM and board share them. The reported time per
// iteration is likewise for 20 frames, ten of each console; the counters hold the separate rates.
BENCHMARK(Mmc1DemoDrawn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Mmc1DemoEnginePattern)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Mmc3DemoDrawn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Mmc3DemoEnginePattern)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Mmc5DemoDrawn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Mmc5DemoEnginePattern)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kestrel
