#include "audio/apu.h"

#include <algorithm>
#include <array>

namespace kestrel {

namespace {

// Indexed by the top five bits of a length register, so any byte shifted right by 3 fits the 32
// entries: 0x08 picks entry 1, a length of 254.
constexpr std::array<std::uint8_t, 32> lengthTable = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                                      12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};

constexpr std::array<std::uint16_t, 16> noisePeriodTable = {4,   8,   16,  32,  64,  96,   128,  160,
                                                            202, 254, 380, 508, 762, 1016, 2034, 4068};

// Counted in DMC timer clocks, which come every second CPU cycle.
constexpr std::array<std::uint8_t, 16> dmcPeriodTable = {214, 190, 170, 160, 143, 127, 113, 107,
                                                         95,  80,  71,  64,  53,  42,  36,  27};

// One row per duty mode, one column per step; a 1 lets the volume through. Row 2 is high for four
// steps of eight, and row 3 is row 1 inverted.
constexpr std::array<std::array<std::uint8_t, 8>, 4> dutyTable = {{
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
}};

// Falls from 15 to 0 and climbs back, so both ends are held for two steps as the position wraps
// from 31 to 0.
constexpr std::array<std::uint8_t, 32> triangleTable = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,  4,  3,  2,  1,  0,
                                                        0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

constexpr std::uint8_t maxDmcValue = 127;

// The frame sequencer's events, in CPU cycles from the moment a $4017 write takes
// effect (NTSC). The frame interrupt flag is set on the three cycles around the
// last step of the four-step sequence; the last event of each sequence starts the next.
enum SequencerAction : std::uint8_t { quarter = 1, half = 2, flag = 4, wrap = 8 };
struct SequencerEvent {
    std::uint32_t at;
    std::uint8_t actions;
    std::int8_t step;  // the frameValue it sets, or -1
};
constexpr std::array<SequencerEvent, 6> fourStepEvents = {{
    {7457, quarter, 0},
    {14913, quarter | half, 1},
    {22371, quarter, 2},
    {29828, flag, -1},
    {29829, quarter | half | flag, 3},
    {29830, flag | wrap, -1},
}};
constexpr std::array<SequencerEvent, 6> fiveStepEvents = {{
    {7457, quarter, 0},
    {14913, quarter | half, 1},
    {22371, quarter, 2},
    {29829, 0, 3},
    {37281, quarter | half, 4},
    {37282, wrap, -1},
}};

const std::array<SequencerEvent, 6>& sequencerEvents(std::uint8_t framePeriod) {
    return framePeriod == 5 ? fiveStepEvents : fourStepEvents;
}

bool bit(std::uint8_t value, int n) {
    return (value >> n) & 1;
}

// Envelope unit shared by the pulses and the noise channel.
template <typename Channel>
void clockEnvelope(Channel& ch) {
    // A start request takes effect on the next quarter frame, not at the register write. After it
    // the volume drops once every envelopePeriod + 1 clocks: with period 3 the divider goes 3, 2,
    // 1, 0, and the fourth clock lowers the volume from 15 to 14.
    if (ch.envelopeStart) {
        ch.envelopeVolume = 15;
        ch.envelopeValue = ch.envelopePeriod;
        ch.envelopeStart = false;
    } else if (ch.envelopeValue > 0) {
        --ch.envelopeValue;
    } else {
        if (ch.envelopeVolume > 0) {
            --ch.envelopeVolume;
        } else if (ch.envelopeLoop) {
            ch.envelopeVolume = 15;
        }
        ch.envelopeValue = ch.envelopePeriod;
    }
}

template <typename Channel>
void clockLength(Channel& ch) {
    if (ch.lengthEnabled && ch.lengthValue > 0) --ch.lengthValue;
}

// $4000/$4004 and $400C share this layout.
template <typename Channel>
void writeEnvelopeControl(Channel& ch, std::uint8_t value) {
    // Bit 5 does two jobs, holding the length counter and looping the envelope, and the low four
    // bits serve as envelope period or fixed volume depending on bit 4. Writing 0x3F gives a held
    // note at constant volume 15.
    ch.lengthEnabled = !bit(value, 5);
    ch.envelopeLoop = bit(value, 5);
    ch.envelopeEnabled = !bit(value, 4);
    ch.envelopePeriod = value & 0x0F;
    ch.constantVolume = value & 0x0F;
}

template <typename Channel>
std::uint8_t volume(const Channel& ch) {
    return ch.envelopeEnabled ? ch.envelopeVolume : ch.constantVolume;
}

void applySweep(APU::Pulse& p) {
    // A shift past the register's width leaves nothing (only a restored state can ask for it).
    const std::uint16_t delta = p.sweepShift < 16 ? static_cast<std::uint16_t>(p.timerPeriod >> p.sweepShift) : 0;
    if (p.sweepNegate) {
        p.timerPeriod = static_cast<std::uint16_t>(p.timerPeriod - delta);
        // With period 100 and shift 1 the delta is 50, so a downward sweep leaves 49 on pulse 1
        // and 50 on pulse 2. Equal settings therefore give the two pulses slightly different
        // pitches.
        if (p.channel == 1) p.timerPeriod = static_cast<std::uint16_t>(p.timerPeriod - 1);
    } else {
        p.timerPeriod = static_cast<std::uint16_t>(p.timerPeriod + delta);
    }
}

void clockSweep(APU::Pulse& p) {
    if (p.sweepReload) {
        // A sweep register write that lands when the divider has already run out must not swallow
        // the sweep due on this clock, so it is applied before the divider restarts.
        if (p.sweepEnabled && p.sweepValue == 0) applySweep(p);
        p.sweepValue = p.sweepPeriod;
        p.sweepReload = false;
    } else if (p.sweepValue > 0) {
        --p.sweepValue;
    } else {
        if (p.sweepEnabled) applySweep(p);
        p.sweepValue = p.sweepPeriod;
    }
}

void clockLinearCounter(APU::Triangle& t) {
    if (t.counterReload) {
        t.counterValue = t.counterPeriod;
    } else if (t.counterValue > 0) {
        --t.counterValue;
    }
    // While $4008 bit 7 is set, lengthEnabled is false and the reload request stays up, so the
    // counter is refilled on every quarter frame and the note holds. Once the bit is clear, the
    // next clock refills it a last time and the countdown begins.
    if (t.lengthEnabled) t.counterReload = false;
}

// Counting down through 0 makes each duty step last timerPeriod + 1 calls, and stepCycle calls
// this every second CPU cycle. Period 253 gives 254 × 2 × 8 = 4064 cycles per wave, about 440 Hz
// at 1789773 cycles a second.
void clockPulseTimer(APU::Pulse& p) {
    if (p.timerValue == 0) {
        p.timerValue = p.timerPeriod;
        p.dutyValue = (p.dutyValue + 1) % 8;
    } else {
        --p.timerValue;
    }
}

void clockTriangleTimer(APU::Triangle& t) {
    if (t.timerValue == 0) {
        t.timerValue = t.timerPeriod;
        // Both counters must be running for the wave to move. The timer itself goes on, and the
        // position is held so that the sequence later resumes where it stopped.
        if (t.lengthValue > 0 && t.counterValue > 0) t.dutyValue = (t.dutyValue + 1) % 32;
    } else {
        --t.timerValue;
    }
}

void clockNoiseTimer(APU::Noise& n) {
    if (n.timerValue == 0) {
        n.timerValue = n.timerPeriod;
        const int tap = n.mode ? 6 : 1;
        // The new bit is bit 0 XOR the tapped bit, and it enters at bit 14 of a 15-bit register.
        // From the starting value 1 the feedback is 1 and the register becomes 0x4000. A register
        // of 0 would feed back 0 forever, which is why it starts at 1.
        const int feedback = (n.shiftRegister ^ (n.shiftRegister >> tap)) & 1;
        n.shiftRegister = static_cast<std::uint16_t>((n.shiftRegister >> 1) | (feedback << 14));
    } else {
        --n.timerValue;
    }
}

constexpr std::uint64_t never = ~std::uint64_t{0};

// `clocks` clocks of a divider that counts `value` down and reloads `period` on
// the clock after 0, as the timers above; returns how many reloads there were.
std::uint64_t runDivider(std::uint16_t& value, std::uint16_t period, std::uint64_t clocks) {
    if (clocks <= value) {
        value = static_cast<std::uint16_t>(value - clocks);
        return 0;
    }
    const std::uint64_t afterReload = clocks - value - 1;
    const std::uint64_t length = std::uint64_t{period} + 1;
    if (afterReload < length) {
        value = static_cast<std::uint16_t>(period - afterReload);
        return 1;
    }
    value = static_cast<std::uint16_t>(period - afterReload % length);
    return 1 + afterReload / length;
}

// `shifts` shifts of the noise register, as many at once as the feedback allows:
// the first 15 - tap feedback bits come from bits the register already holds.
void shiftNoise(APU::Noise& n, std::uint64_t shifts) {
    const int tap = n.mode ? 6 : 1;
    if (shifts > 0 && (n.shiftRegister & 0x8000)) {
        // A bit 15 (a restored state's) is shifted in below the feedback once, as a single step does.
        const int feedback = (n.shiftRegister ^ (n.shiftRegister >> tap)) & 1;
        n.shiftRegister = static_cast<std::uint16_t>((n.shiftRegister >> 1) | (feedback << 14));
        --shifts;
    }
    const std::uint64_t most = 15 - static_cast<std::uint64_t>(tap);
    while (shifts > 0) {
        const auto m = static_cast<unsigned>(std::min(shifts, most));
        const unsigned value = n.shiftRegister;
        const unsigned feedback = (value ^ (value >> tap)) & ((1u << m) - 1);
        n.shiftRegister = static_cast<std::uint16_t>((value >> m) | (feedback << (15 - m)));
        shifts -= m;
    }
}

// The odd cycles (those the pulse, noise and DMC timers clock on) among the
// `cycles` cycles that start at `cycle`.
std::uint64_t oddCycles(std::uint64_t cycle, std::uint64_t cycles) {
    return (cycles + (cycle & 1)) / 2;
}

void writePulse(APU::Pulse& p, int reg, std::uint8_t value) {
    switch (reg) {
        case 0:
            p.dutyMode = value >> 6;
            writeEnvelopeControl(p, value);
            break;
        case 1:
            p.sweepEnabled = bit(value, 7);
            p.sweepPeriod = static_cast<std::uint8_t>(((value >> 4) & 7) + 1);
            p.sweepNegate = bit(value, 3);
            p.sweepShift = value & 7;
            p.sweepReload = true;
            break;
        case 2:
            p.timerPeriod = static_cast<std::uint16_t>((p.timerPeriod & 0xFF00) | value);
            break;
        default:
            if (p.enabled) p.lengthValue = lengthTable[value >> 3];
            p.timerPeriod = static_cast<std::uint16_t>((p.timerPeriod & 0x00FF) | ((value & 7) << 8));
            p.envelopeStart = true;
            p.dutyValue = 0;
            break;
    }
}

}  // namespace

