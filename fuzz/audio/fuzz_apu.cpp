// Builds an audio unit from arbitrary saved fields (as a damaged save state could
// hold them), then drives it with arbitrary register writes and both stepping modes,
// and checks bulk runs against full stepping cycle by cycle.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/apu.h"

namespace {

using kestrel::APU;

// Adds up the samples so that each one in the span is really read; a span reaching outside its
// storage would then be noticed by a memory sanitizer.
class CountingSink final : public kestrel::AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, kestrel::SampleRate) override {
        for (float s : samples) total += s;
    }
    double total = 0;
};

// A template because the pulse and noise channels name their envelope fields alike. The numeric
// fields take any byte, with no limit to what a register write could produce.
template <typename Channel>
void fillEnvelope(FuzzedDataProvider& in, Channel& c) {
    c.envelopeEnabled = in.ConsumeBool();
    c.envelopeLoop = in.ConsumeBool();
    c.envelopeStart = in.ConsumeBool();
    c.envelopePeriod = in.ConsumeIntegral<std::uint8_t>();
    c.envelopeValue = in.ConsumeIntegral<std::uint8_t>();
    c.envelopeVolume = in.ConsumeIntegral<std::uint8_t>();
    c.constantVolume = in.ConsumeIntegral<std::uint8_t>();
}

// Leaves the channel number unset; the caller has to fill it in after the assignment.
APU::Pulse pulse(FuzzedDataProvider& in) {
    APU::Pulse p;
    p.enabled = in.ConsumeBool();
    p.lengthEnabled = in.ConsumeBool();
    p.lengthValue = in.ConsumeIntegral<std::uint8_t>();
    p.timerPeriod = in.ConsumeIntegral<std::uint16_t>();
    p.timerValue = in.ConsumeIntegral<std::uint16_t>();
    p.dutyMode = in.ConsumeIntegral<std::uint8_t>();
    p.dutyValue = in.ConsumeIntegral<std::uint8_t>();
    p.sweepReload = in.ConsumeBool();
    p.sweepEnabled = in.ConsumeBool();
    p.sweepNegate = in.ConsumeBool();
    p.sweepShift = in.ConsumeIntegral<std::uint8_t>();
    p.sweepPeriod = in.ConsumeIntegral<std::uint8_t>();
    p.sweepValue = in.ConsumeIntegral<std::uint8_t>();
    fillEnvelope(in, p);
    return p;
}

