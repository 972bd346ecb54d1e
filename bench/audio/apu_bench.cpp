#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "audio/apu.h"

namespace kestrel {
namespace {

// Instruction lengths in CPU cycles, cycled through by the frame-counter benchmarks.
constexpr std::array<std::uint64_t, 8> instructionCycles = {2, 3, 4, 2, 6, 3, 5, 7};

// A program's typical setup: every channel sounding, a looping DMC sample, four-step mode.
APU busyApu(SampleRate rate, bool filters) {
    // The order follows NES rules: a length counter loads only while its channel is enabled, so
    // 0x4015 comes before the note writes. It is written again once the DMC address and length are
    // set, since that write starts a sample that has no bytes left.
    APU apu(rate, filters);
    apu.writeRegister(0x4017, 0x00);
    apu.writeRegister(0x4015, 0x1F);
    apu.writeRegister(0x4000, 0xBF);
    apu.writeRegister(0x4002, 0x80);
    apu.writeRegister(0x4003, 0x01);
    apu.writeRegister(0x4004, 0x7F);
    apu.writeRegister(0x4006, 0x40);
    apu.writeRegister(0x4007, 0x02);
    apu.writeRegister(0x4008, 0x7F);
    apu.writeRegister(0x400A, 0x20);
    apu.writeRegister(0x400B, 0x01);
    apu.writeRegister(0x400C, 0x3F);
    apu.writeRegister(0x400E, 0x04);
    apu.writeRegister(0x400F, 0x08);
    apu.writeRegister(0x4010, 0x4F);
    apu.writeRegister(0x4012, 0x00);
    // By the NES formula the sample length is 0x10 * 16 + 1 = 257 bytes.
    apu.writeRegister(0x4013, 0x10);
    apu.writeRegister(0x4015, 0x1F);
    return apu;
}

class NullSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate) override {
        benchmark::DoNotOptimize(samples.data());
    }
};

// One CPU cycle of full stepping (DMC fetch included), the form bulk runs are checked against.
void fullStepping(benchmark::State& state, bool withSink) {
    APU apu = busyApu(SampleRate::_44100Hz, withSink);
    // The delegate doesn't own its sink, so this pointer must stay in scope for the whole loop or
    // the buffers would have no receiver.
    auto sink = std::make_shared<NullSink>();
    if (withSink) apu.audioEngineDelegate = sink;
    std::uint8_t bus = 0;
    for (auto _ : state) {
        // The DMC's need is asked before every cycle, and the value changes only when a byte is
        // wanted, so the sample data is not constant.
        const std::uint8_t byte = apu.dmcNeedsByte() ? static_cast<std::uint8_t>(++bus) : 0;
        benchmark::DoNotOptimize(apu.stepCycle(byte));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StepCycle_NoSink(benchmark::State& state) {
    fullStepping(state, false);
}
void BM_StepCycle_SinkAndFilters(benchmark::State& state) {
    fullStepping(state, true);
}
BENCHMARK(BM_StepCycle_NoSink);
BENCHMARK(BM_StepCycle_SinkAndFilters);

// The same cycles in bulk, as the CPU runs the APU: a frame's worth per call,
// caught up at its events (here every one of them, DMC fetches included).
void bulkRuns(benchmark::State& state, bool withSound, bool withSink) {
    APU apu = busyApu(SampleRate::_44100Hz, withSink);
    auto sink = std::make_shared<NullSink>();
    if (withSink) apu.audioEngineDelegate = sink;
    std::uint8_t bus = 0;
    constexpr std::uint64_t frameCycles = 29781;
    for (auto _ : state) {
        std::uint64_t left = frameCycles;
        while (left > 0) {
            const std::uint64_t run = std::min(left, apu.cyclesToNextEvent());
            benchmark::DoNotOptimize(apu.runFor(run, withSound, [&](std::uint16_t) { return ++bus; }));
            left -= run;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frameCycles));
}

void BM_RunFor_NoSink(benchmark::State& state) {
    bulkRuns(state, true, false);
}
void BM_RunFor_SinkAndFilters(benchmark::State& state) {
    bulkRuns(state, true, true);
}
BENCHMARK(BM_RunFor_NoSink);
BENCHMARK(BM_RunFor_SinkAndFilters);

// Without sound, a DMC playing: per cycle as the CPU used to step it, and in bulk.
void BM_StepDmcCycle(benchmark::State& state) {
    APU apu = busyApu(SampleRate::_12000Hz, false);
    std::uint8_t bus = 0;
    for (auto _ : state) {
        const std::uint8_t byte = apu.dmcNeedsByte() ? static_cast<std::uint8_t>(++bus) : 0;
        benchmark::DoNotOptimize(apu.stepDmcCycle(byte));
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_RunFor_WithoutSound(benchmark::State& state) {
    bulkRuns(state, false, false);
}
BENCHMARK(BM_StepDmcCycle);
BENCHMARK(BM_RunFor_WithoutSound);

// Frame-counter-only stepping over instructions of 2 to 7 cycles.
void BM_AdvanceFrameCounter(benchmark::State& state) {
    APU apu = busyApu(SampleRate::_12000Hz, false);
    std::uint64_t n = 0;
    for (auto _ : state) {
        // The mask works because the table has eight entries, a power of two. They add up to 32,
        // so an item here is one instruction averaging 4 cycles, not one cycle.
        benchmark::DoNotOptimize(apu.advanceFrameCounter(instructionCycles[n++ & 7]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdvanceFrameCounter);

// The same batches with two quotients per instruction, for comparison.
void BM_AdvanceFrameCounter_PlainQuotients(benchmark::State& state) {
    APU apu = busyApu(SampleRate::_12000Hz, false);
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::uint64_t old = apu.cycle;
        apu.cycle += instructionCycles[n++ & 7];
        // The difference of the floors counts the interval boundaries crossed. With an interval of
        // 10, going from cycle 8 to 13 gives 1 - 0 = 1 step, and from 3 to 8 gives none.
        const double steps = std::floor(static_cast<double>(apu.cycle) / frameSequencerInterval) -
                             std::floor(static_cast<double>(old) / frameSequencerInterval);
        bool irq = false;
        for (double s = 0; s < steps; ++s) irq |= apu.stepFrameCounter();
        benchmark::DoNotOptimize(irq);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdvanceFrameCounter_PlainQuotients);

}  // namespace
}  // namespace kestrel