APU::APU(SampleRate rate, bool withFilters)
    : audioBuffer(audioBufferLength(rate), 0.0f),
      sampleRate(rate),
      cycleSampleRate(cyclesPerSample(rate)),
      sampleCrossings_(cycleSampleRate) {
    pulse1.channel = 1;
    pulse2.channel = 2;
    scheduleSequencer();
    setOutput(rate, withFilters);
}

void APU::setOutput(SampleRate rate, bool withFilters) {
    sampleRate = rate;
    cycleSampleRate = cyclesPerSample(rate);
    sampleCrossings_ = PeriodCrossings(cycleSampleRate);
    audioBuffer.assign(audioBufferLength(rate), 0.0f);
    audioBufferIndex = 0;
    filterChain.filters.clear();
    if (withFilters) {
        const float hz = static_cast<float>(rawValue(rate));
        filterChain.filters.push_back(std::make_unique<FirstOrderFilter>(FirstOrderFilter::highPass(hz, 90.0f)));
        filterChain.filters.push_back(std::make_unique<FirstOrderFilter>(FirstOrderFilter::highPass(hz, 440.0f)));
        filterChain.filters.push_back(std::make_unique<FirstOrderFilter>(FirstOrderFilter::lowPass(hz, 14000.0f)));
    }
}

