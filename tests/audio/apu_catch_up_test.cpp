// The APU run in bulk (runFor, caught up only at its next event or when a
// register is touched) against the APU stepped after every instruction, cycle by
// cycle, as the CPU used to: random register writes on random cycles, every
// channel, a DMC playing a sample from memory, both sequencer modes. Both must
// give the same samples, fields, interrupt line, stalls and DMC bus reads.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/apu.h"

namespace kestrel {
namespace {

class RecordingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate) override {
        received.insert(received.end(), samples.begin(), samples.end());
    }
    std::vector<float> received;
};

struct BusRead {
    std::uint16_t address;
    std::uint64_t apuCycle;  // where the APU stood when the byte was read
    int step;                // after which instruction the CPU read it
    bool operator==(const BusRead&) const = default;
};

// The APU with what the CPU keeps of it: the stall it owes and the bus it reads.
struct Machine {
    Machine(SampleRate rate, bool filters, bool withSink, bool sound, std::uint64_t startCycle,
            const std::array<std::uint8_t, 0x10000>& memory)
        : apu(rate, filters), sound(sound), memory(memory) {
        if (withSink) apu.audioEngineDelegate = sink;
        if (startCycle != 0) apu.cycle = startCycle;
    }

    std::uint8_t busRead(std::uint16_t address) {
        reads.push_back({address, apu.cycle, step});
        return memory[address];
    }

    APU apu;
    bool sound;
    const std::array<std::uint8_t, 0x10000>& memory;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::uint64_t stall = 0;
    std::vector<BusRead> reads;
    int step = 0;
};

// After each instruction: every cycle stepped, or without sound the frame
// sequencer alone unless the DMC is active when the instruction ends.
struct PerCycle : Machine {
    using Machine::Machine;
    void catchUp() {}
    void advance(std::uint64_t cycles) {
        if (!sound && !apu.dmcActive()) {
            apu.advanceFrameCounter(cycles);
            return;
        }
        for (std::uint64_t c = 0; c < cycles; ++c) {
            const std::uint8_t byte = apu.dmcNeedsByte() ? busRead(apu.dmcFetchAddress()) : 0;
            stall += sound ? apu.stepCycle(byte).stallCycles : apu.stepDmcCycle(byte).stallCycles;
        }
    }
    void touched() {}
};

// Owes the APU its cycles until they reach its next event.
struct Bulk : Machine {
    using Machine::Machine;
    void catchUp() {
        const std::uint64_t cycles = std::exchange(owed, 0);
        if (cycles > 0)
            stall += apu.runFor(cycles, sound, [this](std::uint16_t address) { return busRead(address); }).stallCycles;
        room = apu.cyclesToNextEvent();
    }
    void advance(std::uint64_t cycles) {
        owed += cycles;
        if (owed >= room) catchUp();
    }
    void touched() { room = apu.cyclesToNextEvent(); }
    std::uint64_t owed = 0;
    std::uint64_t room = 0;
};

void expectSameApu(Machine& bulk, Machine& plain, const char* where) {
    const APU& a = bulk.apu;
    const APU& b = plain.apu;
    SCOPED_TRACE(where);
    ASSERT_EQ(a.cycle, b.cycle);
    ASSERT_EQ(a.pulse1, b.pulse1);
    ASSERT_EQ(a.pulse2, b.pulse2);
    ASSERT_EQ(a.triangle, b.triangle);
    ASSERT_EQ(a.noise, b.noise);
    ASSERT_EQ(a.dmc, b.dmc);
    ASSERT_EQ(a.framePeriod, b.framePeriod);
    ASSERT_EQ(a.frameValue, b.frameValue);
    ASSERT_EQ(a.frameIRQ, b.frameIRQ);
    ASSERT_EQ(a.frameInterrupt, b.frameInterrupt);
    ASSERT_EQ(a.dmcInterrupt, b.dmcInterrupt);
    ASSERT_EQ(a.sequenceStart, b.sequenceStart);
    ASSERT_EQ(a.sequencerEvent, b.sequencerEvent);
    ASSERT_EQ(a.frameRestartPending, b.frameRestartPending);
    ASSERT_EQ(a.audioBufferIndex, b.audioBufferIndex);
    // Exactly the same floats, filters included.
    ASSERT_EQ(a.audioBuffer, b.audioBuffer);
    ASSERT_EQ(bulk.sink->received, plain.sink->received);
    ASSERT_EQ(bulk.stall, plain.stall);
    ASSERT_EQ(bulk.reads, plain.reads);
}

struct Case {
    const char* name;
    bool sound;
    SampleRate rate;
    bool filters;
    bool sink;
    std::uint64_t startCycle = 0;  // 0 keeps the power-on counter
};

// What a program might write: mostly audible settings, short DMC samples that
// loop or end (with or without their interrupt), either sequencer mode.
std::pair<std::uint16_t, std::uint8_t> randomWrite(std::mt19937& random) {
    static constexpr std::array<std::uint16_t, 19> registers = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006,
                                                                0x4007, 0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F,
                                                                0x4010, 0x4011, 0x4012, 0x4013, 0x4015};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(registers.size()));  // the last is $4017
    std::uniform_int_distribution<int> byte(0, 255);
    const int n = pick(random);
    if (n == static_cast<int>(registers.size())) return {0x4017, static_cast<std::uint8_t>(byte(random) & 0xC0)};
    const std::uint16_t address = registers[static_cast<std::size_t>(n)];
    auto value = static_cast<std::uint8_t>(byte(random));
    if (address == 0x4013) value &= 0x03;  // samples of 1 to 49 bytes
    if (address == 0x4015 && byte(random) < 200) value |= 0x1F;
    if (address == 0x4003 || address == 0x4007 || address == 0x400B) value &= 0x0F;  // low periods: many wraps
    return {address, value};
}

