#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_engine_protocol.h"
#include "audio/filter.h"
#include "audio/mixer.h"
#include "audio/period_crossings.h"
#include "audio/sample_rate.h"
#include "machine/field_list.h"

namespace kestrel {

// CPU cycles between frame sequencer steps (1789773 / 240).
inline constexpr double frameSequencerInterval = 7457.3875;

// The audio unit: two pulse channels, triangle, noise, the delta-modulation
// channel, the frame sequencer and the output stage. A plain value owned by the CPU.
struct APU {
    // The envelope unit's fields, which the pulse and noise records both end with.
    template <class V, class Channel>
    static void visitEnvelopeFields(V& visit, Channel& self) {
        visit("envelopeEnabled", self.envelopeEnabled);
        visit("envelopeLoop", self.envelopeLoop);
        visit("envelopeStart", self.envelopeStart);
        visit("envelopePeriod", self.envelopePeriod);
        visit("envelopeValue", self.envelopeValue);
        visit("envelopeVolume", self.envelopeVolume);
        visit("constantVolume", self.constantVolume);
    }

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

        // The fields of the records "pulse1" and "pulse2".
        template <class V, class Self>
        static void visitFields(V& visit, Self& self) {
            visit.unsaved("channel", self.channel);  // fixed by the slot the channel is in
            visit("enabled", self.enabled);
            visit("lengthEnabled", self.lengthEnabled);
            visit("lengthValue", self.lengthValue);
            visit("timerPeriod", self.timerPeriod);
            visit("timerValue", self.timerValue);
            visit("dutyMode", self.dutyMode);
            visit("dutyValue", self.dutyValue);
            visit("sweepReload", self.sweepReload);
            visit("sweepEnabled", self.sweepEnabled);
            visit("sweepNegate", self.sweepNegate);
            visit("sweepShift", self.sweepShift);
            visit("sweepPeriod", self.sweepPeriod);
            visit("sweepValue", self.sweepValue);
            visitEnvelopeFields(visit, self);
        }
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

        // The fields of the record "triangle".
        template <class V, class Self>
        static void visitFields(V& visit, Self& self) {
            visit("enabled", self.enabled);
            visit("lengthEnabled", self.lengthEnabled);
            visit("lengthValue", self.lengthValue);
            visit("timerPeriod", self.timerPeriod);
            visit("timerValue", self.timerValue);
            visit("dutyValue", self.dutyValue);
            visit("counterPeriod", self.counterPeriod);
            visit("counterValue", self.counterValue);
            visit("counterReload", self.counterReload);
        }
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

        // The fields of the record "noise".
        template <class V, class Self>
        static void visitFields(V& visit, Self& self) {
            visit("enabled", self.enabled);
            visit("mode", self.mode);
            visit("shiftRegister", self.shiftRegister);
            visit("lengthEnabled", self.lengthEnabled);
            visit("lengthValue", self.lengthValue);
            visit("timerPeriod", self.timerPeriod);
            visit("timerValue", self.timerValue);
            visitEnvelopeFields(visit, self);
        }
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
        bool irq = false;  // bit 7 of $4010: the end of a sample raises the interrupt

        bool operator==(const DMC&) const = default;

        // The fields of the record "dmc".
        template <class V, class Self>
        static void visitFields(V& visit, Self& self) {
            visit("enabled", self.enabled);
            visit("currentAddress", self.currentAddress);
            visit("currentLength", self.currentLength);
            visit("value", self.value);
            visit("sampleAddress", self.sampleAddress);
            visit("sampleLength", self.sampleLength);
            visit("shiftRegister", self.shiftRegister);
            visit("bitCount", self.bitCount);
            visit("tickPeriod", self.tickPeriod);
            visit("tickValue", self.tickValue);
            visit("loop", self.loop);
            visit("irq", self.irq);
        }
    };

    struct CycleResult {
        std::uint8_t stallCycles = 0;
        bool irqRequested = false;
    };

    // Power-on state: every field 0 but the sequencer's, which runs in four-step
    // mode with its interrupt allowed, as if $4017 had been written with 0.
    APU(SampleRate sampleRate, bool filtersEnabled);

    // Sets the output stage up again as creation does (rate, a zero buffer, fresh filters),
    // for a host that starts or stops playing sound while the machine runs. The channels
    // and the sequencer are untouched.
    void setOutput(SampleRate sampleRate, bool filtersEnabled);