void APU::restored() {
    // A state from before the sequencer ran from power-on may have mode 0: it runs in four steps.
    framePeriod = framePeriod == 5 ? 5 : 4;
    placeSequencer();
    dmc.value = std::min(dmc.value, maxDmcValue);
    // A buffer made at another rate has the wrong length; this rate starts a fresh one.
    const std::size_t length = audioBufferLength(sampleRate);
    if (audioBuffer.size() != length) audioBuffer.assign(length, 0.0f);
    // An index the buffer cannot hold (a state from another rate) starts the buffer over
    // rather than writing outside it.
    if (audioBufferIndex < 0 || static_cast<std::uint64_t>(audioBufferIndex) >= audioBuffer.size()) audioBufferIndex = 0;
}

void APU::writeRegister(std::uint16_t address, std::uint8_t value) {
    switch (address) {
        case 0x4000:
        case 0x4001:
        case 0x4002:
        case 0x4003:
            writePulse(pulse1, address & 3, value);
            break;
        case 0x4004:
        case 0x4005:
        case 0x4006:
        case 0x4007:
            writePulse(pulse2, address & 3, value);
            break;
        case 0x4008:
            triangle.lengthEnabled = !bit(value, 7);
            triangle.counterPeriod = value & 0x7F;
            break;
        case 0x400A:
            triangle.timerPeriod = static_cast<std::uint16_t>((triangle.timerPeriod & 0xFF00) | value);
            break;
        case 0x400B:
            if (triangle.enabled) triangle.lengthValue = lengthTable[value >> 3];
            triangle.timerPeriod = static_cast<std::uint16_t>((triangle.timerPeriod & 0x00FF) | ((value & 7) << 8));
            triangle.timerValue = triangle.timerPeriod;
            triangle.counterReload = true;
            break;
        case 0x400C:
            writeEnvelopeControl(noise, value);
            break;
        case 0x400E:
            noise.mode = bit(value, 7);
            noise.timerPeriod = noisePeriodTable[value & 0x0F];
            break;
        case 0x400F:
            if (noise.enabled) noise.lengthValue = lengthTable[value >> 3];
            noise.envelopeStart = true;
            break;
        case 0x4010:
            dmc.irq = bit(value, 7);
            if (!dmc.irq) dmcInterrupt = false;
            dmc.loop = bit(value, 6);
            dmc.tickPeriod = dmcPeriodTable[value & 0x0F];
            break;
        case 0x4011:
            dmc.value = value & 0x7F;
            break;
        case 0x4012:
            dmc.sampleAddress = static_cast<std::uint16_t>(0xC000 | (value << 6));
            break;
        case 0x4013:
            dmc.sampleLength = static_cast<std::uint16_t>((value << 4) | 1);
            break;
        case 0x4015:
            pulse1.enabled = bit(value, 0);
            pulse2.enabled = bit(value, 1);
            triangle.enabled = bit(value, 2);
            noise.enabled = bit(value, 3);
            dmc.enabled = bit(value, 4);
            dmcInterrupt = false;
            if (!pulse1.enabled) pulse1.lengthValue = 0;
            if (!pulse2.enabled) pulse2.lengthValue = 0;
            if (!triangle.enabled) triangle.lengthValue = 0;
            if (!noise.enabled) noise.lengthValue = 0;
            if (!dmc.enabled) {
                dmc.currentLength = 0;
            } else if (dmc.currentLength == 0) {
                restartDmcSample();
            }
            break;
        case 0x4017:
            writeFrameCounter(value, cycle);
            break;
        default:
            break;  // $4009, $400D and anything the bus should not have passed
    }
}

