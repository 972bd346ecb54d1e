#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/cartridge.h"
#include "machine/cpu.h"
#include "machine/mapper_factory.h"
#include "machine/settings_store.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

// The audio unit inside a CPU that steps it cycle by cycle, the way a host with
// sound output builds its machine.
struct FullSteppingMachine : ::testing::Test {
    InMemorySettings settings;
    std::unique_ptr<CPU> cpu;

    // `program` runs from $8000; PRG byte $C000 + i is sample[i].
    void load(const std::vector<std::uint8_t>& program, const std::vector<std::uint8_t>& sample = {}) {
        std::vector<std::uint8_t> image = fixture::nromProgram(program);
        for (std::size_t i = 0; i < sample.size(); ++i) image[16 + 0x4000 + i] = sample[i];
        const Cartridge cartridge(image, "apu.nes");
        cpu = std::make_unique<CPU>(APU(SampleRate::_44100Hz, false), PPU(makeMapper(cartridge), settings), true);
        cpu->reset();
    }

    // Steps until the program counter reaches `pc`; returns the cycles used.
    std::uint64_t runTo(std::uint16_t pc) {
        const std::uint64_t start = cpu->cycles;
        for (int i = 0; i < 100000 && cpu->pc != pc; ++i) cpu->step(false);
        EXPECT_EQ(cpu->pc, pc);
        return cpu->cycles - start;
    }
};

// LDA #$0F / STA $4010, LDA #0 / STA $4012 / STA $4013, LDA #$10 / STA $4015, then NOPs.
const std::vector<std::uint8_t> startOneByteSample = {0xA9, 0x0F, 0x8D, 0x10, 0x40, 0xA9, 0x00, 0x8D, 0x12,
                                                      0x40, 0x8D, 0x13, 0x40, 0xA9, 0x10, 0x8D, 0x15, 0x40};
constexpr std::uint16_t afterSampleStart = 0x8000 + 18;

TEST_F(FullSteppingMachine, DmcFetchReadsTheCartridgeAndStallsTheCpuFourCycles) {
    load(startOneByteSample, {0b1010'0101});
    runTo(afterSampleStart);
    // The $4015 write started the sample; the APU cycles of that same instruction fetched it.
    EXPECT_EQ(cpu->apu.dmc.currentLength, 0);
    EXPECT_EQ(cpu->apu.dmc.currentAddress, 0xC001);
    EXPECT_EQ(cpu->apu.dmc.bitCount, 7);
    EXPECT_EQ(cpu->apu.dmc.shiftRegister, 0b0101'0010) << "the fetched byte, one bit already played";
    EXPECT_EQ(cpu->stall, 4u);
    const std::uint16_t pc = cpu->pc;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cpu->step(false), 1u) << "stall cycle " << i;
    EXPECT_EQ(cpu->pc, pc) << "no instruction runs during the stall";
    EXPECT_EQ(cpu->step(false), 2u);  // the NOP
    EXPECT_EQ(cpu->pc, pc + 1);
}

TEST_F(FullSteppingMachine, DmcFetchIsAnOrdinaryBusReadWithItsSideEffects) {
    load({0xEA});
    cpu->step(false);
    // Point the reader at the joypad port: each read there shifts joypad 1 by one.
    cpu->apu.dmc.enabled = true;
    cpu->apu.dmc.currentAddress = 0x4016;
    cpu->apu.dmc.currentLength = 2;
    cpu->controllers[0].buttons[1] = true;  // the second read returns 1
    ASSERT_EQ(cpu->cycles % 2, 0u);
    cpu->step(false);  // a NOP: a discarded read on the even cycle, the fetch on the odd one
    EXPECT_EQ(cpu->controllers[0].index, 2);
    EXPECT_EQ(cpu->apu.dmc.value, 2) << "the byte of the second read was played";
    EXPECT_EQ(cpu->stall, 4u);
}

TEST_F(FullSteppingMachine, FrameInterruptReachesTheCpuWhenUnmasked) {
    // LDA #0 / STA $4017 / CLI / JMP *; the IRQ vector points at $A000.
    load({0xA9, 0x00, 0x8D, 0x17, 0x40, 0x58, 0x4C, 0x06, 0x80});
    // A step enters the interrupt and runs the handler's first instruction (a NOP).
    for (int i = 0; i < 20000 && cpu->pc != 0xA001; ++i) cpu->step(false);
    ASSERT_EQ(cpu->pc, 0xA001);
    // The STA writes on cycle 5, an odd one: the sequence restarts on cycle 8 and
    // sets the flag 29828 cycles on, inside a 3-cycle JMP; the entry's 7 cycles and the NOP's 2 follow it.
    EXPECT_GE(cpu->cycles, 8 + 29828u + 7 + 2);
    EXPECT_LE(cpu->cycles, 8 + 29828u + 2 + 7 + 2);
    EXPECT_TRUE(cpu->i);
}

TEST_F(FullSteppingMachine, FrameInterruptWaitsWhileMaskedAndComesOnceIClears) {
    // LDA #0 / STA $4017 / JMP * with I still set from reset: a sequence passes.
    load({0xA9, 0x00, 0x8D, 0x17, 0x40, 0x4C, 0x05, 0x80});
    runTo(0x8005);
    for (int i = 0; i < 12000; ++i) {
        cpu->step(false);
        ASSERT_EQ(cpu->pc, 0x8005) << "step " << i;
    }
    EXPECT_GT(cpu->cycles, 29840u);
    EXPECT_EQ(cpu->pendingInterrupt(), Interrupt::none);
    cpu->i = false;
    EXPECT_EQ(cpu->pendingInterrupt(), Interrupt::irq);
    cpu->step(false);
    EXPECT_EQ(cpu->pc, 0xA001);
}

}  // namespace
}  // namespace kestrel