    // Registers $4000-$4013, $4015 and $4017; other addresses are ignored. A $4017
    // write counts as made on the cycle the APU has reached.
    void writeRegister(std::uint16_t address, std::uint8_t value);
    // $4017 written on CPU cycle writeCycle (counted like `cycle`): the sequencer
    // restarts 3 or 4 cycles later, by the parity of that cycle.
    void writeFrameCounter(std::uint8_t value, std::uint64_t writeCycle);
    // $4015: which length counters are running, whether DMC bytes remain, and the
    // two interrupt flags; the read acknowledges the frame interrupt.
    std::uint8_t readStatus();
    // The interrupt line the APU holds: the frame or the DMC interrupt flag.
    bool irqLine() const { return frameInterrupt || dmcInterrupt; }

    // Full stepping, one CPU cycle. dmcByte is the byte the CPU read at
    // dmcFetchAddress() when dmcNeedsByte() held before this call, otherwise 0.
    CycleResult stepCycle(std::uint8_t dmcByte);
    bool dmcNeedsByte() const { return dmc.enabled && dmc.currentLength > 0 && dmc.bitCount == 0; }
    std::uint16_t dmcFetchAddress() const { return dmc.currentAddress; }
    // Whether the DMC's reader or output unit has work: a sample byte to fetch or bits to play.
    bool dmcActive() const { return dmc.enabled && (dmc.currentLength > 0 || dmc.bitCount > 0); }

    // Frame-counter-only stepping over a whole instruction of `cycles` CPU cycles:
    // only the frame sequencer moves (an active DMC is stepped with stepDmcCycle
    // instead). True when the frame interrupt flag is set. Together with
    // stepDmcCycle, the per-instruction rule that runFor without sound keeps.
    bool advanceFrameCounter(std::uint64_t cycles) {
        cycle += cycles;
        return sequencerEventDue() && runSequencer();
    }
    // Frame-counter-only stepping of one CPU cycle with the DMC: the sequencer and
    // the DMC's reader and rate divider, as full stepping moves them. dmcByte as
    // for stepCycle. Returns the stall cycles of a fetch.
    CycleResult stepDmcCycle(std::uint8_t dmcByte);

    struct RunResult {
        std::uint64_t stallCycles = 0;
        bool irqRequested = false;  // the frame interrupt flag was set
    };
    // Runs `cycles` CPU cycles in bulk, leaving everything (fields, samples, flags,
    // stalls) as that many calls of stepCycle (withSound) or stepDmcCycle would,
    // busRead(address) -> byte being called wherever their caller reads the bus for
    // the DMC. Between the instants that matter (a sample, a sequencer event, a DMC
    // output clock or fetch) the timers jump many periods at once.
    //
    // Without sound, stepping by instructions moves the DMC's divider through a whole
    // instruction when the DMC is active at its start (stepDmcCycle), and leaves it
    // standing otherwise (advanceFrameCounter): a run without sound clocks it when the
    // DMC is active at the run's start. It must therefore not go on past the
    // instruction in which the DMC falls idle, which cyclesToNextEvent counts as an event.
    template <class BusRead>
    RunResult runFor(std::uint64_t cycles, bool withSound, BusRead&& busRead) {
        RunResult result;
        const bool dmcClocked = withSound || dmcActive();
        while (cycles > 0) {
            if (dmcNeedsByte()) {
                // The byte is read on every cycle it is wanted; only an APU cycle keeps it.
                const std::uint8_t byte = busRead(dmcFetchAddress());
                const CycleResult one = withSound ? stepCycle(byte) : stepDmcCycle(byte);
                result.stallCycles += one.stallCycles;
                result.irqRequested |= one.irqRequested;
                --cycles;
            } else {
                cycles -= runUntilDmcWantsByte(cycles, withSound, dmcClocked, result.irqRequested);
            }
        }
        return result;
    }
    // The fewest cycles whose run reaches something the CPU must act on: the DMC
    // wanting a byte (a bus read and a stall) or falling idle, a frame sequencer
    // event (the frame interrupt flag among them) or a pending $4017 restart.
    // Running fewer cycles only moves the APU on, so they may be run later in one
    // go. At least 1.
    std::uint64_t cyclesToNextEvent() const;
    // The events of the frame sequencer up to its next step, whenever they are due;
    // true when one sets the frame interrupt flag.
    bool stepFrameCounter();