void APU::writeFrameCounter(std::uint8_t value, std::uint64_t writeCycle) {
    frameIRQ = !bit(value, 6);
    if (!frameIRQ) frameInterrupt = false;
    // Odd cycles are the APU's own (its timers clock on them): a write there takes
    // effect 3 cycles on, one between them 4.
    frameRestartPending = true;
    frameRestartAt = writeCycle + ((writeCycle & 1) ? 3 : 4);
    frameRestartMode = bit(value, 7) ? 5 : 4;
    scheduleSequencer();
}

std::uint8_t APU::readStatus() {
    std::uint8_t status = 0;
    if (pulse1.lengthValue > 0) status |= 0x01;
    if (pulse2.lengthValue > 0) status |= 0x02;
    if (triangle.lengthValue > 0) status |= 0x04;
    if (noise.lengthValue > 0) status |= 0x08;
    if (dmc.currentLength > 0) status |= 0x10;
    if (frameInterrupt) status |= 0x40;
    if (dmcInterrupt) status |= 0x80;
    frameInterrupt = false;
    return status;
}

void APU::quarterFrameClock() {
    clockEnvelope(pulse1);
    clockEnvelope(pulse2);
    clockLinearCounter(triangle);
    clockEnvelope(noise);
}

void APU::halfFrameClock() {
    clockSweep(pulse1);
    clockSweep(pulse2);
    clockLength(pulse1);
    clockLength(pulse2);
    clockLength(triangle);
    clockLength(noise);
}

