// The cost of one PPU dot with rendering on, on a plain board with fixed
// pattern memory: a busy background and eight sprites on most lines; and the
// same on a board that wants its step on every dot.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "machine/settings_store.h"
#include "video/ppu.h"

namespace kestrel {
namespace {

class PlainBoard final : public MapperProtocol {
public:
    explicit PlainBoard(bool steps = false) : steps_(steps) {
        for (std::size_t i = 0; i < chr_.size(); ++i) chr_[i] = static_cast<std::uint8_t>(i * 37 + (i >> 5));
    }
    bool hasStep() const override { return steps_; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return MirroringMode::vertical; }
    MapperState mapperState() const override { return {}; }
    void setMapperState(const MapperState&) override {}
    std::uint8_t cpuRead(std::uint16_t) override { return 0; }
    void cpuWrite(std::uint16_t, std::uint8_t) override {}
    std::uint8_t ppuRead(std::uint16_t address) override { return chr_[address & 0x1FFF]; }
    void ppuWrite(std::uint16_t, std::uint8_t) override {}
    // Counts dots as a board's cycle counter would.
    InterruptRequest step(int, int, PpuStepFlags) override {
        ++dots_;
        return std::nullopt;
    }

private:
    std::array<std::uint8_t, 0x2000> chr_{};
    bool steps_ = false;
    unsigned dots_ = 0;
};

PPU busyPpu(bool steppingBoard = false) {
    PPU ppu(std::make_unique<PlainBoard>(steppingBoard), InMemorySettings{});
    // Vertical mirroring: $2000-$27FF are the two nametables in memory order.
    for (unsigned i = 0; i < 0x800; ++i)
        ppu.write(static_cast<std::uint16_t>(0x2000 + i), static_cast<std::uint8_t>(i * 7));
    // Backwards, so that an entry and its mirror ($3F10 and $3F00) end with the lower one's value.
    for (unsigned i = 32; i-- > 0;) ppu.write(static_cast<std::uint16_t>(0x3F00 + i), static_cast<std::uint8_t>(i * 5));
    std::array<std::uint8_t, 256> oam{};
    for (int sprite = 0; sprite < 64; ++sprite) {
        oam[sprite * 4] = static_cast<std::uint8_t>(sprite * 3);
        oam[sprite * 4 + 1] = static_cast<std::uint8_t>(sprite);
        oam[sprite * 4 + 2] = static_cast<std::uint8_t>(sprite & 0xE3);
        oam[sprite * 4 + 3] = static_cast<std::uint8_t>(sprite * 29);
    }
    ppu.writeDMA(oam);
    ppu.writeRegister(0x2000, 0x80);
    ppu.writeRegister(0x2001, 0x1E);
    return ppu;
}

// One dot per call, as a caller that looks at every dot's result does it.
void BM_PpuDot(benchmark::State& state) {
    PPU ppu = busyPpu();
    const bool render = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(ppu.step(render));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PpuDot)->Arg(1)->Arg(0)->ArgName("render");

// Dots in batches of nine (three CPU cycles), the requests of each batch folded into one.
void BM_PpuDotBatched(benchmark::State& state) {
    PPU ppu = busyPpu();
    const bool render = state.range(0) != 0;
    constexpr int batch = 9;
    for (auto _ : state) benchmark::DoNotOptimize(ppu.stepMany(batch, render, false));
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PpuDotBatched)->Arg(1)->Arg(0)->ArgName("render");

// The same batches through advance, as a frame run steps the PPU at its events: the
// pixels of a drawn line wait until anything could see them.
void BM_PpuDotDeferred(benchmark::State& state) {
    PPU ppu = busyPpu();
    const bool render = state.range(0) != 0;
    constexpr int batch = 9;
    for (auto _ : state) benchmark::DoNotOptimize(ppu.advance(batch, render, false));
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PpuDotDeferred)->Arg(1)->Arg(0)->ArgName("render");

// The same batches through advance with a board that steps on every dot, so that
// nothing but the pixels of a drawn line can wait.
void BM_PpuDotSteppingBoard(benchmark::State& state) {
    PPU ppu = busyPpu(true);
    const bool render = state.range(0) != 0;
    constexpr int batch = 9;
    for (auto _ : state) benchmark::DoNotOptimize(ppu.advance(batch, render, false));
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PpuDotSteppingBoard)->Arg(1)->Arg(0)->ArgName("render");

}  // namespace
}  // namespace kestrel
