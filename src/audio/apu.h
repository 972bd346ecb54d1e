#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_engine_protocol.h"
#include "audio/filter.h"
#include "audio/mixer.h"
#include "audio/period_crossings.h"
#include "audio/sample_rate.h"

namespace kestrel {

// CPU cycles between frame sequencer steps (1789773 / 240).
inline constexpr double frameSequencerInterval = 7457.3875;

// The audio unit: two pulse channels, triangle, noise, the delta-modulation
// channel, the frame sequencer and the output stage. A plain value owned by the CPU.
struct APU {
    struct Pulse {
        std::uint8_t channel = 0;  // 1 or 2: pulse 1 sweeps down one step further
        bool enabled = false;
        bool lengthEnabled = false;
        std::uint8_t lengthValue = 0;
        std::uint16_t timerPeriod = 0;
        std::uint16_t timerValue = 0;
        std::uint8_t dutyMode = 0;
        std::uint8_t dutyValue = 0;
        bool sweepReload = false;
        bool sweepEnabled = false;
        bool sweepNegate = false;
        std::uint8_t sweepShift = 0;
        std::uint8_t sweepPeriod = 0;
        std::uint8_t sweepValue = 0;
        bool envelopeEnabled = false;
        bool envelopeLoop = false;
        bool envelopeStart = false;
        std::uint8_t envelopePeriod = 0;
        std::uint8_t envelopeValue = 0;
        std::uint8_t envelopeVolume = 0;
        std::uint8_t constantVolume = 0;

        bool operator==(const Pulse&) const = default;
    };

    struct Triangle {
        bool enabled = false;
        bool lengthEnabled = false;
        std::uint8_t lengthValue = 0;
        std::uint16_t timerPeriod = 0;
        std::uint16_t timerValue = 0;
        std::uint8_t dutyValue = 0;  // position in the 32-step sequence
        std::uint8_t counterPeriod = 0;
        std::uint8_t counterValue = 0;
        bool counterReload = false;

        bool operator==(const Triangle&) const = default;
    };

    struct Noise {
        bool enabled = false;
        bool mode = false;  // short-period feedback from bit 6
        std::uint16_t shiftRegister = 1;
        bool lengthEnabled = false;
        std::uint8_t lengthValue = 0;
        std::uint16_t timerPeriod = 0;
        std::uint16_t timerValue = 0;
        bool envelopeEnabled = false;
        bool envelopeLoop = false;
        bool envelopeStart = false;
        std::uint8_t envelopePeriod = 0;
        std::uint8_t envelopeValue = 0;
        std::uint8_t envelopeVolume = 0;
        std::uint8_t constantVolume = 0;

        bool operator==(const Noise&) const = default;
    };

    struct DMC {
        bool enabled = false;
        std::uint16_t currentAddress = 0;
        std::uint16_t currentLength = 0;
        std::uint8_t value = 0;
        std::uint16_t sampleAddress = 0;
        std::uint16_t sampleLength = 0;
        std::uint8_t shiftRegister = 0;
        std::uint8_t bitCount = 0;
        std::uint8_t tickPeriod = 0;
        std::uint8_t tickValue = 0;
        bool loop = false;
        bool irq = false;  // kept and saved; the channel never interrupts

        bool operator==(const DMC&) const = default;
    };

    // The fields a save state carries. The pulses' channel numbers in it are ignored.
    struct SavedFields {
        std::uint64_t cycle = 0;
        std::uint8_t framePeriod = 0;
        std::uint8_t frameValue = 0;
        bool frameIRQ = false;
        std::vector<float> audioBuffer;
        std::uint32_t audioBufferIndex = 0;
        Pulse pulse1;
        Pulse pulse2;
        Triangle triangle;
        Noise noise;
        DMC dmc;

        bool operator==(const SavedFields&) const = default;
    };

    struct CycleResult {
        std::uint8_t stallCycles = 0;
        bool irqRequested = false;
    };

    // Power-on state: every field 0, the sequencer idle until $4017 is written.
    APU(SampleRate sampleRate, bool filtersEnabled);
    // Rebuilt from a save state; the sample rate and filter choice are the running machine's.
    APU(SampleRate sampleRate, bool filtersEnabled, const SavedFields& saved);

    // Registers $4000-$4013, $4015 and $4017; other addresses are ignored.
    void writeRegister(std::uint16_t address, std::uint8_t value);
    // $4015: which length counters are running and whether DMC bytes remain.
    std::uint8_t readStatus() const;

    // Full stepping, one CPU cycle. dmcByte is the byte the CPU read at
    // dmcFetchAddress() when dmcNeedsByte() held before this call, otherwise 0.
    CycleResult stepCycle(std::uint8_t dmcByte);
    bool dmcNeedsByte() const { return dmc.enabled && dmc.currentLength > 0 && dmc.bitCount == 0; }
    std::uint16_t dmcFetchAddress() const { return dmc.currentAddress; }

    // Frame-counter-only stepping over a whole instruction of `cycles` CPU cycles:
    // only the frame sequencer moves. True when an interrupt is requested. Called
    // after every instruction, so the common case (no step due) stays inline.
    bool advanceFrameCounter(std::uint64_t cycles) {
        const std::uint64_t old = cycle;
        cycle += cycles;
        const std::uint64_t steps = frameCrossings_.count(old, cycle);
        return steps > 0 && runFrameSteps(steps);
    }
    // The first cycle at which advanceFrameCounter can step the sequencer: until the
    // counter reaches it, advancing only adds to `cycle`. Valid while nothing else
    // moves `cycle` or calls advanceFrameCounter or stepCycle.
    std::uint64_t nextFrameStepCycle() { return frameCrossings_.end(cycle); }
    // One frame sequencer step, used by both stepping modes.
    bool stepFrameCounter();

    ChannelLevels outputLevels() const;
    float mixedSample() const { return mixLevels(outputLevels()); }
    // One sample instant: mix, filter, store, and hand a full buffer to the sink.
    void produceSample();

    SavedFields savedFields() const;

    std::weak_ptr<AudioEngineProtocol> audioEngineDelegate;
    std::int64_t audioBufferIndex = 0;
    std::vector<float> audioBuffer;
    SampleRate sampleRate;
    double cycleSampleRate;
    Pulse pulse1;
    Pulse pulse2;
    Triangle triangle;
    Noise noise;
    DMC dmc;
    std::uint64_t cycle = 0;
    std::uint8_t framePeriod = 0;
    std::uint8_t frameValue = 0;
    bool frameIRQ = false;
    FilterChain filterChain;

private:
    bool runFrameSteps(std::uint64_t steps);
    void quarterFrameClock();
    void halfFrameClock();
    bool clockDmcTimer(std::uint8_t byte);
    void restartDmcSample();

    PeriodCrossings frameCrossings_{frameSequencerInterval};
    PeriodCrossings sampleCrossings_;
};

}  // namespace kestrel
