/*
 * Checks the path from channel levels to delivered sound: the levels index two mixing tables, the
 * mix runs through an optional chain of filters, and the result fills a buffer that goes to the
 * attached sink when full. The table and filter tests demand bit-exact floats, so the order and
 * rounding of the arithmetic are part of what they fix. The output tests step an APU cycle by
 * cycle and compare the moments at which samples appear with a separate calculation. The APU
 * refers to its sink weakly, so a test must keep its own shared pointer for as long as it wants
 * buffers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/apu.h"
#include "audio/filter.h"
#include "audio/mixer.h"
#include "audio/sample_rate.h"

namespace kestrel {
namespace {

// ---- sample rates

TEST(SampleRate, BufferLengthAndCyclesPerSampleOfEveryRate) {
    // The length is a sixtieth of the rate, rounded down: 16000 / 60 = 266.67 gives 266. The
    // cycles are 1789773 / rate. The rows must stand in the order of allSampleRates, because the
    // loop compares them by position.
    struct Row {
        SampleRate rate;
        int hz;
        std::size_t length;
        double cycles;
    };
    const Row rows[] = {
        {SampleRate::_12000Hz, 12000, 200, 149.14775},          {SampleRate::_16000Hz, 16000, 266, 111.8608125},
        {SampleRate::_22050Hz, 22050, 367, 81.168843537414966}, {SampleRate::_32000Hz, 32000, 533, 55.93040625},
        {SampleRate::_44100Hz, 44100, 735, 40.584421768707483},
    };
    ASSERT_EQ(std::size(rows), allSampleRates.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(allSampleRates[i], row.rate);
        EXPECT_EQ(rawValue(row.rate), row.hz);
        EXPECT_EQ(audioBufferLength(row.rate), row.length);
        EXPECT_DOUBLE_EQ(cyclesPerSample(row.rate), row.cycles);
        EXPECT_EQ(sampleRateFromRawValue(row.hz), row.rate);
        const APU apu(row.rate, false);
        EXPECT_EQ(apu.audioBuffer.size(), row.length);
        EXPECT_EQ(apu.cycleSampleRate, 1789773.0 / row.hz);
        EXPECT_EQ(apu.sampleRate, row.rate);
    }
}

TEST(SampleRate, NoCaseForOtherNumbers) {
    // Near misses such as 12001 and 44099 show that a number is matched exactly and not rounded to
    // the closest rate.
    for (int value : {0, -12000, 11025, 12001, 24000, 44099, 48000, 96000}) {
        EXPECT_FALSE(sampleRateFromRawValue(value).has_value()) << value;
    }
}

// ---- mixer

// The table recipe with every intermediate forced to single precision at run time.
float singleStepEntry(float numerator, float scale, int i) {
    // Volatile makes the compiler store each step as a float, so it can neither keep extra
    // precision nor fold the expression. The callers start at index 1, since 0 would be a division
    // by zero; entry 0 is checked as a plain 0.
    volatile float index = static_cast<float>(i);
    volatile float quotient = numerator / index;
    volatile float denominator = quotient + 100.0f;
    return scale / denominator;
}

TEST(MixerTables, KnownEntriesAndSinglePrecisionSteps) {
    EXPECT_EQ(pulseTable[0], 0.0f);
    EXPECT_EQ(tndTable[0], 0.0f);
    EXPECT_EQ(pulseTable[1], 0.011609139f);  // rounding once from double would give 0.01160914
    EXPECT_EQ(pulseTable[30], 0.25751257f);
    EXPECT_EQ(tndTable[1], 0.006699824f);
    EXPECT_EQ(tndTable[202], 0.7424676f);
    // The pulse table has 31 entries because two levels of up to 15 add to at most 30. The other
    // has 203, for 3 × 15 + 2 × 15 + 127 = 202.
    for (int i = 1; i < 31; ++i) EXPECT_EQ(pulseTable[i], singleStepEntry(8128.0f, 95.52f, i)) << i;
    for (int i = 1; i < 203; ++i) EXPECT_EQ(tndTable[i], singleStepEntry(24329.0f, 163.67f, i)) << i;
}

TEST(Mixer, LevelsIndexTheTables) {
    struct Case {
        ChannelLevels levels;
        float expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0.0f},
        {{15, 0, 0, 0, 0}, pulseTable[15]},
        {{7, 8, 0, 0, 0}, pulseTable[15]},
        {{15, 15, 0, 0, 0}, pulseTable[30]},
        {{0, 0, 1, 0, 0}, tndTable[3]},
        {{0, 0, 0, 1, 0}, tndTable[2]},
        {{0, 0, 0, 0, 1}, tndTable[1]},
        {{0, 0, 15, 15, 127}, tndTable[202]},
        {{3, 4, 5, 6, 7}, pulseTable[7] + tndTable[34]},
    };
    // The pulses are simply added, while triangle, noise and DMC are weighted 3, 2 and 1. In the
    // last row that gives 3 + 4 = 7 and 3 × 5 + 2 × 6 + 7 = 34.
    for (const Case& c : cases) EXPECT_EQ(mixLevels(c.levels), c.expected);
}

TEST(Mixer, SilentMachineMixesToExactlyZeroAndPulseOneAloneToItsEntry) {
    APU apu(SampleRate::_44100Hz, false);
    EXPECT_EQ(apu.mixedSample(), 0.0f);
    // The enable must come first, or the $4003 write would load no length and the channel would
    // stay silent. No cycle is stepped, so the duty position is still 0 when the mix is taken.
    apu.writeRegister(0x4015, 0x01);
    apu.writeRegister(0x4000, 0xFF);  // duty 3, constant volume 15
    apu.writeRegister(0x4002, 0x00);
    apu.writeRegister(0x4003, 0x01);  // period 0x100; duty step 0 is high
    EXPECT_EQ(apu.mixedSample(), pulseTable[15]);
}

TEST(Mixer, LevelsFromADamagedStateStayInsideTheTables) {
    // Unlimited, these levels would index entry 510 here and 3 × 255 + 2 × 255 + 255 = 1530 below;
    // both must end at the last entry of their table.
    EXPECT_EQ(mixLevels({255, 255, 0, 0, 0}), pulseTable[30]);
    EXPECT_EQ(mixLevels({0, 0, 255, 255, 255}), tndTable[202]);
}

// ---- filters

constexpr std::uint32_t filterPiBits = 0x40490FDA;

// Factors of y = b0·x + b1·previous x − a1·previous y.
struct Coefficients {
    float b0, b1, a1;
};

// Recomputes a filter's factors one rounded step at a time. At 44 100 Hz and 90 Hz, c is about
// 155.97, so a0i is about 0.00637, the high-pass b0 about 0.99363 and a1 about −0.98726. The bits
// of pi are a parameter so that a test can also try the neighbouring float.
Coefficients expectedCoefficients(float rate, float cutoff, bool highPass, std::uint32_t piBits) {
    const float pi = std::bit_cast<float>(piBits);
    // Dividing by pi first and by the cutoff second is part of the expected result; another
    // grouping can round differently.
    volatile float c = (rate / pi) / cutoff;
    volatile float a0i = 1.0f / (1.0f + c);
    volatile float a1 = (1.0f - c) * a0i;
    if (highPass) {
        volatile float b0 = c * a0i;
        return {b0, -b0, a1};
    }
    return {a0i, a0i, a1};
}

TEST(FirstOrderFilter, CoefficientsUseTheConstantJustBelowPi) {
    // The float nearest to pi has the bits 0x40490FDB, one step above this one.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(3.1415925f), filterPiBits);
    for (SampleRate rate : allSampleRates) {
        const float hz = static_cast<float>(rawValue(rate));
        for (float cutoff : {90.0f, 440.0f, 14000.0f}) {
            for (bool high : {true, false}) {
                const FirstOrderFilter f =
                    high ? FirstOrderFilter::highPass(hz, cutoff) : FirstOrderFilter::lowPass(hz, cutoff);
                const Coefficients e = expectedCoefficients(hz, cutoff, high, filterPiBits);
                EXPECT_EQ(f.B0, e.b0) << hz << " " << cutoff << " " << high;
                EXPECT_EQ(f.B1, e.b1) << hz << " " << cutoff << " " << high;
                EXPECT_EQ(f.A1, e.a1) << hz << " " << cutoff << " " << high;
                EXPECT_EQ(f.prevX, 0.0f);
                EXPECT_EQ(f.prevY, 0.0f);
            }
        }
    }
    // The published 44.1 kHz values, and proof that the nearer pi would have moved one of them.
    EXPECT_NEAR(FirstOrderFilter::highPass(44100, 90).B0, 0.9936295f, 1e-7);
    EXPECT_NEAR(FirstOrderFilter::highPass(44100, 90).A1, -0.9872589f, 1e-7);
    EXPECT_NEAR(FirstOrderFilter::highPass(44100, 440).B0, 0.9696079f, 1e-7);
    EXPECT_NEAR(FirstOrderFilter::highPass(44100, 440).A1, -0.9392158f, 1e-7);
    EXPECT_NEAR(FirstOrderFilter::lowPass(44100, 14000).B0, 0.4993318f, 1e-7);
    // The tolerance is tighter because one float step in c moves this value by only about 6e-8.
    EXPECT_NEAR(FirstOrderFilter::lowPass(44100, 14000).A1, -0.0013363f, 5e-8);
    // At this cutoff c is about 1.0027, so 1 − c cancels most digits and a last-bit change in c
    // becomes visible. That is why this coefficient can tell the two values of pi apart.
    EXPECT_NE(FirstOrderFilter::lowPass(44100, 14000).A1, expectedCoefficients(44100, 14000, false, 0x40490FDB).a1);
}

TEST(FirstOrderFilter, StepByHand) {
    // The arguments are B0, B1 and A1. They and the inputs are sums of powers of two, so the
    // results are exact and can be compared without a tolerance.
    FirstOrderFilter f(0.5f, 0.25f, -0.125f);
    EXPECT_EQ(f.process(1.0f), 0.5f);        // 0.5·1 + 0.25·0 − (−0.125)·0
    EXPECT_EQ(f.process(2.0f), 1.3125f);     // 0.5·2 + 0.25·1 + 0.125·0.5
    EXPECT_EQ(f.process(0.0f), 0.6640625f);  // 0 + 0.25·2 + 0.125·1.3125
    EXPECT_EQ(f.prevX, 0.0f);
    EXPECT_EQ(f.prevY, 0.6640625f);
}

TEST(FirstOrderFilter, EachProductAndSumRoundedOnItsOwn) {
    FirstOrderFilter f = FirstOrderFilter::highPass(44100, 90);
    float prevX = 0, prevY = 0;
    for (int n = 0; n < 2000; ++n) {
        // 37 shares no factor with 203, nor 11 with 31, so the inputs wander through every entry
        // of both tables.
        const float x = tndTable[(n * 37) % 203] + pulseTable[(n * 11) % 31];
        // Storing each product separately rules out a fused multiply-add, which would round once
        // where two roundings are expected.
        volatile float t0 = f.B0 * x;
        volatile float t1 = f.B1 * prevX;
        volatile float sum = t0 + t1;
        volatile float t2 = f.A1 * prevY;
        // Grouping matters too: the two input products are added first, and the feedback product
        // is subtracted last.
        const float expected = sum - t2;
        ASSERT_EQ(f.process(x), expected) << n;
        prevX = x;
        prevY = expected;
    }
}

TEST(FilterChain, RunsFiltersInOrderAndEmptyPassesThrough) {
    FilterChain empty;
    EXPECT_EQ(empty.process(0.375f), 0.375f);

    FilterChain chain;
    chain.filters.push_back(std::make_unique<FirstOrderFilter>(FirstOrderFilter::highPass(12000, 90)));
    chain.filters.push_back(std::make_unique<FirstOrderFilter>(FirstOrderFilter::lowPass(12000, 14000)));
    FirstOrderFilter first = FirstOrderFilter::highPass(12000, 90);
    FirstOrderFilter second = FirstOrderFilter::lowPass(12000, 14000);
    // Copied before the chain has processed anything. If the two shared their filters, the five
    // samples below would leave their traces in the copy and the final comparison would fail.
    FilterChain copy = chain;
    for (float x : {0.1f, 0.7f, 0.2f, 0.0f, 0.5f}) {
        const float expected = second.process(first.process(x));
        EXPECT_EQ(chain.process(x), expected);
    }
    // The copy has its own memories: it starts where the original started.
    FirstOrderFilter fresh = FirstOrderFilter::highPass(12000, 90);
    FirstOrderFilter freshLow = FirstOrderFilter::lowPass(12000, 14000);
    EXPECT_EQ(copy.process(0.1f), freshLow.process(fresh.process(0.1f)));
}

TEST(ApuFilters, ChosenAtCreation) {
    const APU without(SampleRate::_44100Hz, false);
    EXPECT_TRUE(without.filterChain.filters.empty());
    const APU with(SampleRate::_22050Hz, true);
    ASSERT_EQ(with.filterChain.filters.size(), 3u);
    // The order is fixed as well: high-pass at 90 Hz, high-pass at 440 Hz, then low-pass at 14 000
    // Hz.
    const Coefficients expected[] = {expectedCoefficients(22050, 90, true, filterPiBits),
                                     expectedCoefficients(22050, 440, true, filterPiBits),
                                     expectedCoefficients(22050, 14000, false, filterPiBits)};
    for (std::size_t i = 0; i < 3; ++i) {
        // The chain holds its filters through a base type, so the cast is needed to reach the
        // coefficients.
        const auto* f = dynamic_cast<const FirstOrderFilter*>(with.filterChain.filters[i].get());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->B0, expected[i].b0) << i;
        EXPECT_EQ(f->B1, expected[i].b1) << i;
        EXPECT_EQ(f->A1, expected[i].a1) << i;
    }
}

// ---- sample output

class RecordingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate rate) override {
        // The samples must be copied, since the span points into a buffer the APU fills again. The
        // pointer kept below serves for comparing addresses, not for reading.
        buffers.emplace_back(samples.begin(), samples.end());
        rates.push_back(rate);
        lastData = samples.data();
    }
    std::vector<std::vector<float>> buffers;
    std::vector<SampleRate> rates;
    const float* lastData = nullptr;
};

// Counts the steps from c to c + 1 that pass a multiple of the period. With 149.14775, the step
// from 149 to 150 takes the quotient from 0.999 to 1.006 and counts as one sample.
std::uint64_t plainSampleInstants(double cyclesPerSample, std::uint64_t cycles) {
    std::uint64_t count = 0;
    for (std::uint64_t c = 0; c < cycles; ++c) {
        if (std::floor(static_cast<double>(c) / cyclesPerSample) !=
            std::floor(static_cast<double>(c + 1) / cyclesPerSample))
            ++count;
    }
    return count;
}

TEST(SampleOutput, OneEmulatedSecondDeliversFullBuffersAtEveryRate) {
    constexpr std::uint64_t second = 1789773;
    for (SampleRate rate : allSampleRates) {
        APU apu(rate, false);
        auto sink = std::make_shared<RecordingSink>();
        apu.audioEngineDelegate = sink;
        for (std::uint64_t c = 0; c < second; ++c) apu.stepCycle(0);
        const std::uint64_t instants = plainSampleInstants(apu.cycleSampleRate, second);
        const std::size_t length = audioBufferLength(rate);
        // The last multiple falls right at the end of the second, so rounding may leave it out;
        // one sample fewer than the rate is accepted.
        EXPECT_GE(instants + 1, static_cast<std::uint64_t>(rawValue(rate)));
        EXPECT_LE(instants, static_cast<std::uint64_t>(rawValue(rate)));
        // With 12 000 instants and 200 entries, 60 buffers go out and the index returns to 0; with
        // 11 999 it would be 59 buffers and an index of 199.
        EXPECT_EQ(sink->buffers.size(), instants / length) << rawValue(rate);
        EXPECT_EQ(static_cast<std::uint64_t>(apu.audioBufferIndex), instants % length) << rawValue(rate);
        for (const auto& buffer : sink->buffers) EXPECT_EQ(buffer.size(), length);
        for (SampleRate r : sink->rates) EXPECT_EQ(r, rate);
        EXPECT_EQ(sink->lastData, apu.audioBuffer.data()) << "the one buffer is handed out and reused";
        EXPECT_EQ(sink.use_count(), 1) << "the APU must not keep the sink alive";
    }
}

TEST(SampleOutput, SamplesFallWhereTheCycleCrossesAMultipleOfCyclesPerSample) {
    APU apu(SampleRate::_12000Hz, false);
    auto sink = std::make_shared<RecordingSink>();
    apu.audioEngineDelegate = sink;
    std::vector<std::uint64_t> instants;
    for (std::uint64_t c = 1; c <= 600; ++c) {
        const auto before = apu.audioBufferIndex;
        apu.stepCycle(0);
        // Comparing for inequality also catches the sample that fills the buffer, where the index
        // drops back to 0.
        if (apu.audioBufferIndex != before) instants.push_back(c);
    }
    // 149.14775 · k = 149.15, 298.30, 447.44, 596.59
    EXPECT_EQ(instants, (std::vector<std::uint64_t>{150, 299, 448, 597}));
}

// A $4017 write restarts the sequence on a multiple of its length, moving the
// APU's counter on; the sample instants stay where the cycles put them.
TEST(SampleOutput, SequencerRestartsMoveNoSampleInstant) {
    // Long enough for 670 samples at 12 000 Hz, so the buffer wraps three times and both restarts
    // have many instants after them.
    constexpr std::uint64_t cycles = 100000;
    const double period = cyclesPerSample(SampleRate::_12000Hz);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t c = 1; c <= cycles; ++c) {
        if (std::floor(static_cast<double>(c) / period) != std::floor(static_cast<double>(c - 1) / period))
            expected.push_back(c);
    }
    // The two values select the four-step and the five-step sequence, which differ in length and
    // so move the counter by different amounts.
    for (const std::uint8_t mode : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        APU apu(SampleRate::_12000Hz, false);
        auto sink = std::make_shared<RecordingSink>();
        apu.audioEngineDelegate = sink;
        std::vector<std::uint64_t> instants;
        for (std::uint64_t c = 1; c <= cycles; ++c) {
            // Early and late in a sequence, once the counter is past a sequence's length.
            if (c == 45001 || c == 81234) apu.writeFrameCounter(mode, apu.cycle);
            const auto before = apu.audioBufferIndex;
            apu.stepCycle(0);
            if (apu.audioBufferIndex != before) instants.push_back(c);
        }
        // Without this check the test would pass just as well if the restarts had left the counter
        // alone, and would prove nothing.
        ASSERT_GT(apu.cycle, cycles) << "the restarts moved the counter on";
        EXPECT_EQ(instants, expected);
    }
}

TEST(SampleOutput, ASinkAttachedLaterGetsTheSameSampleInstants) {
    APU early(SampleRate::_44100Hz, false);
    APU late(SampleRate::_44100Hz, false);
    auto earlySink = std::make_shared<RecordingSink>();
    auto lateSink = std::make_shared<RecordingSink>();
    early.audioEngineDelegate = earlySink;
    for (int c = 0; c < 12345; ++c) {
        early.stepCycle(0);
        late.stepCycle(0);
    }
    late.audioEngineDelegate = lateSink;
    int instants = 0;
    for (int c = 0; c < 100000; ++c) {
        const auto earlyBefore = early.audioBufferIndex;
        const auto lateBefore = late.audioBufferIndex;
        early.stepCycle(0);
        late.stepCycle(0);
        const bool earlySampled = early.audioBufferIndex != earlyBefore;
        // The two indices themselves differ, because the late APU stored nothing during the first
        // 12345 cycles. What must agree is whether a given cycle produced a sample.
        ASSERT_EQ(late.audioBufferIndex != lateBefore, earlySampled) << "cycle " << early.cycle;
        instants += earlySampled;
    }
    // 100000 / 40.58 is about 2464 samples; the bound makes sure the loop compared real samples
    // and not just idle cycles.
    EXPECT_GT(instants, 2000);
}

// A host that starts playing sound mid-game sets the output up again: from then on the
// machine delivers exactly what one made with that output from the start would.
TEST(SampleOutput, AnOutputSetUpLaterMatchesOneChosenAtCreation) {
    APU fromStart(SampleRate::_44100Hz, true);
    APU switched(SampleRate::_12000Hz, false);
    for (APU* apu : {&fromStart, &switched}) {
        apu->writeRegister(0x4015, 0x01);
        // Duty 2, constant volume 15 and the halt bit, so the length counter never runs out and
        // the tone lasts. The period becomes 0x0FD = 253, which gives 1789773 / (16 × 254), about
        // 440 Hz.
        apu->writeRegister(0x4000, 0xBF);
        apu->writeRegister(0x4002, 0xFD);
        apu->writeRegister(0x4003, 0x00);
        for (int c = 0; c < 54321; ++c) apu->stepCycle(0);
    }
    // No sink was attached so far, so neither APU has stored a sample or run a filter. That lets
    // the two outputs agree from the first buffer on.
    switched.setOutput(SampleRate::_44100Hz, true);
    EXPECT_EQ(switched.sampleRate, SampleRate::_44100Hz);
    EXPECT_EQ(switched.cycleSampleRate, fromStart.cycleSampleRate);
    EXPECT_EQ(switched.filterChain.filters.size(), 3u);
    auto fromStartSink = std::make_shared<RecordingSink>();
    auto switchedSink = std::make_shared<RecordingSink>();
    fromStart.audioEngineDelegate = fromStartSink;
    switched.audioEngineDelegate = switchedSink;
    for (int c = 0; c < 200000; ++c) {
        fromStart.stepCycle(0);
        switched.stepCycle(0);
    }
    // 200000 / 40.58 is about 4928 samples, enough for six buffers of 735 with some left over.
    ASSERT_EQ(switchedSink->buffers.size(), 6u);
    EXPECT_EQ(switchedSink->buffers, fromStartSink->buffers);
    EXPECT_NE(switchedSink->buffers[1], std::vector<float>(735, 0.0f)) << "the pulse sounds";

    // And back to the quiet machine's output: a fresh buffer, no filters.
    switched.setOutput(SampleRate::_12000Hz, false);
    const APU fresh(SampleRate::_12000Hz, false);
    EXPECT_EQ(switched.audioBuffer, fresh.audioBuffer);
    EXPECT_EQ(switched.audioBufferIndex, 0);
    EXPECT_EQ(switched.cycleSampleRate, fresh.cycleSampleRate);
    EXPECT_TRUE(switched.filterChain.filters.empty());
    EXPECT_EQ(switched.pulse1, fromStart.pulse1) << "the channels are untouched";
}

TEST(SampleOutput, BufferHoldsTheFilteredMix) {
    for (bool filters : {false, true}) {
        APU apu(SampleRate::_12000Hz, filters);
        apu.writeRegister(0x4011, 100);  // a constant DMC level, nothing else sounding
        auto sink = std::make_shared<RecordingSink>();
        apu.audioEngineDelegate = sink;
        // The reference must be copied before the first sample, while the filter memories are
        // still zero. It advances with each call below, so the samples have to be compared in
        // order, starting at 0.
        FilterChain reference = apu.filterChain;
        // The loop ends on the very cycle that delivers the buffer, about 200 × 149.15 = 29830
        // cycles in, which is why the index is 0 afterwards.
        for (int c = 0; c < 100000 && sink->buffers.empty(); ++c) apu.stepCycle(0);
        ASSERT_EQ(sink->buffers.size(), 1u);
        ASSERT_EQ(sink->buffers[0].size(), 200u);
        for (std::size_t i = 0; i < 200; ++i) {
            ASSERT_EQ(sink->buffers[0][i], reference.process(tndTable[100])) << i << " filters " << filters;
        }
        EXPECT_EQ(apu.audioBufferIndex, 0);
    }
}

TEST(SampleOutput, WithoutASinkNothingIsComputedOrStored) {
    APU apu(SampleRate::_44100Hz, true);
    apu.writeRegister(0x4011, 100);
    for (int c = 0; c < 200000; ++c) apu.stepCycle(0);
    EXPECT_EQ(apu.audioBufferIndex, 0);
    for (float s : apu.audioBuffer) ASSERT_EQ(s, 0.0f);
    const auto* hp = dynamic_cast<const FirstOrderFilter*>(apu.filterChain.filters[0].get());
    ASSERT_NE(hp, nullptr);
    // The DMC level is 100, so a single run would have stored a nonzero input here.
    EXPECT_EQ(hp->prevX, 0.0f) << "filters must not run either";
}

TEST(SampleOutput, ASinkThatGoesAwayStopsProductionWithoutHarm) {
    APU apu(SampleRate::_12000Hz, false);
    apu.writeRegister(0x4011, 50);
    auto sink = std::make_shared<RecordingSink>();
    apu.audioEngineDelegate = sink;
    // 7500 cycles at 149.15 per sample store 50 samples, leaving the buffer a quarter full.
    for (int c = 0; c < 150 * 50; ++c) apu.stepCycle(0);
    const auto index = apu.audioBufferIndex;
    ASSERT_GT(index, 0);
    sink.reset();
    for (int c = 0; c < 300000; ++c) apu.stepCycle(0);
    EXPECT_EQ(apu.audioBufferIndex, index);
    EXPECT_TRUE(apu.audioEngineDelegate.expired());

    // Attached again, production resumes where it stopped.
    auto next = std::make_shared<RecordingSink>();
    apu.audioEngineDelegate = next;
    for (int c = 0; c < 100000 && next->buffers.empty(); ++c) apu.stepCycle(0);
    ASSERT_EQ(next->buffers.size(), 1u);
    // This entry was stored while the first sink was attached: the buffer and its index survive
    // the pause, and the new sink receives the old samples together with the new ones.
    EXPECT_EQ(next->buffers[0][0], tndTable[50]);
}

TEST(SampleOutput, SinkDestroyedInsideItsOwnCallbackIsNotCalledAgain) {
    // The APU holds no strong reference, so releasing the last one from the callback is safe.
    struct SelfReleasingSink final : AudioEngineProtocol {
        std::shared_ptr<SelfReleasingSink>* owner = nullptr;
        int* calls = nullptr;
        void receiveAudioBuffer(std::span<const float>, SampleRate) override {
            // The count comes first because the reset may destroy this object, after which its
            // members must not be touched. The counter itself lives in the test for the same
            // reason.
            ++*calls;
            owner->reset();
        }
    };
    int calls = 0;
    auto sink = std::make_shared<SelfReleasingSink>();
    sink->owner = &sink;
    sink->calls = &calls;
    APU apu(SampleRate::_12000Hz, false);
    apu.audioEngineDelegate = sink;
    // Long enough for six full buffers, so a single call shows that delivery stopped after the
    // release.
    for (int c = 0; c < 200000; ++c) apu.stepCycle(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink, nullptr);
}

TEST(SampleOutput, OutOfRangeIndexSetByHandIsNeverWrittenThrough) {
    APU apu(SampleRate::_12000Hz, false);
    auto sink = std::make_shared<RecordingSink>();
    apu.audioEngineDelegate = sink;
    apu.audioBufferIndex = 5000;
    apu.produceSample();
    // 5000 lies past the 200 entries, so the sample goes to position 0 and the index moves on to
    // 1. The negative index below must end the same way.
    EXPECT_EQ(apu.audioBufferIndex, 1);
    apu.audioBufferIndex = -3;
    apu.produceSample();
    EXPECT_EQ(apu.audioBufferIndex, 1);
}

}  // namespace
}  // namespace kestrel
