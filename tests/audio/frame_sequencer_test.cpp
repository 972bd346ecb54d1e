#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "audio/apu.h"
#include "support/saved_values.h"

namespace kestrel {
namespace {

APU freshApu() {
    return APU(SampleRate::_44100Hz, false);
}

// Channels whose counters show each kind of clock: the triangle's linear counter
// falls by one per quarter-frame clock, pulse 1's length counter per half-frame clock.
APU apuWithWatchedCounters() {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x0F);
    // Bit 7 is clear, which lets both the linear counter and the triangle's length count down.
    apu.writeRegister(0x4008, 0x7F);  // linear counter reload value 127, length counting
    apu.writeRegister(0x400B, 0x08);  // length 254
    apu.writeRegister(0x4000, 0x00);  // pulse 1 length counting
    apu.writeRegister(0x4003, 0x08);  // pulse 1 length 254
    // The $400B write raised this flag. Left set, the next quarter clock would reload 127 instead
    // of counting down, and that clock would go unseen.
    apu.triangle.counterReload = false;
    apu.triangle.counterValue = 127;
    return apu;
}

// What happened on each cycle of a run, counted from the cycle the APU stood at.
struct Timeline {
    std::vector<std::uint64_t> quarters, halves, flags;
};

Timeline runCycles(APU& apu, std::uint64_t cycles) {
    Timeline timeline;
    for (std::uint64_t c = 1; c <= cycles; ++c) {
        const int counter = apu.triangle.counterValue;
        const int length = apu.pulse1.lengthValue;
        apu.frameInterrupt = false;
        apu.advanceFrameCounter(1);
        if (apu.triangle.counterValue != counter) timeline.quarters.push_back(c);
        if (apu.pulse1.lengthValue != length) timeline.halves.push_back(c);
        if (apu.frameInterrupt) timeline.flags.push_back(c);
    }
    return timeline;
}

using Cycles = std::vector<std::uint64_t>;

TEST(FrameSequencer, RunsInFourStepModeFromPowerOn) {
    APU apu = apuWithWatchedCounters();
    EXPECT_EQ(apu.framePeriod, 4);
    EXPECT_TRUE(apu.frameIRQ);
    const Timeline t = runCycles(apu, 2 * 29830);
    EXPECT_EQ(t.quarters, (Cycles{7457, 14913, 22371, 29829, 37287, 44743, 52201, 59659}));
    EXPECT_EQ(t.halves, (Cycles{14913, 29829, 44743, 59659}));
    EXPECT_EQ(t.flags, (Cycles{29828, 29829, 29830, 59658, 59659, 59660}));
}

// Odd cycles are the APU's: a write there takes effect 3 cycles later, one on an even cycle 4.
TEST(FrameSequencer, AWriteRestartsTheSequenceThreeOrFourCyclesLater) {
    for (const std::uint64_t writeAt : {1000u, 1001u}) {
        APU apu = apuWithWatchedCounters();
        runCycles(apu, writeAt);
        const std::uint64_t base = apu.cycle;
        apu.writeRegister(0x4017, 0x00);
        const std::uint64_t delay = (writeAt & 1) ? 3 : 4;
        const Timeline t = runCycles(apu, 30000);
        // Counted from the write; the counter may jump at the restart, the events stay put.
        ASSERT_FALSE(t.quarters.empty());
        EXPECT_EQ(t.quarters[0], delay + 7457) << writeAt;
        EXPECT_EQ(t.halves, (Cycles{delay + 14913, delay + 29829})) << writeAt;
        EXPECT_EQ(t.flags.front(), delay + 29828) << writeAt;
        EXPECT_EQ(apu.cycle % 2, (base + 30000) % 2) << "the cycle's parity is kept";
    }
}

TEST(FrameSequencer, FiveStepModeClocksAtTheRestartAndNeverSetsTheFlag) {
    APU apu = apuWithWatchedCounters();
    apu.writeRegister(0x4017, 0x80);
    const Timeline t = runCycles(apu, 2 * 37282 + 4);
    const std::uint64_t r = 4;  // written on cycle 0, an even one
    EXPECT_EQ(t.quarters, (Cycles{r, r + 7457, r + 14913, r + 22371, r + 37281, r + 37282 + 7457, r + 37282 + 14913,
                                  r + 37282 + 22371, r + 37282 + 37281}));
    EXPECT_EQ(t.halves, (Cycles{r, r + 14913, r + 37281, r + 37282 + 14913, r + 37282 + 37281}));
    EXPECT_TRUE(t.flags.empty());
}

TEST(FrameSequencer, InhibitBitKeepsTheFlagOffAndClearsIt) {
    APU apu = apuWithWatchedCounters();
    apu.advanceFrameCounter(29829);
    EXPECT_TRUE(apu.frameInterrupt);
    apu.writeRegister(0x4017, 0x40);
    EXPECT_FALSE(apu.frameInterrupt) << "the write acknowledges at once";
    EXPECT_FALSE(apu.frameIRQ);
    const Timeline t = runCycles(apu, 3 * 29830 + 4);
    EXPECT_TRUE(t.flags.empty());
    EXPECT_EQ(t.halves.size(), 6u);
}

TEST(FrameSequencer, TheFlagStaysUntilAStatusRead) {
    APU apu = freshApu();
    apu.advanceFrameCounter(3 * 29830);
    EXPECT_TRUE(apu.irqLine());
    EXPECT_EQ(apu.readStatus() & 0x40, 0x40);
    EXPECT_FALSE(apu.irqLine());
    EXPECT_EQ(apu.readStatus() & 0x40, 0);
}

// Batches of any size, full stepping and single cycles see the same events on the
// same cycles, $4017 writes in between included.
TEST(FrameSequencer, EveryWayOfSteppingAgrees) {
    std::mt19937_64 random(2024);
    std::uniform_int_distribution<int> batch(1, 263);  // up to KIL plus an interrupt entry
    const std::uint8_t writes[] = {0x00, 0x40, 0x80, 0xC0};
    APU batched = apuWithWatchedCounters();
    APU single = batched;
    APU full = batched;
    int flags = 0;
    for (int i = 0; i < 60000; ++i) {
        if (i % 997 == 0) {
            const std::uint8_t value = writes[(i / 997) % 4];
            for (APU* apu : {&batched, &single, &full}) apu->writeRegister(0x4017, value);
        }
        const auto n = static_cast<std::uint64_t>(batch(random));
        batched.advanceFrameCounter(n);
        for (std::uint64_t c = 0; c < n; ++c) {
            single.advanceFrameCounter(1);
            full.stepCycle(0);
        }
        ASSERT_EQ(test_support::differingSavedFields(batched, single), std::vector<std::string>{}) << "batch " << i;
        ASSERT_EQ(batched.frameInterrupt, single.frameInterrupt) << "batch " << i;
        ASSERT_EQ(full.cycle, single.cycle) << "batch " << i;
        ASSERT_EQ(full.frameValue, single.frameValue) << "batch " << i;
        ASSERT_EQ(full.frameInterrupt, single.frameInterrupt) << "batch " << i;
        flags += batched.readStatus() >> 6 & 1;
        single.readStatus();
        full.readStatus();
    }
    EXPECT_GT(flags, 50);
}

// A restored state carries only the counter: the sequence position follows from it.
TEST(FrameSequencer, ARebuiltApuKeepsThePosition) {
    APU apu = apuWithWatchedCounters();
    apu.advanceFrameCounter(5000);
    apu.writeRegister(0x4017, 0x80);
    apu.advanceFrameCounter(20000);
    APU rebuilt(SampleRate::_44100Hz, false);
    test_support::copySavedFields(apu, rebuilt);
    rebuilt.restored();
    const Timeline expected = runCycles(apu, 80000);
    const Timeline actual = runCycles(rebuilt, 80000);
    EXPECT_EQ(actual.quarters, expected.quarters);
    EXPECT_EQ(actual.halves, expected.halves);
}

TEST(FrameSequencer, FollowsACycleCounterSetFromOutside) {
    APU apu = freshApu();
    apu.advanceFrameCounter(100);
    apu.cycle = (std::uint64_t{1} << 40) + 7000;
    apu.advanceFrameCounter(1);
    const Timeline t = runCycles(apu, 29830);
    ASSERT_EQ(t.flags.size(), 3u);
    EXPECT_EQ((apu.cycle - 29830 + t.flags[0]) % 29830, 29828u);
}

TEST(FrameSequencer, ChannelTimersStandStillWithoutFullStepping) {
    APU apu = freshApu();
    apu.writeRegister(0x4017, 0x40);
    apu.writeRegister(0x4015, 0x0F);
    apu.writeRegister(0x4002, 0x10);
    apu.writeRegister(0x400A, 0x10);
    apu.writeRegister(0x400E, 0x00);
    for (int i = 0; i < 1000; ++i) apu.advanceFrameCounter(113);
    EXPECT_EQ(apu.pulse1.timerValue, 0);
    EXPECT_EQ(apu.pulse1.dutyValue, 0);
    EXPECT_EQ(apu.triangle.dutyValue, 0);
    EXPECT_EQ(apu.noise.shiftRegister, 1);
    EXPECT_EQ(apu.audioBufferIndex, 0);
}

}  // namespace
}  // namespace kestrel