// Each sequence starts on a multiple of its length (see restartSequence), so the
// position in it follows from `cycle`.
void APU::placeSequencer() {
    const auto& events = sequencerEvents(framePeriod);
    const std::uint32_t length = events.back().at;
    const auto position = static_cast<std::uint32_t>(cycle % length);
    sequenceStart = cycle - position;
    sequencerEvent = 0;
    while (events[static_cast<std::size_t>(sequencerEvent)].at <= position) ++sequencerEvent;
    frameRestartPending = false;
    scheduleSequencer();
}

void APU::scheduleSequencer() {
    const auto& events = sequencerEvents(framePeriod);
    nextSequencerEvent_ = sequenceStart + events[static_cast<std::size_t>(sequencerEvent)].at;
    if (frameRestartPending && static_cast<std::int64_t>(frameRestartAt - nextSequencerEvent_) < 0) {
        nextSequencerEvent_ = frameRestartAt;
    }
}

void APU::restartSequence() {
    frameRestartPending = false;
    framePeriod = frameRestartMode;
    frameValue = static_cast<std::uint8_t>(framePeriod - 1);
    // The counter moves on to the next multiple of the sequence's length, so that a
    // saved `cycle` alone places the sequencer. Restarts fall on even cycles and
    // both lengths are even, so the APU's cycle parity is kept; the sample clock
    // does not see the jump.
    const std::uint32_t length = sequencerEvents(framePeriod).back().at;
    const std::uint64_t jump = (length - frameRestartAt % length) % length;
    cycle += jump;
    sampleCycleOffset_ += jump;
    sequenceStart = frameRestartAt + jump;
    sequencerEvent = 0;
    // The five-step mode clocks everything at once.
    if (framePeriod == 5) {
        quarterFrameClock();
        halfFrameClock();
    }
}