    ChannelLevels outputLevels() const;
    float mixedSample() const { return mixLevels(outputLevels()); }
    // One sample instant: mix, filter, store, and hand a full buffer to the sink.
    void produceSample();

    // The fields of the record "apuState" (see machine/field_list.h); after a restore,
    // restored() makes them fit this machine.
    template <class V, class Self>
    static void visitFields(V& visit, Self& self) {
        visit.unsaved("audioEngineDelegate", self.audioEngineDelegate);
        visit("audioBufferIndex", self.audioBufferIndex);
        visit("audioBuffer", self.audioBuffer);
        visit.unsaved("sampleRate", self.sampleRate);  // the running machine's
        visit.unsaved("cycleSampleRate", self.cycleSampleRate);
        visit("pulse1", self.pulse1);
        visit("pulse2", self.pulse2);
        visit("triangle", self.triangle);
        visit("noise", self.noise);
        visit("dmc", self.dmc);
        visit("cycle", self.cycle);
        visit("framePeriod", self.framePeriod);
        visit("frameValue", self.frameValue);
        visit("frameIRQ", self.frameIRQ);
        visit.unsaved("filterChain", self.filterChain);
        visit.unsaved("frameInterrupt", self.frameInterrupt);
        visit.unsaved("dmcInterrupt", self.dmcInterrupt);
        visit.unsaved("sequenceStart", self.sequenceStart);
        visit.unsaved("sequencerEvent", self.sequencerEvent);
        visit.unsaved("frameRestartPending", self.frameRestartPending);
        visit.unsaved("frameRestartAt", self.frameRestartAt);
        visit.unsaved("frameRestartMode", self.frameRestartMode);
        visit.unsaved("nextSequencerEvent_", self.nextSequencerEvent_);
        visit.unsaved("sampleCycleOffset_", self.sampleCycleOffset_);
        visit.unsaved("sampleCrossings_", self.sampleCrossings_);  // derived from cycle
    }
    // Fields taken from a save state made safe for this machine: the sequencer is
    // placed after its saved step, a buffer made at another rate is replaced, an
    // index outside the buffer starts it over, and the DMC level is limited to its 7 bits.
    void restored();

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
    // CPU cycles stepped through since creation (or since the restored value), plus
    // the jumps that start each restarted sequence on a multiple of its length.
    std::uint64_t cycle = 0;
    std::uint8_t framePeriod = 4;
    std::uint8_t frameValue = 3;  // the last step run; the last of the sequence at its start
    bool frameIRQ = true;
    FilterChain filterChain;
    // Not saved: derived at restore (the flags clear, the sequence placed right
    // after its last step, no restart pending).
    bool frameInterrupt = false;      // $4015 bit 6
    bool dmcInterrupt = false;        // $4015 bit 7
    std::uint64_t sequenceStart = 0;  // the cycle at which the current sequence began
    int sequencerEvent = 0;           // the next event of the sequence
    bool frameRestartPending = false;
    std::uint64_t frameRestartAt = 0;
    std::uint8_t frameRestartMode = 4;

private:
    bool runSequencer();
    void placeSequencer();
    bool runSequencerEvent();
    void restartSequence();
    void scheduleSequencer();
    void quarterFrameClock();
    void halfFrameClock();
    bool clockDmcTimer(std::uint8_t byte);
    std::uint64_t runUntilDmcWantsByte(std::uint64_t cycles, bool withSound, bool dmcClocked, bool& irqRequested);
    std::uint64_t cyclesToDmcLastBit() const;
    // Whether the frame sequencer's next event is due (a counter set from outside may lie past it).
    bool sequencerEventDue() const { return static_cast<std::int64_t>(nextSequencerEvent_ - cycle) <= 0; }
    // Cycles until the sequencer's next event, at least 1.
    std::uint64_t cyclesToSequencerEvent() const {
        return sequencerEventDue() ? 1 : nextSequencerEvent_ - cycle;
    }
    void runChannelTimers(std::uint64_t cycles);
    void runDmcTimer(std::uint64_t cycles);
    void restartDmcSample();

    std::uint64_t nextSequencerEvent_ = 0;
    // How far restarts have moved `cycle` on since this APU was made (see restartSequence).
    std::uint64_t sampleCycleOffset_ = 0;
    PeriodCrossings sampleCrossings_;
};

}  // namespace kestrel
