/*
 * Checks the DMC channel: when it asks for sample bytes, which addresses it reads, how long it
 * stalls the CPU and how the bits move its output level. FakeBus stands in for the CPU, offering a
 * byte before each step and logging what the APU did with it. Tests write rate, address and length
 * first and $4015 last, since that write starts the sample from those registers.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "audio/apu.h"

namespace kestrel {
namespace {

// Drives the APU the way the CPU does: before each cycle for which the DMC needs
// a byte, an ordinary bus read at the DMC's address, whose result goes to stepCycle.
struct FakeBus {
    std::array<std::uint8_t, 0x10000> memory{};
    std::vector<std::uint16_t> reads;
    std::vector<std::uint64_t> stallCycles;  // APU cycle values (before the step) that stalled
    std::vector<std::uint16_t> fetchedAddresses;
    std::uint64_t stall = 0;
    bool irq = false;

    void run(APU& apu, int cycles) {
        for (int i = 0; i < cycles; ++i) {
            std::uint8_t byte = 0;
            // Taken before the step, as is the cycle below, because a fetch moves the address on
            // and the step advances the cycle.
            const std::uint16_t address = apu.dmcFetchAddress();
            if (apu.dmcNeedsByte()) {
                byte = memory[address];
                reads.push_back(address);
            }
            const std::uint64_t before = apu.cycle;
            const APU::CycleResult result = apu.stepCycle(byte);
            // A stall marks a byte that was really taken; reads also holds the ones thrown away.
            // The stall is just added up, with no extra APU cycles run for it.
            if (result.stallCycles > 0) {
                stallCycles.push_back(before);
                fetchedAddresses.push_back(address);
            }
            stall += result.stallCycles;
            irq |= result.irqRequested;
        }
    }
};

APU freshApu() {
    return APU(SampleRate::_12000Hz, false);
}

TEST(DmcReader, NeedsAByteOnlyWhenEnabledWithBytesLeftAndAnEmptyShiftRegister) {
    APU apu = freshApu();
    EXPECT_FALSE(apu.dmcNeedsByte());
    apu.writeRegister(0x4012, 0x04);
    apu.writeRegister(0x4013, 0x00);
    apu.writeRegister(0x4015, 0x10);
    EXPECT_TRUE(apu.dmcNeedsByte());
    EXPECT_EQ(apu.dmcFetchAddress(), 0xC100);
    // From here each of the three conditions is broken on its own, with the others put back first.
    apu.dmc.bitCount = 3;
    EXPECT_FALSE(apu.dmcNeedsByte());
    apu.dmc.bitCount = 0;
    apu.dmc.enabled = false;
    EXPECT_FALSE(apu.dmcNeedsByte());
    apu.dmc.enabled = true;
    apu.dmc.currentLength = 0;
    EXPECT_FALSE(apu.dmcNeedsByte());
}

TEST(DmcReader, FetchesOnOddCyclesStallsFourAndReadsAgainAfterADiscardedEvenRead) {
    FakeBus bus;
    APU apu = freshApu();
    apu.writeRegister(0x4010, 0x0F);  // 27 timer clocks per output clock
    apu.writeRegister(0x4012, 0x00);  // $C000
    apu.writeRegister(0x4013, 0x01);  // 17 bytes
    apu.writeRegister(0x4015, 0x10);
    // Later fetches lie 8 * 27 * 2 = 432 cycles apart: 381, 813, 1245. The first gap is 380 = 7 *
    // 54 + 2, because the fresh timer starts at 0 and the first bit does not wait a full 54
    // cycles.
    bus.run(apu, 1300);
    // First byte at once; then 8 output clocks of 27 timer clocks (54 CPU cycles, the
    // rate table's figure) per byte.
    EXPECT_EQ(bus.stallCycles, (std::vector<std::uint64_t>{1, 381, 813, 1245}));
    EXPECT_EQ(bus.stall, 16u);
    // The even cycle before each fetch reads too, and throws the byte away.
    EXPECT_EQ(bus.reads, (std::vector<std::uint16_t>{0xC000, 0xC000, 0xC001, 0xC001, 0xC002, 0xC002, 0xC003, 0xC003}));
    EXPECT_EQ(apu.dmc.currentLength, 13);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC004);
}

TEST(DmcReader, NothingIsFetchedOrClockedWhileDisabled) {
    FakeBus bus;
    APU apu = freshApu();
    apu.dmc.currentLength = 5;  // bytes left but the channel is off
    apu.dmc.tickValue = 9;
    bus.run(apu, 1000);
    EXPECT_TRUE(bus.reads.empty());
    EXPECT_EQ(bus.stall, 0u);
    EXPECT_EQ(apu.dmc.tickValue, 9);
}

TEST(DmcReader, SampleAtFFC0WrapsToThe8000Page) {
    FakeBus bus;
    APU apu = freshApu();
    apu.writeRegister(0x4010, 0x0F);
    apu.writeRegister(0x4012, 0xFF);  // $FFC0
    apu.writeRegister(0x4013, 0x04);  // 65 bytes
    apu.writeRegister(0x4015, 0x10);
    ASSERT_EQ(apu.dmc.currentLength, 65);
    // A byte lasts 432 cycles, so 448 for each leaves room for all 65. The first 64 end at $FFFF
    // and the last one shows the wrap.
    bus.run(apu, 65 * 448 + 100);
    ASSERT_EQ(bus.fetchedAddresses.size(), 65u);
    EXPECT_EQ(bus.fetchedAddresses[0], 0xFFC0);
    EXPECT_EQ(bus.fetchedAddresses[63], 0xFFFF);
    EXPECT_EQ(bus.fetchedAddresses[64], 0x8000);
    EXPECT_EQ(apu.dmc.currentAddress, 0x8001);
    EXPECT_EQ(apu.dmc.currentLength, 0);
    EXPECT_EQ(apu.readStatus() & 0x10, 0);
}

TEST(DmcReader, EndOfSampleStopsQuietlyOrLoops) {
    for (const bool loop : {false, true}) {
        FakeBus bus;
        APU apu = freshApu();
        apu.writeRegister(0x4010, static_cast<std::uint8_t>(0x80 | (loop ? 0x40 : 0) | 0x0F));  // irq bit set
        apu.writeRegister(0x4012, 0x02);                                                        // $C080
        apu.writeRegister(0x4013, 0x00);                                                        // 1 byte
        apu.writeRegister(0x4015, 0x10);
        // Long enough for 12 looped fetches, yet short of cycle 29828, where the frame sequencer
        // first raises its own interrupt flag.
        bus.run(apu, 5000);
        EXPECT_FALSE(bus.irq) << "the DMC never requests an interrupt";
        if (loop) {
            EXPECT_GT(bus.fetchedAddresses.size(), 10u);
            for (std::uint16_t address : bus.fetchedAddresses) EXPECT_EQ(address, 0xC080);
            EXPECT_EQ(apu.readStatus() & 0x10, 0x10);
        } else {
            EXPECT_EQ(bus.fetchedAddresses.size(), 1u);
            EXPECT_EQ(apu.readStatus() & 0x10, 0);
        }
    }
}

TEST(DmcOutput, PlaysBitsLowFirstInStepsOfTwoWithinTheRange) {
    struct Case {
        std::uint8_t start;
        std::uint8_t byte;
        std::uint8_t after8Bits;
    };
    // A step that would leave 0 to 127 is skipped, not clamped: 120 goes to 122, 124, 126 and
    // stays there, and 3 drops to 1 and stays.
    const Case cases[] = {
        {64, 0xFF, 80},   {64, 0x00, 48},   {64, 0x0F, 64},
        {120, 0xFF, 126}, {127, 0xFF, 127}, {125, 0x01, 113},  // +2 to 127, then seven -2 steps
        {3, 0x00, 1},     {1, 0x00, 1},     {0, 0x00, 0},
    };
    for (const Case& c : cases) {
        FakeBus bus;
        bus.memory[0xC000] = c.byte;
        APU apu = freshApu();
        apu.writeRegister(0x4010, 0x0F);
        apu.writeRegister(0x4011, c.start);
        apu.writeRegister(0x4012, 0x00);
        apu.writeRegister(0x4013, 0x00);  // one byte at $C000
        apu.writeRegister(0x4015, 0x10);
        // One byte without looping is played out within 500 cycles, after which the level no
        // longer changes.
        bus.run(apu, 500);
        EXPECT_EQ(apu.dmc.bitCount, 0);
        EXPECT_EQ(apu.dmc.value, c.after8Bits) << int(c.start) << " " << int(c.byte);
        EXPECT_EQ(apu.outputLevels().dmc, c.after8Bits);
    }
}

TEST(DmcOutput, RandomPlaybackNeverLeavesZeroTo127) {
    FakeBus bus;
    std::mt19937 random(7);
    // The fixed seed gives the same bytes on every run.
    for (auto& byte : bus.memory) byte = static_cast<std::uint8_t>(random());
    APU apu = freshApu();
    apu.writeRegister(0x4010, 0x4F);  // loop, fastest rate
    apu.writeRegister(0x4011, 0x7F);
    apu.writeRegister(0x4012, 0x00);
    apu.writeRegister(0x4013, 0xFF);
    apu.writeRegister(0x4015, 0x10);
    int top = 0;
    for (int i = 0; i < 20000; ++i) {
        // A bit lasts 54 cycles, so looking every 10 misses no level. The first look follows at
        // most one step down from 127, which already meets the final check.
        bus.run(apu, 10);
        ASSERT_LE(apu.dmc.value, 127);
        top = std::max<int>(top, apu.dmc.value);
    }
    EXPECT_GE(top, 120);
}

}  // namespace
}  // namespace kestrel