bool APU::runSequencerEvent() {
    const auto& events = sequencerEvents(framePeriod);
    const SequencerEvent& event = events[static_cast<std::size_t>(sequencerEvent)];
    if (event.actions & quarter) quarterFrameClock();
    if (event.actions & half) halfFrameClock();
    if (event.step >= 0) frameValue = static_cast<std::uint8_t>(event.step);
    const bool flagged = (event.actions & flag) && frameIRQ;
    if (flagged) frameInterrupt = true;
    if (event.actions & wrap) {
        sequenceStart += event.at;
        sequencerEvent = 0;
    } else {
        ++sequencerEvent;
    }
    return flagged;
}

bool APU::stepFrameCounter() {
    const auto& events = sequencerEvents(framePeriod);
    bool flagged = false;
    bool stepped = false;
    while (!stepped) {
        stepped = events[static_cast<std::size_t>(sequencerEvent)].step >= 0;
        flagged |= runSequencerEvent();
    }
    scheduleSequencer();
    return flagged;
}

// Every event due by `cycle`, in time order, a pending restart among them.
bool APU::runSequencer() {
    bool flagged = false;
    // A cycle set from outside far past the sequence: take up the position it gives.
    if (cycle - sequenceStart > 16 * sequencerEvents(framePeriod).back().at && !frameRestartPending) {
        placeSequencer();
        return false;
    }
    while (sequencerEventDue()) {
        if (frameRestartPending && nextSequencerEvent_ == frameRestartAt) {
            restartSequence();
        } else {
            flagged |= runSequencerEvent();
        }
        scheduleSequencer();
    }
    return flagged;
}

void APU::restartDmcSample() {
    dmc.currentAddress = dmc.sampleAddress;
    dmc.currentLength = dmc.sampleLength;
}

bool APU::clockDmcTimer(std::uint8_t byte) {
    bool fetched = false;
    if (dmc.currentLength > 0 && dmc.bitCount == 0) {
        dmc.shiftRegister = byte;
        dmc.bitCount = 8;
        // The reader stays in $8000-$FFFF: past $FFFF it continues at $8000.
        dmc.currentAddress = dmc.currentAddress == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(dmc.currentAddress + 1);
        --dmc.currentLength;
        if (dmc.currentLength == 0) {
            if (dmc.loop) {
                restartDmcSample();
            } else if (dmc.irq) {
                dmcInterrupt = true;
            }
        }
        fetched = true;
    }
    bool clockOutput = false;
    if (dmc.tickValue == 0) {
        // A period of n timer clocks counts n - 1 down to 0: the rate table's cycles exactly.
        dmc.tickValue = dmc.tickPeriod > 0 ? static_cast<std::uint8_t>(dmc.tickPeriod - 1) : 0;
        clockOutput = true;
    } else {
        --dmc.tickValue;
    }
    if (clockOutput && dmc.bitCount > 0) {
        if (dmc.shiftRegister & 1) {
            if (dmc.value <= 125) dmc.value = static_cast<std::uint8_t>(dmc.value + 2);
        } else {
            if (dmc.value >= 2) dmc.value = static_cast<std::uint8_t>(dmc.value - 2);
        }
        dmc.shiftRegister >>= 1;
        --dmc.bitCount;
    }
    return fetched;
}

APU::CycleResult APU::stepCycle(std::uint8_t dmcByte) {
    CycleResult result;
    const std::uint64_t old = cycle;
    ++cycle;
    if (old & 1) {
        clockPulseTimer(pulse1);
        clockPulseTimer(pulse2);
        clockNoiseTimer(noise);
        if (dmc.enabled && clockDmcTimer(dmcByte)) result.stallCycles = 4;
    }
    clockTriangleTimer(triangle);
    // Taken before the sequencer runs: a restart there moves `cycle` and the offset on together.
    const std::uint64_t sampleCycle = old - sampleCycleOffset_;
    if (sequencerEventDue()) result.irqRequested = runSequencer();
    // Without a sink a sample instant does nothing, so it need not even be looked for.
    if (!audioEngineDelegate.expired() && sampleCrossings_.count(sampleCycle, sampleCycle + 1) > 0) produceSample();
    return result;
}

