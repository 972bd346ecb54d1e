/*
 * Checks that restored() brings saved audio fields back into the ranges the rest of the APU relies
 * on. Values that fit are kept, and those that do not are limited or reset, so that later stepping
 * and mixing can index their tables and buffers.
 */
#include <gtest/gtest.h>

#include "audio/apu.h"

namespace kestrel {
namespace {

// A restore assigns the saved fields to a new APU and then calls restored().

TEST(RestoredFields, DmcLevelIsLimitedTo127) {
    for (const auto& [saved, expected] : {std::pair{200, 127}, std::pair{128, 127}, std::pair{127, 127}, std::pair{5, 5}}) {
        APU apu(SampleRate::_12000Hz, false);
        apu.dmc.value = static_cast<std::uint8_t>(saved);
        apu.restored();
        EXPECT_EQ(apu.dmc.value, expected) << saved;
    }
}

TEST(RestoredFields, BufferOfAnotherRateIsReplacedByZeros) {
    // 44 100 Hz uses 735 entries and 12 000 Hz uses 200. Index 100 fits both and is kept even when
    // the buffer is replaced, while 600 fits just the longer one and falls back to 0.
    const std::vector<float> saved(735, 0.25f);  // made at 44 100 Hz
    APU same(SampleRate::_44100Hz, false);
    same.audioBuffer = saved;
    same.audioBufferIndex = 100;
    same.restored();
    EXPECT_EQ(same.audioBuffer, saved);
    EXPECT_EQ(same.audioBufferIndex, 100);

    APU other(SampleRate::_12000Hz, false);
    other.audioBuffer = saved;
    other.audioBufferIndex = 100;
    other.restored();
    EXPECT_EQ(other.audioBuffer, std::vector<float>(200, 0.0f));
    EXPECT_EQ(other.audioBufferIndex, 100);

    APU outside(SampleRate::_12000Hz, false);
    outside.audioBuffer = saved;
    outside.audioBufferIndex = 600;  // fits the saved buffer, not this one
    outside.restored();
    EXPECT_EQ(outside.audioBufferIndex, 0);
}

TEST(RestoredFields, OutOfRangePositionsFromAStateNeverReachPastTheTables) {
    APU apu(SampleRate::_12000Hz, false);
    // The sweep is enabled with the shortest period, so it runs during the loop below. A shift of
    // 200 has to count as a change of 0, because C++ leaves shifts by the operand's width or more
    // undefined.
    apu.pulse1 = {.channel = 1,
                  .enabled = true,
                  .lengthValue = 9,
                  .timerPeriod = 0x100,
                  .dutyMode = 200,
                  .dutyValue = 250,
                  .sweepEnabled = true,
                  .sweepShift = 200,
                  .sweepPeriod = 1,
                  .constantVolume = 250};
    apu.triangle = {.enabled = true, .lengthValue = 9, .dutyValue = 255, .counterValue = 9};
    apu.noise.envelopeVolume = 255;
    apu.framePeriod = 4;
    apu.frameValue = 77;
    apu.restored();
    // More than three frame sequences pass. No sink is attached, so stepping alone mixes nothing,
    // and the mixer is called separately afterwards.
    for (int i = 0; i < 100000; ++i) apu.stepCycle(0);
    (void)apu.mixedSample();
    EXPECT_EQ(apu.pulse1.timerPeriod, 0x100) << "a shift past 16 bits moves nothing";
    EXPECT_LT(apu.frameValue, 4);
}

}  // namespace
}  // namespace kestrel
