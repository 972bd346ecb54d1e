// Frames per second on the demo ROM (drawn, and in the engine's pattern of one
// skipped and one drawn frame), the cost of one console step and of one PPU dot,
// and how much memory one console holds. Drawn and undrawn frames of the demo
// and of two raster programs: one that writes the palette and the scroll on
// every line (NROM), one that switches CHR banks from an interrupt every eight
// lines (MMC3).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <new>
#include <stdexcept>

#include "audio/audio_engine_protocol.h"
#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"

// Every heap block the program holds, counted by its usable size, so that the
// console's heap share can be measured from outside.
namespace {
std::atomic<long long> liveHeapBytes{0};
std::atomic<long long> allocationCount{0};

void* allocate(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    liveHeapBytes += static_cast<long long>(malloc_usable_size(block));
    ++allocationCount;
    return block;
}
void release(void* block) noexcept {
    if (!block) return;
    liveHeapBytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace kestrel {
namespace {

// Built ROMs by name, read once.
const Cartridge& romCartridge(const std::string& name) {
    static std::map<std::string, Cartridge> cartridges;
    auto found = cartridges.find(name);
    if (found == cartridges.end()) {
        std::ifstream file(KESTREL_ROM_DIR "/" + name + ".nes", std::ios::binary);
        if (!file) throw std::runtime_error(name + ".nes not built");
        const Bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        found = cartridges.emplace(name, Cartridge(content, name + ".nes")).first;
    }
    return found->second;
}

const Cartridge& demoCartridge() { return romCartridge("demo"); }

// Past the start-up and into the running program.
std::unique_ptr<Console> runningConsole(const std::string& name) {
    static const InMemorySettings settings;
    auto console = std::make_unique<Console>(romCartridge(name), settings);
    for (int i = 0; i < 120; ++i) console->runFrame(true);
    return console;
}

std::unique_ptr<Console> demoConsole() { return runningConsole("demo"); }

// Whole frames of one program, drawn or (as the watch runs the frames it skips)
// without composing pixels.
void ProgramFrames(benchmark::State& state, const char* rom, bool draw) {
    auto console = runningConsole(rom);
    for (auto _ : state) console->runFrame(draw);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(ProgramFrames, demo_drawn, "demo", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFrames, demo_undrawn, "demo", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFrames, raster_nrom_drawn, "raster_nrom", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFrames, raster_nrom_undrawn, "raster_nrom", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFrames, raster_mmc3_drawn, "raster_mmc3", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFrames, raster_mmc3_undrawn, "raster_mmc3", false)->Unit(benchmark::kMicrosecond);

class DiscardingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate) override {
        benchmark::DoNotOptimize(samples.data());
    }
};

// Drawn frames with sound on, as the desktop application plays: the full audio
// timing, filtered samples at 44.1 kHz handed to a sink.
void ProgramFramesWithSound(benchmark::State& state, const char* rom) {
    auto console = runningConsole(rom);
    auto sink = std::make_shared<DiscardingSink>();
    console->cpu.apu.setOutput(SampleRate::_44100Hz, true);
    console->cpu.apu.audioEngineDelegate = sink;
    console->cpu.emulatesAudioTiming = true;
    for (auto _ : state) console->runFrame(true);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(ProgramFramesWithSound, demo_drawn_sound, "demo")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramFramesWithSound, raster_nrom_drawn_sound, "raster_nrom")->Unit(benchmark::kMicrosecond);

void DemoDrawnFrames(benchmark::State& state) {
    auto console = demoConsole();
    const long long allocationsBefore = allocationCount;
    for (auto _ : state) console->runFrame(true);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] =
        static_cast<double>(allocationCount - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(DemoDrawnFrames)->Unit(benchmark::kMicrosecond);

// One iteration is the engine's tick: a frame without drawing, then a drawn one.
void DemoEnginePattern(benchmark::State& state) {
    auto console = demoConsole();
    for (auto _ : state) {
        console->runFrame(false);
        console->runFrame(true);
    }
    state.counters["fps"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DemoEnginePattern)->Unit(benchmark::kMicrosecond);

// One call of step while the demo runs: an instruction (or a stall cycle) with the
// PPU and APU catching up behind it.
void DemoConsoleStep(benchmark::State& state) {
    auto console = demoConsole();
    std::uint64_t cycles = 0;
    for (auto _ : state) cycles += console->step(true);
    state.counters["cpu cycles/step"] = static_cast<double>(cycles) / static_cast<double>(state.iterations());
}
BENCHMARK(DemoConsoleStep);

// One PPU cycle on its own, with the picture unit in the state the running demo
// leaves it (rendering on, 64 sprites in OAM), drawing.
void DemoPpuDot(benchmark::State& state) {
    auto console = demoConsole();
    PPU& ppu = console->cpu.ppu;
    for (auto _ : state) benchmark::DoNotOptimize(ppu.step(true));
}
BENCHMARK(DemoPpuDot);

// Building a console, and what it holds: its own size plus its heap blocks,
// without the PRG and CHR ROM bytes copied out of the cartridge.
void ConsoleFootprint(benchmark::State& state) {
    static const InMemorySettings settings;
    const Cartridge& cartridge = demoCartridge();
    std::size_t romBytes = 0;
    for (const Bytes& block : cartridge.prgBlocks()) romBytes += block.size();
    for (const Bytes& block : cartridge.chrBlocks()) romBytes += block.size();

    long long heap = 0;
    for (auto _ : state) {
        const long long before = liveHeapBytes;
        auto console = std::make_unique<Console>(cartridge, settings);
        heap = liveHeapBytes - before - static_cast<long long>(sizeof(Console));
        benchmark::DoNotOptimize(console.get());
    }
    const double total = static_cast<double>(sizeof(Console)) + static_cast<double>(heap) - static_cast<double>(romBytes);
    state.counters["sizeof(Console)"] = static_cast<double>(sizeof(Console));
    state.counters["heap"] = static_cast<double>(heap);
    state.counters["rom excluded"] = static_cast<double>(romBytes);
    state.counters["footprint KiB"] = total / 1024.0;
}
BENCHMARK(ConsoleFootprint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrel
