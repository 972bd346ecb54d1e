// The emulation thread's work per 33 ms tick on the demo ROM, and the picture hand-over alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/watch_nes_engine.h"
#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"

namespace {

// Gives no value for any key, so the console under test never picks up a stored preference and
// results don't vary with a user's configuration.
struct NoSettings final : kestrel::SettingsStore {
    std::optional<int> integer(const std::string&) const override { return std::nullopt; }
};

kestrel::Cartridge demoCartridge() {
    std::ifstream file(KESTREL_ROM_DIR "/demo.nes", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    kestrel::Cartridge cartridge(bytes, "demo");
    // A file that fails to open raises no error above; it only yields an empty byte vector. This
    // check is therefore what turns a missing ROM into a clear failure before anything is timed.
    if (!cartridge.isValid()) throw std::runtime_error("demo ROM missing");
    return cartridge;
}

void BM_EngineTick(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    for (auto _ : state) {
        console.runFrame(false);
        console.runFrame(true);
        // constBits is used on the result because the non-const bits could detach the image and
        // add a deep copy to the timing.
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
    // One iteration is one tick of two frames, so the emulated frame rate is twice this figure.
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineTick)->Unit(benchmark::kMicrosecond);

void BM_PictureToImage(benchmark::State& state) {
    const NoSettings settings;
    kestrel::Console console(demoCartridge(), settings);
    // One drawn frame fills the front buffer before timing starts; the loop then converts that
    // same picture each time.
    console.runFrame(true);
    for (auto _ : state) {
        QImage image = kestrel::WatchNESEngine::imageFromPicture(console.frontBuffer());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PictureToImage)->Unit(benchmark::kMicrosecond);

}  // namespace