APU::CycleResult APU::stepDmcCycle(std::uint8_t dmcByte) {
    CycleResult result;
    const std::uint64_t old = cycle;
    ++cycle;
    if ((old & 1) && dmc.enabled && clockDmcTimer(dmcByte)) result.stallCycles = 4;
    if (sequencerEventDue()) result.irqRequested = runSequencer();
    return result;
}

void APU::runChannelTimers(std::uint64_t cycles) {
    const std::uint64_t clocks = oddCycles(cycle, cycles);
    for (Pulse* p : {&pulse1, &pulse2}) {
        const std::uint64_t reloads = runDivider(p->timerValue, p->timerPeriod, clocks);
        if (reloads > 0) p->dutyValue = static_cast<std::uint8_t>((p->dutyValue + reloads % 8) % 8);
    }
    const std::uint64_t triangleSteps = runDivider(triangle.timerValue, triangle.timerPeriod, cycles);
    if (triangleSteps > 0 && triangle.lengthValue > 0 && triangle.counterValue > 0)
        triangle.dutyValue = static_cast<std::uint8_t>((triangle.dutyValue + triangleSteps % 32) % 32);
    shiftNoise(noise, runDivider(noise.timerValue, noise.timerPeriod, clocks));
}

// The DMC's rate divider and output unit over cycles in which no byte is fetched.
void APU::runDmcTimer(std::uint64_t cycles) {
    std::uint64_t clocks = oddCycles(cycle, cycles);
    while (clocks > dmc.tickValue) {
        clocks -= std::uint64_t{dmc.tickValue} + 1;
        dmc.tickValue = 0;
        clockDmcTimer(0);  // clocks the output unit: no byte is wanted here
        // With no bits left the output unit does nothing until the next byte: whole periods pass alike.
        if (dmc.bitCount == 0) clocks %= std::uint64_t{dmc.tickValue} + 1;
    }
    dmc.tickValue = static_cast<std::uint8_t>(dmc.tickValue - clocks);
}

// Cycles from here to the end of the cycle that plays the DMC's last bit (never
// without bits); 0 when it has none and wants a byte now.
std::uint64_t APU::cyclesToDmcLastBit() const {
    if (!dmc.enabled) return never;
    if (dmc.bitCount == 0) return dmc.currentLength > 0 ? 0 : never;
    // The output unit clocks when the divider is at 0: the last bit goes on the
    // (tickValue + (bitCount - 1) * period)-th timer clock, counted from 0.
    const std::uint64_t period = dmc.tickPeriod > 0 ? dmc.tickPeriod : 1;
    const std::uint64_t lastBitClock = dmc.tickValue + (std::uint64_t{dmc.bitCount} - 1) * period;
    return (cycle & 1 ? 0 : 1) + 2 * lastBitClock + 1;
}

std::uint64_t APU::cyclesToNextEvent() const {
    const std::uint64_t sequencer = cyclesToSequencerEvent();
    const std::uint64_t lastBit = cyclesToDmcLastBit();
    // With bytes left, the cycle after the last bit reads the next one; without, the
    // DMC falls idle there, and the runs without sound after it leave its divider standing.
    std::uint64_t dmcEvent = lastBit;
    if (lastBit != never && dmc.currentLength > 0) dmcEvent = lastBit + 1;
    return std::min(sequencer, dmcEvent);
}

