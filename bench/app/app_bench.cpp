// The emulation thread's work per 33 ms tick on the demo ROM, and the picture hand-over alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/rewind_history.h"
#include "app/watch_nes_engine.h"
#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"

namespace {

// Answers each integer lookup with nullopt, so no stored preference can alter the emulated work
// between one run and the next.
struct NoSettings final : kestrel::SettingsStore {
    std::optional<int> integer(const std::string&) const override { return std::nullopt; }
};

kestrel::Cartridge demoCartridge() {
    std::ifstream file(KESTREL_ROM_DIR "/demo.nes", std::ios::binary);
    // The empty braces become a default istreambuf_iterator, which marks the end of the stream. A
    // file that could not be opened gives an empty vector here, not an error, so the validity
    // check below is what stops the run.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    kestrel::Cartridge cartridge(bytes, "demo");
    if (!cartridge.isValid()) throw std::runtime_error("demo ROM missing");
    return cartridge;
}

void BM_EngineTick(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    for (auto _ : state) {
        // Two emulated frames make one iteration. The drawn one comes second, so the front buffer
        // is read right after a frame that was composed.
        console.runFrame(false);
        console.runFrame(true);
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
    // kIsRate divides the count by the measured seconds: 1000 iterations in 0.5 s read as 2000
    // ticks/s. A tick is two frames, so the frame rate is twice this figure.
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineTick)->Unit(benchmark::kMicrosecond);

// The same tick with the rewind history kept, as the engine keeps it.
void BM_EngineTickWithRewind(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    kestrel::RewindHistory history;
    for (auto _ : state) {
        console.runFrame(false);
        console.runFrame(true);
        // Captured once per tick, after both frames, so neighbouring snapshots lie two frames
        // apart.
        history.capture(console);
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineTickWithRewind)->Unit(benchmark::kMicrosecond);

// The core's part of a tick alone, without and with the rewind history: what keeping it costs.
void BM_CoreTick(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    kestrel::RewindHistory history;
    // The history object is built in either case and only the capture depends on the argument, so
    // the two runs differ by that call alone.
    const bool rewind = state.range(0) != 0;
    for (auto _ : state) {
        console.runFrame(false);
        console.runFrame(true);
        if (rewind) history.capture(console);
    }
    benchmark::DoNotOptimize(history.buffer().size());
}
BENCHMARK(BM_CoreTick)->ArgName("rewind")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A tick while rewinding: one snapshot back, restored, and its picture.
void BM_RewindTick(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    kestrel::RewindHistory history;
    for (auto _ : state) {
        state.PauseTiming();
        // Refills once fewer than two snapshots are left, with the clock stopped so that the 600
        // ticks (1200 frames) stay out of the result. The console plays on from the state the last
        // step back restored.
        if (history.buffer().size() < 2) {
            for (int tick = 0; tick < 600; ++tick) {
                console.runFrame(false);
                console.runFrame(true);
                history.capture(console);
            }
        }
        state.ResumeTiming();
        history.stepBack(console, 1, settings);
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RewindTick)->Unit(benchmark::kMicrosecond);

// A minute of the demo (1800 ticks) into the history: how much of it the budget holds.
void BM_RewindHistoryOfAMinute(benchmark::State& state) {
    const NoSettings settings;
    for (auto _ : state) {
        // Console and history are made anew in each iteration, so the history starts empty and the
        // counters describe exactly one minute of play.
        kestrel::Console console(demoCartridge(), settings);
        kestrel::RewindHistory history(kestrel::kRewindByteBudget, 1800);
        for (int tick = 0; tick < 1800; ++tick) {
            console.runFrame(false);
            console.runFrame(true);
            history.capture(console);
        }
        const auto& buffer = history.buffer();
        std::vector<std::uint8_t> snapshot;
        // A separate encoding of the final state, whose size can be set against the average bytes
        // per held tick.
        kestrel::encodeSnapshot(console, snapshot);
        state.counters["snapshot bytes"] = static_cast<double>(snapshot.size());
        state.counters["held ticks"] = static_cast<double>(buffer.size());
        // Each held entry stands for two frames at 60.0988 frames per second: 1800 entries would
        // be 3600 / 60.0988, about 59.9 s.
        state.counters["held s"] = static_cast<double>(buffer.size()) * 2 / 60.0988;
        state.counters["MiB used"] = static_cast<double>(buffer.bytesUsed()) / (1 << 20);
        // An average over the entries still held, not over the 1800 captured. It needs at least
        // one entry, or the division has no meaningful result.
        state.counters["bytes/tick"] = static_cast<double>(buffer.bytesUsed()) / static_cast<double>(buffer.size());
    }
}
// Fixed at one iteration, since the counters are the point here and the library would otherwise
// choose the number of repeats.
BENCHMARK(BM_RewindHistoryOfAMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PictureToImage(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    // Draws one picture before the timing starts; the loop then converts that same picture again
    // and again, with no emulation in between.
    console.runFrame(true);
    for (auto _ : state) {
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PictureToImage)->Unit(benchmark::kMicrosecond);

}  // namespace