// What a run went through, so that a run that happens to miss a feature is seen.
struct Coverage {
    int stepsWithIrq = 0;
    std::size_t busReads = 0;
    std::size_t samples = 0;
};

void runProgram(const Case& c, std::uint32_t seed, Coverage& coverage) {
    std::mt19937 random(seed);
    auto memory = std::make_unique<std::array<std::uint8_t, 0x10000>>();
    for (auto& byte : *memory) byte = static_cast<std::uint8_t>(random());

    PerCycle plain(c.rate, c.filters, c.sink, c.sound, c.startCycle, *memory);
    Bulk bulk(c.rate, c.filters, c.sink, c.sound, c.startCycle, *memory);
    bulk.catchUp();
    // Everything sounding from the start, a looping sample.
    for (const auto& [address, value] : std::initializer_list<std::pair<std::uint16_t, std::uint8_t>>{{0x4015, 0x1F},
                                                                                                      {0x4000, 0xBF},
                                                                                                      {0x4002, 0x40},
                                                                                                      {0x4003, 0x01},
                                                                                                      {0x4004, 0x7F},
                                                                                                      {0x4006, 0x20},
                                                                                                      {0x4007, 0x01},
                                                                                                      {0x4008, 0xFF},
                                                                                                      {0x400A, 0x30},
                                                                                                      {0x400B, 0x00},
                                                                                                      {0x400C, 0x3F},
                                                                                                      {0x400E, 0x03},
                                                                                                      {0x400F, 0x08},
                                                                                                      {0x4010, 0x4F},
                                                                                                      {0x4012, 0x10},
                                                                                                      {0x4013, 0x01},
                                                                                                      {0x4015, 0x1F}}) {
        plain.apu.writeRegister(address, value);
        bulk.apu.writeRegister(address, value);
    }
    bulk.touched();

    std::uniform_int_distribution<int> instructionCycles(2, 7);
    std::uniform_int_distribution<int> percent(0, 99);
    int quietStretch = 0;
    for (int step = 0; step < 60000; ++step) {
        plain.step = bulk.step = step;
        // The CPU polls the interrupt line before each instruction.
        ASSERT_EQ(bulk.apu.irqLine(), plain.apu.irqLine()) << "step " << step;
        coverage.stepsWithIrq += plain.apu.irqLine() ? 1 : 0;
        // A stall cycle, or an instruction of 2 to 7 cycles that may touch a register
        // on its last cycle (the APU standing at the instruction's start).
        std::uint64_t cycles = 1;
        if (plain.stall > 0) {
            --plain.stall;
            --bulk.stall;
        } else {
            cycles = static_cast<std::uint64_t>(instructionCycles(random));
            if (quietStretch > 0) {
                --quietStretch;
            } else if (percent(random) < 3) {
                bulk.catchUp();
                expectSameApu(bulk, plain, "before a register access");
                if (testing::Test::HasFatalFailure()) return;
                const int kind = percent(random);
                for (Machine* m : {static_cast<Machine*>(&plain), static_cast<Machine*>(&bulk)}) {
                    if (kind < 10) {
                        m->apu.readStatus();
                    } else if (kind < 12) {
                        // $4017 on the instruction's last cycle, whichever its parity.
                        m->apu.writeFrameCounter(static_cast<std::uint8_t>(kind & 1 ? 0x80 : 0x00),
                                                 m->apu.cycle + cycles - 1);
                    }
                }
                if (kind >= 12) {
                    const auto [address, value] = randomWrite(random);
                    for (Machine* m : {static_cast<Machine*>(&plain), static_cast<Machine*>(&bulk)}) {
                        if (address == 0x4017) {
                            m->apu.writeFrameCounter(value, m->apu.cycle + cycles - 1);
                        } else {
                            m->apu.writeRegister(address, value);
                        }
                    }
                }
                bulk.touched();
                // Now and then a long stretch without registers, as in an idle loop.
                if (percent(random) < 20) quietStretch = 2000 + percent(random) * 100;
            }
        }
        plain.advance(cycles);
        bulk.advance(cycles);
        // The CPU sees stalls after the instruction whose cycles caused them.
        ASSERT_EQ(bulk.stall, plain.stall) << "step " << step;
    }
    bulk.catchUp();
    expectSameApu(bulk, plain, "at the end");
    coverage.busReads += plain.reads.size();
    coverage.samples += plain.sink->received.size();
}

class BulkCatchUp : public ::testing::TestWithParam<Case> {};

TEST_P(BulkCatchUp, GivesWhatPerCycleSteppingGives) {
    Coverage coverage;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        runProgram(GetParam(), seed, coverage);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(coverage.stepsWithIrq, 0) << "an interrupt flag was raised";
    EXPECT_GT(coverage.busReads, 6u * 20) << "the DMC read its samples";
    if (GetParam().sink) EXPECT_GT(coverage.samples, 0u) << "runs this long fill buffers";
}

INSTANTIATE_TEST_SUITE_P(Modes, BulkCatchUp,
                         ::testing::Values(Case{"sound_44100_filtered", true, SampleRate::_44100Hz, true, true},
                                           Case{"sound_12000_plain", true, SampleRate::_12000Hz, false, true},
                                           Case{"sound_without_sink", true, SampleRate::_44100Hz, true, false},
                                           Case{"sound_wrapping_cycle", true, SampleRate::_32000Hz, true, true,
                                                std::numeric_limits<std::uint64_t>::max() - 150000},
                                           Case{"frame_counter_only", false, SampleRate::_12000Hz, false, false},
                                           Case{"frame_counter_only_wrapping_cycle", false, SampleRate::_12000Hz, false,
                                                false, std::numeric_limits<std::uint64_t>::max() - 150000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