// Runs at most `cycles` cycles, stopping early where the DMC wants a byte; returns
// the cycles run. Each stretch ends on the next instant that stepCycle would treat
// apart: a sequencer event, a sample, or the DMC's last bit. The order inside a
// cycle is stepCycle's: timers, then the sequencer, then the sample.
std::uint64_t APU::runUntilDmcWantsByte(std::uint64_t cycles, bool withSound, bool dmcClocked, bool& irqRequested) {
    const bool samples = withSound && !audioEngineDelegate.expired();
    std::uint64_t run = 0;
    while (run < cycles) {
        std::uint64_t stretch = cycles - run;
        if (dmc.currentLength > 0) {
            const std::uint64_t lastBit = cyclesToDmcLastBit();
            if (lastBit == 0) break;  // a byte is wanted now
            stretch = std::min(stretch, lastBit);
        }
        stretch = std::min(stretch, cyclesToSequencerEvent());
        std::uint64_t toSample = never;
        bool sampleDue = true;
        if (samples) {
            const std::uint64_t sampleCycle = cycle - sampleCycleOffset_;
            const std::uint64_t limit = sampleCrossings_.end(sampleCycle);
            if (sampleCycle == never) {
                toSample = 1;  // the counter wraps to 0, which is no sample instant
                sampleDue = false;
            } else if (limit == never) {
                // No change of the quotient before the counter's last value; is that one a change?
                toSample = never - sampleCycle;
                sampleDue = sampleCrossings_.index(never) > sampleCrossings_.index(never - 1);
            } else {
                toSample = limit - sampleCycle;
            }
            stretch = std::min(stretch, toSample);
        }
        if (withSound) runChannelTimers(stretch);
        if (dmc.enabled && dmcClocked) runDmcTimer(stretch);
        cycle += stretch;
        run += stretch;
        if (sequencerEventDue()) irqRequested |= runSequencer();
        if (stretch == toSample && sampleDue) produceSample();
    }
    return run;
}

ChannelLevels APU::outputLevels() const {
    ChannelLevels levels;
    // Positions are masked only to keep a damaged save state inside the tables;
    // the channels themselves never leave these ranges.
    const auto pulseLevel = [](const Pulse& p) -> std::uint8_t {
        if (!p.enabled || p.lengthValue == 0) return 0;
        if (dutyTable[p.dutyMode & 3][p.dutyValue & 7] == 0) return 0;
        // Sweeps store whatever period they compute; periods outside 8 to 0x7FF are silenced here
        // instead.
        if (p.timerPeriod < 8 || p.timerPeriod > 0x7FF) return 0;
        return volume(p);
    };
    levels.pulse1 = pulseLevel(pulse1);
    levels.pulse2 = pulseLevel(pulse2);
    if (triangle.enabled && triangle.lengthValue > 0 && triangle.counterValue > 0) {
        levels.triangle = triangleTable[triangle.dutyValue & 31];
    }
    // Noise sounds while bit 0 of the register is clear. The smallest table period is 4, so the
    // period test only holds back a channel whose $400E was never written, or a restored state.
    if (noise.enabled && noise.lengthValue > 0 && (noise.shiftRegister & 1) == 0 && noise.timerPeriod >= 3) {
        levels.noise = volume(noise);
    }
    // Passed on even with the channel disabled, because $4011 can set this level directly without
    // any sample playing.
    levels.dmc = dmc.value;
    return levels;
}

void APU::produceSample() {
    if (audioEngineDelegate.expired()) return;
    float sample = mixedSample();
    // Each filter feeds the next, so they run in the order the constructor added them.
    for (const auto& filter : filterChain.filters) sample = filter->process(sample);
    const auto length = static_cast<std::int64_t>(audioBuffer.size());
    // Only a hand-set index can be out of range here; never write outside the buffer.
    if (audioBufferIndex < 0 || audioBufferIndex >= length) audioBufferIndex = 0;
    audioBuffer[static_cast<std::size_t>(audioBufferIndex)] = sample;
    ++audioBufferIndex;
    if (audioBufferIndex >= length) {
        // The index returns to 0 before the sink is called, and the next sample overwrites the
        // buffer from its start. Locking the weak pointer keeps the sink alive during the call.
        audioBufferIndex = 0;
        if (const auto sink = audioEngineDelegate.lock()) sink->receiveAudioBuffer(audioBuffer, sampleRate);
    }
}

}  // namespace kestrel
