// The save and start sequences run on the user-interface thread while the game
// waits: capture + encode + compress, and decode + restore, of the demo's state.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "machine/console.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"

namespace {

using namespace kestrel;

// Holds a console that has already run 240 frames, every second one drawn, together with the
// objects it was built from.
struct Demo {
    Demo()
        : rom([] {
              std::ifstream in(std::string(KESTREL_ROM_DIR) + "/demo.nes", std::ios::binary);
              return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
          }()),
          cartridge(rom, "demo"),
          console(cartridge, settings) {
        // Far enough in for the landscape, the moving sprites and a full picture.
        for (int k = 0; k < 240; ++k) console.runFrame(k % 2 == 1);
    }
    // Members are built in this order whatever the initializer list says: the cartridge needs rom,
    // and the console needs both cartridge and settings. Moving settings below console would hand
    // the console an object not yet constructed.
    std::vector<std::uint8_t> rom;
    Cartridge cartridge;
    InMemorySettings settings;
    Console console;
};

// One instance is built on first use and shared by every benchmark. None of them runs further
// frames, so they all work on the same moment of the game; code added here that advances the
// console would change the state the others measure.
Demo& demo() {
    static Demo instance;
    return instance;
}

void BM_CaptureEncodeCompress(benchmark::State& state) {
    Console& console = demo().console;
    std::size_t fileSize = 0;
    for (auto _ : state) {
        const std::optional<std::vector<std::uint8_t>> file = encodeState(captureState(console, true));
        // A failed encode shows up as fileBytes 0 and doesn't stop the run.
        fileSize = file ? file->size() : 0;
        benchmark::DoNotOptimize(fileSize);
    }
    state.counters["fileBytes"] = static_cast<double>(fileSize);
}
BENCHMARK(BM_CaptureEncodeCompress)->Unit(benchmark::kMillisecond);

void BM_DecodeRestore(benchmark::State& state) {
    Console& console = demo().console;
    // Made once, outside the timing; value() throws if encoding failed, so the loop never starts
    // on a missing file.
    const std::vector<std::uint8_t> file = encodeState(captureState(console, true)).value();
    for (auto _ : state) {
        const std::optional<ConsoleState> decoded = decodeState(file);
        // The && keeps restoreState from dereferencing an empty result when decoding fails.
        const bool restored = decoded && restoreState(console, *decoded, demo().settings);
        benchmark::DoNotOptimize(restored);
        if (!restored) state.SkipWithError("the demo's state did not restore");
    }
}
BENCHMARK(BM_DecodeRestore)->Unit(benchmark::kMillisecond);

// The parts, to see where the time goes.
void BM_Capture(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(captureState(demo().console, true));
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

void BM_EncodePropertyList(benchmark::State& state) {
    // Captured before the loop, so only the encoding is timed; comparing with BM_Capture and the
    // full save shows what is left for compression.
    const ConsoleState captured = captureState(demo().console, true);
    for (auto _ : state) benchmark::DoNotOptimize(encodeStatePropertyList(captured));
}
BENCHMARK(BM_EncodePropertyList)->Unit(benchmark::kMillisecond);

void BM_DecodePropertyList(benchmark::State& state) {
    const std::vector<std::uint8_t> list = encodeStatePropertyList(captureState(demo().console, true)).value();
    // Size before compression; set against fileBytes it gives the compression ratio.
    state.counters["listBytes"] = static_cast<double>(list.size());
    for (auto _ : state) benchmark::DoNotOptimize(decodeStatePropertyList(list));
}
BENCHMARK(BM_DecodePropertyList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
