/*
 * Saves an APU's fields, rebuilds an APU from them and checks that nothing relevant is lost. The
 * sample rate and filter choice come from the constructor arguments instead of the saved data. A
 * rebuilt APU must also run on in step with its source, and values that do not fit the new machine
 * must be limited or replaced rather than used as table or buffer positions.
 */
#include <gtest/gtest.h>

#include "audio/apu.h"

namespace kestrel {
namespace {

APU busyApu() {
    APU apu(SampleRate::_44100Hz, true);
    apu.writeRegister(0x4017, 0x00);
    apu.writeRegister(0x4015, 0x1F);
    apu.writeRegister(0x4000, 0x9A);
    apu.writeRegister(0x4001, 0xB3);
    apu.writeRegister(0x4003, 0x2A);
    apu.writeRegister(0x4007, 0x13);
    apu.writeRegister(0x4008, 0x44);
    apu.writeRegister(0x400B, 0x33);
    apu.writeRegister(0x400E, 0x85);
    apu.writeRegister(0x400F, 0x20);
    apu.writeRegister(0x4010, 0x4E);
    apu.writeRegister(0x4012, 0x21);
    apu.writeRegister(0x4013, 0x05);
    // Written again after 0x4013, so the DMC starts with 16 · 5 + 1 = 81 bytes. Bit 6 of 0x4E
    // makes it loop, which keeps the reader busy through the run below.
    apu.writeRegister(0x4015, 0x1F);
    // The product wraps at 256, giving the DMC changing bytes to play.
    for (int i = 0; i < 30000; ++i) apu.stepCycle(static_cast<std::uint8_t>(i * 13));
    return apu;
}

TEST(SavedFields, RebuildGivesBackEverySavedFieldAndKeepsTheMachinesAudioChoices) {
    const APU original = busyApu();
    APU::SavedFields saved = original.savedFields();
    saved.pulse1.channel = 7;  // not part of a state
    saved.pulse2.channel = 0;
    const APU rebuilt(SampleRate::_44100Hz, false, saved);
    EXPECT_EQ(rebuilt.pulse1.channel, 1);
    EXPECT_EQ(rebuilt.pulse2.channel, 2);
    // The constructor assigned channels 1 and 2 itself, so the altered values are put back before
    // the whole structs are compared.
    saved.pulse1.channel = 1;
    saved.pulse2.channel = 2;
    EXPECT_EQ(rebuilt.savedFields(), saved);
    EXPECT_TRUE(rebuilt.filterChain.filters.empty()) << "filter choice comes from the running machine";
    EXPECT_TRUE(rebuilt.audioEngineDelegate.expired());
    EXPECT_EQ(rebuilt.cycleSampleRate, original.cycleSampleRate);
}

TEST(SavedFields, RebuiltApuRunsOnExactlyLikeTheOriginal) {
    APU original = busyApu();
    // Rate and filter setting match busyApu, so a difference in the run can only come from the
    // saved fields.
    APU rebuilt(SampleRate::_44100Hz, true, original.savedFields());
    for (int i = 0; i < 50000; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 7);
        const APU::CycleResult a = original.stepCycle(byte);
        const APU::CycleResult b = rebuilt.stepCycle(byte);
        ASSERT_EQ(a.stallCycles, b.stallCycles) << i;
        ASSERT_EQ(a.irqRequested, b.irqRequested) << i;
    }
    EXPECT_EQ(original.savedFields(), rebuilt.savedFields());
}

TEST(SavedFields, DmcLevelIsLimitedTo127) {
    APU::SavedFields saved = APU(SampleRate::_12000Hz, false).savedFields();
    saved.dmc.value = 200;
    EXPECT_EQ(APU(SampleRate::_12000Hz, false, saved).dmc.value, 127);
    saved.dmc.value = 127;
    EXPECT_EQ(APU(SampleRate::_12000Hz, false, saved).dmc.value, 127);
    saved.dmc.value = 5;
    EXPECT_EQ(APU(SampleRate::_12000Hz, false, saved).dmc.value, 5);
}

TEST(SavedFields, BufferOfAnotherRateIsReplacedByZeros) {
    APU::SavedFields saved = APU(SampleRate::_44100Hz, false).savedFields();
    // 735 is the buffer length at 44100 Hz; at 12000 Hz it is 200, so this buffer cannot be taken
    // over there.
    saved.audioBuffer.assign(735, 0.25f);
    saved.audioBufferIndex = 100;
    const APU same(SampleRate::_44100Hz, false, saved);
    EXPECT_EQ(same.audioBuffer, saved.audioBuffer);
    EXPECT_EQ(same.audioBufferIndex, 100);

    const APU other(SampleRate::_12000Hz, false, saved);
    EXPECT_EQ(other.audioBuffer, std::vector<float>(200, 0.0f));
    // Index 100 still lies inside the 200-sample buffer and is kept, although the samples are
    // dropped.
    EXPECT_EQ(other.audioBufferIndex, 100);

    saved.audioBufferIndex = 600;  // fits the saved buffer, not this one
    const APU outside(SampleRate::_12000Hz, false, saved);
    EXPECT_EQ(outside.audioBufferIndex, 0);
}

TEST(SavedFields, OutOfRangePositionsFromAStateNeverReachPastTheTables) {
    APU::SavedFields saved = APU(SampleRate::_12000Hz, false).savedFields();
    // Duty mode, duty step, shift and volume lie far outside their normal ranges, and the non-zero
    // length and enabled flag keep the channel active so that these values are really used.
    saved.pulse1 = {.channel = 1,
                    .enabled = true,
                    .lengthValue = 9,
                    .timerPeriod = 0x100,
                    .dutyMode = 200,
                    .dutyValue = 250,
                    .sweepEnabled = true,
                    .sweepShift = 200,
                    .sweepPeriod = 1,
                    .constantVolume = 250};
    saved.triangle = {.enabled = true, .lengthValue = 9, .dutyValue = 255, .counterValue = 9};
    saved.noise.envelopeVolume = 255;
    saved.framePeriod = 4;
    saved.frameValue = 77;
    APU apu(SampleRate::_12000Hz, false, saved);
    apu.audioEngineDelegate.reset();
    // Long enough for about 13 frame counter steps, so envelopes, sweep and sequencer position are
    // all worked on with the bad values.
    for (int i = 0; i < 100000; ++i) apu.stepCycle(0);
    (void)apu.mixedSample();
    EXPECT_EQ(apu.pulse1.timerPeriod, 0x100) << "a shift past 16 bits moves nothing";
    EXPECT_LT(apu.frameValue, 4);
}

}  // namespace
}  // namespace kestrel