// The fields a save state could bring, assigned as a restore does.
void restoreFields(FuzzedDataProvider& in, APU& s) {
    // Any 64-bit value, so the cycle arithmetic also meets counts close to the point where they
    // wrap.
    s.cycle = in.ConsumeIntegral<std::uint64_t>();
    s.framePeriod = in.ConsumeIntegral<std::uint8_t>();
    s.frameValue = in.ConsumeIntegral<std::uint8_t>();
    s.frameIRQ = in.ConsumeBool();
    // The size may be 0 and the index is drawn independently, for instance 100 samples with index
    // 5000. The check after each operation still demands an index inside the buffer.
    s.audioBuffer.resize(in.ConsumeIntegralInRange<std::size_t>(0, 800));
    s.audioBufferIndex = in.ConsumeIntegral<std::uint32_t>();
    s.pulse1 = pulse(in);
    // Set after the line above, which replaces the whole struct and would overwrite it.
    s.pulse1.channel = 1;
    s.pulse2 = pulse(in);
    s.pulse2.channel = 2;
    s.triangle.enabled = in.ConsumeBool();
    s.triangle.lengthEnabled = in.ConsumeBool();
    s.triangle.lengthValue = in.ConsumeIntegral<std::uint8_t>();
    s.triangle.timerPeriod = in.ConsumeIntegral<std::uint16_t>();
    s.triangle.timerValue = in.ConsumeIntegral<std::uint16_t>();
    s.triangle.dutyValue = in.ConsumeIntegral<std::uint8_t>();
    s.triangle.counterPeriod = in.ConsumeIntegral<std::uint8_t>();
    s.triangle.counterValue = in.ConsumeIntegral<std::uint8_t>();
    s.triangle.counterReload = in.ConsumeBool();
    s.noise.enabled = in.ConsumeBool();
    s.noise.mode = in.ConsumeBool();
    s.noise.shiftRegister = in.ConsumeIntegral<std::uint16_t>();
    s.noise.lengthEnabled = in.ConsumeBool();
    s.noise.lengthValue = in.ConsumeIntegral<std::uint8_t>();
    s.noise.timerPeriod = in.ConsumeIntegral<std::uint16_t>();
    s.noise.timerValue = in.ConsumeIntegral<std::uint16_t>();
    fillEnvelope(in, s.noise);
    s.dmc.enabled = in.ConsumeBool();
    s.dmc.currentAddress = in.ConsumeIntegral<std::uint16_t>();
    s.dmc.currentLength = in.ConsumeIntegral<std::uint16_t>();
    // Takes 0 to 255, although the check after each operation accepts 127 at most: a restored 200
    // has to be brought into range before then.
    s.dmc.value = in.ConsumeIntegral<std::uint8_t>();
    s.dmc.sampleAddress = in.ConsumeIntegral<std::uint16_t>();
    s.dmc.sampleLength = in.ConsumeIntegral<std::uint16_t>();
    s.dmc.shiftRegister = in.ConsumeIntegral<std::uint8_t>();
    s.dmc.bitCount = in.ConsumeIntegral<std::uint8_t>();
    s.dmc.tickPeriod = in.ConsumeIntegral<std::uint8_t>();
    s.dmc.tickValue = in.ConsumeIntegral<std::uint8_t>();
    s.dmc.loop = in.ConsumeBool();
    s.dmc.irq = in.ConsumeBool();
    // Has to come last, since it acts on the fields as they now stand; a value assigned later
    // would miss it.
    s.restored();
}

// Exact equality throughout, audio samples included: bulk running may not differ by even a
// rounding step. The attached sink is not part of the comparison.
bool sameApu(const APU& a, const APU& b) {
    return a.cycle == b.cycle && a.pulse1 == b.pulse1 && a.pulse2 == b.pulse2 && a.triangle == b.triangle &&
           a.noise == b.noise && a.dmc == b.dmc && a.framePeriod == b.framePeriod && a.frameValue == b.frameValue &&
           a.frameInterrupt == b.frameInterrupt && a.dmcInterrupt == b.dmcInterrupt &&
           a.sequenceStart == b.sequenceStart && a.sequencerEvent == b.sequencerEvent &&
           a.audioBufferIndex == b.audioBufferIndex && a.audioBuffer == b.audioBuffer;
}

