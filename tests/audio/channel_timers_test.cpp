/*
 * Checks the pulse, triangle and noise channels of the APU: timers, waveforms, envelope, sweep,
 * linear counter and the resulting output levels. Each test builds a fresh APU, sets it up through
 * registers or directly through channel fields, clocks it and reads the state back. Time moves in
 * two ways: stepCycle runs the channel timers, while a $4017 write followed by advanceFrameCounter
 * clocks envelopes, sweeps and counters and leaves the timers still. Expected values therefore
 * depend on the exact number of clocks since construction.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "audio/apu.h"

namespace kestrel {
namespace {

APU freshApu() {
    return APU(SampleRate::_12000Hz, false);
}

// A $4017 write with bit 7: the sequencer restarts within four cycles, with a
// quarter-frame and a half-frame clock.
void writeFiveStepMode(APU& apu) {
    apu.writeRegister(0x4017, 0xC0);
    // From an even cycle the restart needs all four cycles, from an odd one three. Advancing by
    // four also keeps the parity, so repeated calls behave alike.
    apu.advanceFrameCounter(4);
}

void runCycles(APU& apu, int cycles) {
    for (int i = 0; i < cycles; ++i) apu.stepCycle(0);
}

// A half-frame (and quarter-frame) clock without running the sequencer.
void clockHalfFrame(APU& apu) {
    writeFiveStepMode(apu);
}

TEST(PulseTimer, ClocksEverySecondCycleAndAdvancesTheDutyOnReload) {
    APU apu = freshApu();
    apu.writeRegister(0x4002, 3);
    apu.writeRegister(0x4003, 0);
    runCycles(apu, 1);
    EXPECT_EQ(apu.pulse1.dutyValue, 0) << "cycle 0 is even: no pulse clock";
    // A fresh timer holds 0, so its first clock, on cycle 1, reloads it with 3 and moves the duty
    // at once.
    runCycles(apu, 1);
    EXPECT_EQ(apu.pulse1.timerValue, 3);
    EXPECT_EQ(apu.pulse1.dutyValue, 1);
    // Four timer clocks (3, 2, 1, 0 -> reload) per duty step, two CPU cycles each.
    for (int step = 2; step < 12; ++step) {
        // Ten rounds of 8 cycles plus the first 2 make 82 cycles, hence the 41 timer clocks below.
        // Steps 8 to 11 cover the wrap from 7 to 0.
        runCycles(apu, 8);
        EXPECT_EQ(apu.pulse1.dutyValue, step % 8);
    }
    // Pulse 2 has period 0 and steps on each of its 41 timer clocks so far.
    EXPECT_EQ(apu.pulse2.dutyValue, 41 % 8);
}

TEST(PulseTimer, LengthWriteRestartsTheDutyButNotTheTimer) {
    APU apu = freshApu();
    apu.pulse1.dutyValue = 5;
    apu.pulse1.timerValue = 77;
    apu.writeRegister(0x4003, 0x01);
    EXPECT_EQ(apu.pulse1.dutyValue, 0);
    EXPECT_EQ(apu.pulse1.timerValue, 77);
}

TEST(PulseOutput, FollowsTheDutyTable) {
    constexpr std::array<std::array<int, 8>, 4> duty = {{
        {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 1, 1, 0, 0, 0, 0, 0},
        {0, 1, 1, 1, 1, 0, 0, 0},
        {1, 0, 0, 1, 1, 1, 1, 1},
    }};
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x03);
    apu.writeRegister(0x4006, 0x00);
    apu.writeRegister(0x4007, 0x01);  // period 0x100, length 10
    for (int mode = 0; mode < 4; ++mode) {
        apu.writeRegister(0x4004, static_cast<std::uint8_t>(mode << 6 | 0x30 | 11));  // constant volume 11
        for (int step = 0; step < 8; ++step) {
            apu.pulse2.dutyValue = static_cast<std::uint8_t>(step);
            EXPECT_EQ(apu.outputLevels().pulse2, duty[mode][step] * 11) << mode << "/" << step;
        }
    }
}

TEST(PulseOutput, SilentOutsideTheTimerRangeOrWhenDisabledOrCountedOut) {
    struct Case {
        std::uint16_t period;
        bool enabled;
        std::uint8_t length;
        int expected;
    };
    const Case cases[] = {
        {7, true, 10, 0},      {8, true, 10, 9},      {0x7FF, true, 10, 9}, {0x800, true, 10, 0},
        {0xFFFF, true, 10, 0}, {0x100, false, 10, 0}, {0x100, true, 0, 0},
    };
    for (const Case& c : cases) {
        APU apu = freshApu();
        apu.writeRegister(0x4000, 0xF9);  // duty 3, constant volume 9
        // Set directly because the registers carry 11 bits, while a sweep can leave a larger
        // period, such as 0xFFE, that must stay silent.
        apu.pulse1.timerPeriod = c.period;
        apu.pulse1.enabled = c.enabled;
        apu.pulse1.lengthValue = c.length;
        // Step 0 of duty 3 is high, so a 0 comes from the silencing conditions, not from the
        // waveform.
        apu.pulse1.dutyValue = 0;
        EXPECT_EQ(apu.outputLevels().pulse1, c.expected) << c.period << " " << c.enabled << " " << int(c.length);
    }
}

TEST(Envelope, StartsAtFifteenDecaysOncePerPeriodAndLoopsOnlyWhenAsked) {
    for (const bool loop : {false, true}) {
        APU apu = freshApu();
        apu.writeRegister(0x4015, 0x08);
        apu.writeRegister(0x400C, static_cast<std::uint8_t>((loop ? 0x20 : 0x00) | 0x02));  // envelope, period 2
        apu.writeRegister(0x400E, 0x04);
        apu.writeRegister(0x400F, 0x08);
        std::vector<int> volumes;
        // Period 2 means three clocks per step, so index 3k holds 15 - k: 14 at 3 and 0 at 45. The
        // next step, at 48, wraps to 15 or stays at 0.
        for (int i = 0; i < 51; ++i) {
            writeFiveStepMode(apu);  // one quarter clock (plus a harmless half clock)
            volumes.push_back(apu.noise.envelopeVolume);
        }
        // Clock 1 takes the start; then every third clock lowers the volume.
        EXPECT_EQ(volumes[0], 15);
        EXPECT_EQ(volumes[2], 15);
        EXPECT_EQ(volumes[3], 14);
        EXPECT_EQ(volumes[45], 0);
        EXPECT_EQ(volumes[47], 0);
        EXPECT_EQ(volumes[48], loop ? 15 : 0) << "loop " << loop;
        EXPECT_EQ(volumes[50], loop ? 15 : 0) << "loop " << loop;
    }
}

TEST(Envelope, ConstantVolumeBypassesIt) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x01);
    apu.writeRegister(0x4002, 0x00);
    apu.writeRegister(0x4003, 0x09);             // period 0x100
    apu.writeRegister(0x4000, 0xC0 | 0x10 | 6);  // duty 3: step 0 is high
    // The envelope runs even in constant-volume mode: this clock takes the start and sets 15 while
    // the output uses 6.
    writeFiveStepMode(apu);
    EXPECT_EQ(apu.pulse1.envelopeVolume, 15);
    EXPECT_EQ(apu.outputLevels().pulse1, 6);
    apu.writeRegister(0x4000, 0xC0 | 6);
    EXPECT_EQ(apu.outputLevels().pulse1, 15);
}

struct SweepCase {
    const char* name;
    std::uint16_t timerRegister;  // $4003 or $4007
    std::uint8_t sweep;
    std::uint16_t startPeriod;
    std::uint16_t afterOneClock;
};

// In the sweep byte, bit 7 enables, bits 4 to 6 give the divider period, bit 3 selects down and
// the low three bits are the shift. For 0x89 at 0x100 the delta is 0x100 >> 1 = 0x80: pulse 2 ends
// at 0x080, pulse 1 one lower at 0x07F. Results are kept as 16 bits, so pulse 1 with shift 0 gives
// 0x100 - 0x100 - 1 = 0xFFFF.
TEST(Sweep, AppliesTheShiftedDeltaWithThePulseOnesExtraStepDown) {
    const SweepCase cases[] = {
        {"pulse1 up shift 1", 0x4001, 0x81, 0x100, 0x180},      {"pulse2 up shift 1", 0x4005, 0x81, 0x100, 0x180},
        {"pulse1 down shift 1", 0x4001, 0x89, 0x100, 0x07F},    {"pulse2 down shift 1", 0x4005, 0x89, 0x100, 0x080},
        {"pulse1 down shift 0", 0x4001, 0x88, 0x100, 0xFFFF},   {"pulse2 down shift 0", 0x4005, 0x88, 0x100, 0x000},
        {"pulse1 up past 11 bits", 0x4001, 0x80, 0x7FF, 0xFFE}, {"disabled", 0x4001, 0x08, 0x100, 0x100},
    };
    for (const SweepCase& c : cases) {
        APU apu = freshApu();
        APU::Pulse& pulse = c.timerRegister == 0x4001 ? apu.pulse1 : apu.pulse2;
        pulse.timerPeriod = c.startPeriod;
        apu.writeRegister(c.timerRegister, c.sweep);
        // One clock is enough: a fresh divider stands at 0, where the reload requested by the
        // write also applies the sweep.
        clockHalfFrame(apu);
        EXPECT_EQ(pulse.timerPeriod, c.afterOneClock) << c.name;
    }
}

TEST(Sweep, DividerAppliesOnReloadAtZeroThenEveryPeriodPlusOneClocks) {
    APU apu = freshApu();
    apu.pulse2.timerPeriod = 0x400;
    apu.writeRegister(0x4005, 0x80 | (2 << 4) | 0x07);  // enabled, period 3, shift 7: +8 per sweep
    std::vector<int> applied;
    std::uint16_t last = apu.pulse2.timerPeriod;
    for (int clock = 1; clock <= 12; ++clock) {
        clockHalfFrame(apu);
        if (apu.pulse2.timerPeriod != last) applied.push_back(clock);
        last = apu.pulse2.timerPeriod;
    }
    EXPECT_EQ(applied, (std::vector<int>{1, 5, 9}));

    // A reload while the divider is still counting only reloads it.
    apu.writeRegister(0x4005, 0x80 | (2 << 4) | 0x07);
    // Clock 12 left the divider at 0, where a reload would apply the sweep as well; 2 puts it in
    // mid-count.
    apu.pulse2.sweepValue = 2;
    clockHalfFrame(apu);
    EXPECT_EQ(apu.pulse2.timerPeriod, last);
    EXPECT_EQ(apu.pulse2.sweepValue, 3);
}

TEST(LinearCounter, ReloadsCountsDownAndKeepsReloadingWhileHalted) {
    APU apu = freshApu();
    apu.writeRegister(0x4008, 0x03);
    apu.writeRegister(0x400B, 0x00);
    writeFiveStepMode(apu);
    EXPECT_EQ(apu.triangle.counterValue, 3);
    EXPECT_FALSE(apu.triangle.counterReload);
    for (int expected : {2, 1, 0, 0}) {
        writeFiveStepMode(apu);
        EXPECT_EQ(apu.triangle.counterValue, expected);
    }

    apu.writeRegister(0x4008, 0x85);  // control bit set: the reload flag stays
    apu.writeRegister(0x400B, 0x00);
    for (int i = 0; i < 3; ++i) {
        writeFiveStepMode(apu);
        EXPECT_EQ(apu.triangle.counterValue, 5);
        EXPECT_TRUE(apu.triangle.counterReload);
    }
}

TEST(Triangle, StepsThroughTheSequenceOnEveryCycleWhenBothCountersRun) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x04);
    apu.writeRegister(0x4008, 0x7F);
    apu.writeRegister(0x400A, 0x00);
    apu.writeRegister(0x400B, 0x08);  // period 0: the timer reloads on every cycle
    writeFiveStepMode(apu);           // take the linear counter reload
    std::vector<int> levels;
    // The triangle timer is clocked on odd and even cycles alike, unlike the pulse timers. The
    // sequence starts on a 15, so the first step shows 14.
    for (int i = 0; i < 32; ++i) {
        apu.stepCycle(0);
        levels.push_back(apu.outputLevels().triangle);
    }
    const std::vector<int> expected = {14, 13, 12, 11, 10, 9, 8, 7, 6, 5,  4,  3,  2,  1,  0,  0,
                                       1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    EXPECT_EQ(levels, expected);

    // The sequence stands on a 15 here, so the 0 checked last comes from the empty linear counter,
    // not from the position.
    apu.triangle.counterValue = 0;
    const std::uint8_t position = apu.triangle.dutyValue;
    runCycles(apu, 10);
    EXPECT_EQ(apu.triangle.dutyValue, position) << "a silenced triangle holds its position";
    EXPECT_EQ(apu.outputLevels().triangle, 0);
}

TEST(Triangle, TimerReloadsFromTheNewPeriodOnLengthWrite) {
    APU apu = freshApu();
    apu.writeRegister(0x400A, 0x34);
    apu.writeRegister(0x400B, 0x02);
    EXPECT_EQ(apu.triangle.timerValue, 0x234);
    EXPECT_TRUE(apu.triangle.counterReload);
}

int noiseSequenceLength(bool shortMode) {
    APU apu = freshApu();
    apu.writeRegister(0x400E, shortMode ? 0x80 : 0x00);
    // Must follow the $400E write, which loads a period of its own.
    apu.noise.timerPeriod = 0;  // a shift on every noise clock
    int clocks = 0;
    // The register starts at 1, so one shift has to come before the comparison. The limit lies
    // above 32767 and ends the loop if 1 never returns.
    do {
        runCycles(apu, 2);
        ++clocks;
    } while (apu.noise.shiftRegister != 1 && clocks < 40000);
    return clocks;
}

// The long sequence visits all nonzero 15-bit values, 2^15 - 1 = 32767 of them; bit 7 of $400E
// selects the short one.
TEST(Noise, FeedbackTapGivesTheLongAndShortSequenceLengths) {
    EXPECT_EQ(noiseSequenceLength(false), 32767);
    EXPECT_EQ(noiseSequenceLength(true), 93);
}

TEST(Noise, FirstShiftFromPowerOn) {
    APU apu = freshApu();
    apu.noise.timerPeriod = 0;
    runCycles(apu, 2);
    EXPECT_EQ(apu.noise.shiftRegister, 0x4000);  // bit 0 XOR bit 1 = 1 enters at bit 14
}

TEST(NoiseOutput, SilentUntilTheRegisterShiftsAndBelowPeriodThree) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x08);
    apu.writeRegister(0x400C, 0x3A);  // constant volume 10
    apu.writeRegister(0x400F, 0x08);
    EXPECT_EQ(apu.outputLevels().noise, 0) << "period 0, never written";
    apu.writeRegister(0x400E, 0x00);  // period 4
    EXPECT_EQ(apu.outputLevels().noise, 0) << "bit 0 of the power-on register is 1";
    // The fresh timer is at 0, so the first noise clock already shifts, despite period 4: 1
    // becomes 0x4000, whose bit 0 is clear.
    runCycles(apu, 2);
    EXPECT_EQ(apu.outputLevels().noise, 10);
    apu.noise.timerPeriod = 2;
    EXPECT_EQ(apu.outputLevels().noise, 0);
    apu.noise.timerPeriod = 4;
    apu.writeRegister(0x4015, 0x00);
    EXPECT_EQ(apu.outputLevels().noise, 0);
}

}  // namespace
}  // namespace kestrel
