/*
 * Checks when the frame sequencer steps, which clocks and interrupts each step gives, and that the
 * ways of advancing it agree. stepFrameCounter makes one step directly, advanceFrameCounter adds a
 * batch of cycles and makes the steps that fall in it, and stepCycle runs the whole APU for one
 * cycle. Clocks are not visible themselves, so the tests read them from the fall of two channel
 * counters, and savedFields compares complete states. The sequencer stands still until $4017 is
 * first written, so most tests begin with that write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/apu.h"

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

struct Clocks {
    int quarter;
    int half;
};

// Exact only while both counters stay above 0 and are not reloaded between the two states, since a
// counter at 0 no longer falls. The starting values of 127 and 254 leave ample room for the short
// sequences here.
Clocks clocksSince(const APU& before, const APU& after) {
    return {before.triangle.counterValue - after.triangle.counterValue,
            before.pulse1.lengthValue - after.pulse1.lengthValue};
}

TEST(FrameSequencer, DoesNothingBeforeTheFirstFrameCounterWrite) {
    APU apu = apuWithWatchedCounters();
    apu.writeRegister(0x4000, 0x00);
    // Gives the noise channel a length and a pending envelope start, so a stray clock would change
    // its state too.
    apu.writeRegister(0x400C, 0x00);
    apu.writeRegister(0x400F, 0x08);
    const APU::SavedFields start = apu.savedFields();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(apu.stepFrameCounter());
    bool irq = false;
    for (int i = 0; i < 100000; ++i) irq |= apu.advanceFrameCounter(7);
    EXPECT_FALSE(irq);
    APU::SavedFields now = apu.savedFields();
    EXPECT_EQ(now.cycle, 700000u);
    // The cycle counter runs even while the sequencer waits. Making it equal lets one comparison
    // cover all the other saved fields.
    now.cycle = start.cycle;
    EXPECT_EQ(now, start) << "no length counting, envelopes or sequence position before $4017";
    // Bits 0, 2 and 3 stand for pulse 1, triangle and noise, which still have length. Pulse 2 was
    // enabled but never given a length, so bit 1 is clear.
    EXPECT_EQ(apu.readStatus(), 0x0D);
}

TEST(FrameSequencer, FullSteppingAlsoWaitsForTheFrameCounterWrite) {
    APU apu = apuWithWatchedCounters();
    bool irq = false;
    // About 26 sequencer intervals pass in these cycles, and none may count.
    for (int i = 0; i < 200000; ++i) irq |= apu.stepCycle(0).irqRequested;
    EXPECT_FALSE(irq);
    EXPECT_EQ(apu.pulse1.lengthValue, 254);
    EXPECT_EQ(apu.triangle.lengthValue, 254);
    EXPECT_EQ(apu.frameValue, 0);
}

// Describes one step: the position after it and what it should have clocked.
struct StepExpectation {
    int frameValue;
    bool quarter;
    bool half;
    bool irq;
};

// Takes the APU by value, so the caller's object keeps its position.
void expectSequence(APU apu, const std::vector<StepExpectation>& steps) {
    for (std::size_t n = 0; n < steps.size(); ++n) {
        // Copied anew for every step, so the differences show that step alone rather than a
        // running total.
        const APU before = apu;
        const bool irq = apu.stepFrameCounter();
        const Clocks clocks = clocksSince(before, apu);
        EXPECT_EQ(apu.frameValue, steps[n].frameValue) << "step " << n;
        EXPECT_EQ(clocks.quarter, steps[n].quarter ? 1 : 0) << "step " << n;
        EXPECT_EQ(clocks.half, steps[n].half ? 1 : 0) << "step " << n;
        EXPECT_EQ(irq, steps[n].irq) << "step " << n;
    }
}

TEST(FrameSequencer, FourStepModeClocksAndInterruptsOnTheLastStep) {
    APU apu = apuWithWatchedCounters();
    apu.writeRegister(0x4017, 0x00);
    EXPECT_EQ(apu.pulse1.lengthValue, 254) << "a four-step write clocks nothing at once";
    // Each step moves to (position + 1) mod 4. Every position gives a quarter clock, 1 and 3 add a
    // half clock, and 3 requests the interrupt; the second round shows that the pattern repeats.
    expectSequence(apu, {{1, true, true, false},
                         {2, true, false, false},
                         {3, true, true, true},
                         {0, true, false, false},
                         {1, true, true, false},
                         {2, true, false, false},
                         {3, true, true, true},
                         {0, true, false, false}});
}

TEST(FrameSequencer, InterruptInhibitBitSuppressesTheRequest) {
    APU apu = apuWithWatchedCounters();
    apu.writeRegister(0x4017, 0x40);
    EXPECT_FALSE(apu.frameIRQ);
    expectSequence(apu,
                   {{1, true, true, false}, {2, true, false, false}, {3, true, true, false}, {0, true, false, false}});
}

TEST(FrameSequencer, FiveStepModeClocksAtOnceAndNeverInterrupts) {
    APU apu = apuWithWatchedCounters();
    // Copied before the write, because the clocks to be measured happen inside it.
    const APU before = apu;
    apu.writeRegister(0x4017, 0x80);
    EXPECT_TRUE(apu.frameIRQ) << "bit 6 clear still allows interrupts";
    const Clocks atWrite = clocksSince(before, apu);
    EXPECT_EQ(atWrite.quarter, 1);
    EXPECT_EQ(atWrite.half, 1);
    EXPECT_EQ(apu.frameValue, 0);
    // Position 4 clocks nothing, and no position requests an interrupt although frameIRQ is true.
    expectSequence(apu, {{1, true, true, false},
                         {2, true, false, false},
                         {3, true, true, false},
                         {4, false, false, false},
                         {0, true, false, false},
                         {1, true, true, false}});
}

TEST(FrameSequencer, FrameCounterWriteKeepsThePosition) {
    APU apu = apuWithWatchedCounters();
    apu.writeRegister(0x4017, 0xC0);
    // Position 4 exists only in five-step mode, hence the 0xC0 write above.
    for (int i = 0; i < 4; ++i) apu.stepFrameCounter();
    ASSERT_EQ(apu.frameValue, 4);
    apu.writeRegister(0x4017, 0x00);
    EXPECT_EQ(apu.frameValue, 4);
    // (4 + 1) mod 4 continues at 1.
    expectSequence(apu, {{1, true, true, false}, {2, true, false, false}, {3, true, true, true}});

    APU other = apuWithWatchedCounters();
    other.writeRegister(0x4017, 0x00);
    other.stepFrameCounter();
    other.stepFrameCounter();
    // Switching at position 2 keeps it there, so the next steps give 3 and then 4 instead of
    // wrapping to 0.
    other.writeRegister(0x4017, 0x80);
    EXPECT_EQ(other.frameValue, 2);
    expectSequence(other, {{3, true, true, false}, {4, false, false, false}});
}

TEST(FrameSequencer, StepsWhenTheCycleCrossesAMultipleOfTheInterval) {
    APU apu = freshApu();
    apu.writeRegister(0x4017, 0x00);
    std::vector<std::uint64_t> stepCycles;
    std::vector<std::uint64_t> irqCycles;
    std::uint8_t lastValue = apu.frameValue;
    // The APU starts at cycle 0, so c is its cycle count after each call. A step falls on the
    // first whole cycle at or past a multiple: 7457.3875 is reached at 7458.
    for (std::uint64_t c = 1; c <= 30000; ++c) {
        if (apu.advanceFrameCounter(1)) irqCycles.push_back(c);
        if (apu.frameValue != lastValue) stepCycles.push_back(c);
        lastValue = apu.frameValue;
    }
    // k · 7457.3875 = 7457.3875, 14914.775, 22372.1625, 29829.55
    EXPECT_EQ(stepCycles, (std::vector<std::uint64_t>{7458, 14915, 22373, 29830}));
    // Only the third step arrives at position 3, where four-step mode interrupts.
    EXPECT_EQ(irqCycles, (std::vector<std::uint64_t>{22373}));
}

TEST(FrameSequencer, FullSteppingStepsOnTheSameCycles) {
    APU fast = freshApu();
    APU full = freshApu();
    fast.writeRegister(0x4017, 0x00);
    full.writeRegister(0x4017, 0x00);
    for (int c = 0; c < 200000; ++c) {
        const bool fastIrq = fast.advanceFrameCounter(1);
        const bool fullIrq = full.stepCycle(0).irqRequested;
        // Compared on every cycle, as a step that came one cycle late would be hidden by a check
        // at the end. The assertion stops at the first mismatch.
        ASSERT_EQ(fastIrq, fullIrq) << "cycle " << c;
        ASSERT_EQ(fast.frameValue, full.frameValue) << "cycle " << c;
    }
    EXPECT_EQ(fast.cycle, full.cycle);
}

// The plain form: one quotient pair per batch, then as many steps as it says.
bool referenceAdvance(APU& apu, std::uint64_t cycles) {
    const std::uint64_t old = apu.cycle;
    apu.cycle += cycles;
    // Counts the multiples of the interval passed since the old cycle. From 7457 to 7458 the
    // quotients round down to 0 and 1, giving one step; from 0 to 40000 they give five.
    const auto steps = static_cast<std::int64_t>(std::floor(static_cast<double>(apu.cycle) / 7457.3875) -
                                                 std::floor(static_cast<double>(old) / 7457.3875));
    bool irq = false;
    // The |= runs every step even after irq is true; a short-circuiting || would skip the rest.
    for (std::int64_t s = 0; s < steps; ++s) irq |= apu.stepFrameCounter();
    return irq;
}

TEST(AdvanceFrameCounter, BatchesMatchThePlainQuotientForm) {
    std::mt19937_64 random(2024);
    std::uniform_int_distribution<int> batch(1, 263);  // up to KIL plus an interrupt entry
    // The last start lies just below 2^53, past which a double can't hold every whole number. The
    // batches cross that point, so both forms must also round alike there.
    for (const std::uint64_t startCycle : {std::uint64_t{0}, std::uint64_t{1} << 40, (std::uint64_t{1} << 53) - 5000}) {
        APU tested = apuWithWatchedCounters();
        // Set before the copy below, so that both APUs begin at the same cycle.
        tested.cycle = startCycle;
        tested.writeRegister(0x4017, 0x00);
        APU reference = tested;
        int irqs = 0;
        for (int i = 0; i < 200000; ++i) {
            const auto n = static_cast<std::uint64_t>(batch(random));
            const bool expected = referenceAdvance(reference, n);
            ASSERT_EQ(tested.advanceFrameCounter(n), expected) << "batch " << i;
            irqs += expected;
        }
        EXPECT_EQ(tested.savedFields(), reference.savedFields());
        // Shows that the comparison covered real interrupts: about 26 million cycles at one per
        // 29829.55 give nearly 900.
        EXPECT_GT(irqs, 100);
    }
}

TEST(AdvanceFrameCounter, OneBatchEqualsItsCyclesOneByOne) {
    // 7457 ends just before the first step and 7458 just after it. 40000 holds five steps, with
    // the interrupt on the third, so it must survive the two steps that follow.
    for (const std::uint64_t n : {1u, 7u, 256u, 7457u, 7458u, 40000u}) {
        APU batched = apuWithWatchedCounters();
        batched.writeRegister(0x4017, 0x00);
        APU single = batched;
        const bool batchIrq = batched.advanceFrameCounter(n);
        bool singleIrq = false;
        for (std::uint64_t c = 0; c < n; ++c) singleIrq |= single.advanceFrameCounter(1);
        EXPECT_EQ(batchIrq, singleIrq) << n;
        EXPECT_EQ(batched.savedFields(), single.savedFields()) << n;
    }
}

TEST(AdvanceFrameCounter, FollowsACycleCounterSetFromOutside) {
    APU apu = freshApu();
    apu.writeRegister(0x4017, 0x40);
    apu.advanceFrameCounter(100);
    // A restored state may put the counter anywhere; the next batch must use it as it is.
    apu.cycle = 7457;
    apu.advanceFrameCounter(1);
    EXPECT_EQ(apu.frameValue, 1);
    // Moving the counter back must not step or undo a step: 3 and 4 both lie before the first
    // multiple, so the position stays at 1.
    apu.cycle = 3;
    apu.advanceFrameCounter(1);
    EXPECT_EQ(apu.frameValue, 1);
    // Goes from 4 to 7458 and crosses the first multiple a second time, which counts as a new
    // step.
    apu.advanceFrameCounter(7454);
    EXPECT_EQ(apu.frameValue, 2);
}

TEST(AdvanceFrameCounter, ChannelTimersAndDmcStandStill) {
    APU apu = freshApu();
    apu.writeRegister(0x4017, 0x40);
    apu.writeRegister(0x4013, 0x00);
    // Enables all five channels and loads the DMC with its one-byte sample, so each has something
    // that could move.
    apu.writeRegister(0x4015, 0x1F);
    apu.writeRegister(0x4002, 0x10);
    apu.writeRegister(0x400A, 0x10);
    apu.writeRegister(0x400E, 0x00);
    // Far more cycles than any of these timers would need. The non-zero pulse period matters, as a
    // single timer clock would have left 16 in timerValue.
    for (int i = 0; i < 1000; ++i) apu.advanceFrameCounter(113);
    EXPECT_EQ(apu.pulse1.timerValue, 0);
    EXPECT_EQ(apu.pulse1.dutyValue, 0);
    EXPECT_EQ(apu.triangle.dutyValue, 0);
    EXPECT_EQ(apu.noise.shiftRegister, 1);
    EXPECT_EQ(apu.dmc.currentLength, 1) << "the DMC never advances, so bit 4 stays set";
    EXPECT_EQ(apu.readStatus() & 0x10, 0x10);
    EXPECT_EQ(apu.audioBufferIndex, 0);
}

}  // namespace
}  // namespace kestrel