// Full stepping cycle by cycle and in bulk from the same state: the same APU, the
// same stalls and the same DMC reads.
void compareBulkRun(APU& apu, std::uint64_t cycles) {
    // Copied before the first step, so both units start from one state.
    APU bulk = apu;
    std::uint64_t stalls = 0;
    std::uint64_t readSum = 0;
    for (std::uint64_t c = 0; c < cycles; ++c) {
        std::uint8_t byte = 0;
        if (apu.dmcNeedsByte()) {
            // The byte depends on address and cycle, so a fetch made at the wrong moment also
            // feeds different data into the channel.
            byte = static_cast<std::uint8_t>(apu.dmcFetchAddress() ^ apu.cycle);
            // Multiplying by 31 makes the sum depend on order: terms 1 then 2 give 33, while 2
            // then 1 give 63. Swapped, missing or shifted reads therefore show up.
            readSum = readSum * 31 + apu.dmcFetchAddress() + apu.cycle;
        }
        stalls += apu.stepCycle(byte).stallCycles;
    }
    std::uint64_t bulkReadSum = 0;
    // Uses the copy's own cycle count, so runFor must have brought that count up to the fetch
    // before it calls back; a count left at the start of the run would give another byte and
    // another sum.
    const auto read = [&](std::uint16_t address) {
        bulkReadSum = bulkReadSum * 31 + address + bulk.cycle;
        return static_cast<std::uint8_t>(address ^ bulk.cycle);
    };
    // The order of the operands matters. The bulk run comes first, and || evaluates from left to
    // right, so the read sum and the state are compared only once the run is over.
    if (bulk.runFor(cycles, true, read).stallCycles != stalls || bulkReadSum != readSum || !sameApu(apu, bulk))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The range is inclusive, so this picks one of five table entries, 0 to 4.
    const auto rate = kestrel::allSampleRates[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
    const bool filters = in.ConsumeBool();
    APU apu(rate, filters);
    // Without the restore, the input exercises a newly built unit that only register writes and
    // stepping can change.
    if (in.ConsumeBool()) restoreFields(in, apu);
    // This pointer keeps the sink alive for the whole input. The delegate can expire, so it does
    // not own the sink and needs an owner here.
    auto sink = std::make_shared<CountingSink>();
    if (in.ConsumeBool()) apu.audioEngineDelegate = sink;

    // Bounded work per input: at most 64 operations of at most 4096 cycles.
    for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                // Covers 0x4000 to 0x4017 without gaps, including 0x4014 and 0x4016, which on the
                // NES belong to sprite DMA and the controllers.
                apu.writeRegister(static_cast<std::uint16_t>(0x4000 + in.ConsumeIntegralInRange<int>(0, 0x17)),
                                  in.ConsumeIntegral<std::uint8_t>());
                break;
            case 1: {
                const int cycles = in.ConsumeIntegralInRange<int>(1, 4096);
                for (int c = 0; c < cycles; ++c) {
                    const std::uint8_t byte = apu.dmcNeedsByte() ? static_cast<std::uint8_t>(apu.dmcFetchAddress()) : 0;
                    const APU::CycleResult result = apu.stepCycle(byte);
                    // One cycle may report either no stall or a stall of exactly 4 cycles; 1, 2, 3
                    // or anything larger is a failure.
                    if (result.stallCycles != 0 && result.stallCycles != 4) __builtin_trap();
                }
                break;
            }
            case 2:
                // Frame-counter-only stepping is mixed with full stepping on the same unit, so
                // switching between the two modes at arbitrary points is covered as well.
                apu.advanceFrameCounter(in.ConsumeIntegralInRange<std::uint64_t>(1, 4096));
                break;
            case 5:
                // The unit that goes on to the next operation is the one stepped cycle by cycle;
                // the bulk copy is discarded after the comparison.
                compareBulkRun(apu, in.ConsumeIntegralInRange<std::uint64_t>(1, 4096));
                break;
            case 3:
                // Bit 5 is not driven; bits 6 and 7 are the interrupt flags.
                if (apu.readStatus() & 0x20) __builtin_trap();
                break;
            default:
                // Operation 4 lands here and toggles the sink, so sound output starts and stops in
                // the middle of a run.
                if (apu.audioEngineDelegate.expired()) {
                    apu.audioEngineDelegate = sink;
                } else {
                    apu.audioEngineDelegate.reset();
                }
                break;
        }
        // Holds after each operation, whichever it was. The size is cast to a signed type so that
        // a negative index is not turned into a huge unsigned one. An empty buffer fails too, as
        // no index is below 0 entries.
        if (apu.audioBufferIndex < 0 || apu.audioBufferIndex >= static_cast<std::int64_t>(apu.audioBuffer.size()))
            __builtin_trap();
        // The DMC output level is a 7-bit value, so 127 is the highest one allowed.
        if (apu.dmc.value > 127) __builtin_trap();
    }
    (void)apu.mixedSample();
    return 0;
}
