/*
 * Checks the CPU one step at a time: cycle counts, addressing quirks, stack contents, memory
 * mapping, DMA stalls and interrupt timing. Most tests load a few opcodes at $8000 of an NROM
 * cartridge, set registers and RAM directly, step, and compare the machine. Tests that need
 * control of the interrupt line build a bare CPU around a board of their own, which must be reset
 * before it runs code because nothing else loads its program counter. A step that takes an
 * interrupt also runs the first instruction of the handler, which the expected cycles and
 * addresses include.
 */
#include <gtest/gtest.h>

#include "machine/console.h"
#include "support/field_by_name.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

// A board whose interrupt requests and line the test controls.
class SignallingBoard final : public MapperProtocol {
public:
    // Handed out by the next step and then emptied, so one assignment makes one request.
    InterruptRequest pending;
    // Stays up after the request is gone, until the test lowers it, as a real board holds its line
    // until acknowledged.
    bool line = false;
    // Mapped from $8000, so index 0x7FFC is the reset vector at $FFFC.
    std::array<std::uint8_t, 0x8000> prg{};

    bool hasStep() const override { return true; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return MirroringMode::horizontal; }
    MapperState mapperState() const override { return {}; }
    void setMapperState(const MapperState&) override {}
    // The nonzero answer below $8000 tells a read that reached the board from an unmapped one,
    // which gives 0.
    std::uint8_t cpuRead(std::uint16_t address) override { return address >= 0x8000 ? prg[address - 0x8000] : 0x5A; }
    void cpuWrite(std::uint16_t, std::uint8_t) override {}
    std::uint8_t ppuRead(std::uint16_t) override { return 0; }
    void ppuWrite(std::uint16_t, std::uint8_t) override {}
    InterruptRequest step(int, int, PpuStepFlags) override {
        // Only an IRQ raises the line; an NMI request leaves it as the test set it.
        if (pending == Interrupt::irq) line = true;
        return std::exchange(pending, std::nullopt);
    }
    bool irqLine() const override { return line; }
};

struct Program : ::testing::Test {
    InMemorySettings settings;
    std::unique_ptr<Console> console;
    // Each call replaces the console, so a reference from an earlier call dangles afterwards.
    CPU& load(const std::vector<std::uint8_t>& program) {
        console = std::make_unique<Console>(Cartridge(fixture::nromProgram(program), "cpu.nes"), settings);
        return console->cpu;
    }
};

TEST_F(Program, CycleCounts) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        // Flags $24 has Z clear, so BNE branches; $26 has Z set, so it falls through.
        std::uint8_t x, y, flags;
        std::uint64_t cycles;
    };
    // Indexed reads pay one cycle more when the index carries into the high byte: $10F0 + $20 =
    // $1110 crosses, $1000 + $20 does not. Stores cost 5 either way. For BNE the base is $8002,
    // the address after the branch: $10 leads to $8012 in the same page, while $80 is -128 and
    // leads to $7F82 in another.
    const Case cases[] = {
        {"LDA abs,Y crossing", {0xB9, 0xF0, 0x10}, 0, 0x20, 0x24, 5},
        {"LDA abs,Y same page", {0xB9, 0x00, 0x10}, 0, 0x20, 0x24, 4},
        {"STA abs,Y crossing", {0x99, 0xF0, 0x10}, 0, 0x20, 0x24, 5},
        {"STA abs,Y same page", {0x99, 0x00, 0x10}, 0, 0x20, 0x24, 5},
        {"LDA abs,X crossing", {0xBD, 0xFF, 0x10}, 1, 0, 0x24, 5},
        {"LDA (zp),Y crossing", {0xB1, 0x80}, 0, 0xFF, 0x24, 6},
        {"BNE not taken", {0xD0, 0x10}, 0, 0, 0x26, 2},
        {"BNE taken same page", {0xD0, 0x10}, 0, 0, 0x24, 3},
        {"BNE taken to another page", {0xD0, 0x80}, 0, 0, 0x24, 4},
        {"BRK", {0x00}, 0, 0, 0x24, 7},
        {"KIL", {0x02}, 0, 0, 0x24, 256},
        {"NOP abs,X crossing", {0x1C, 0xFF, 0x10}, 1, 0, 0x24, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPU& cpu = load(c.program);
        cpu.ram[0x80] = 0x10;  // pointer $1010 for (zp),Y
        cpu.ram[0x81] = 0x10;
        cpu.x = c.x;
        cpu.y = c.y;
        cpu.setFlags(c.flags);
        EXPECT_EQ(cpu.step(false), c.cycles);
    }
}

// The pointer's high byte comes from $1000, not $1100, because the low byte's address does not
// carry. A carry would give $5634 instead of $1234.
TEST_F(Program, JmpIndirectWrapsInsideThePage) {
    CPU& cpu = load({0x6C, 0xFF, 0x10});
    cpu.ram[0xFF] = 0x34;   // $10FF mirrors $00FF
    cpu.ram[0x00] = 0x12;   // $1000 mirrors $0000
    cpu.ram[0x100] = 0x56;  // $1100 must not be used
    cpu.step(false);
    EXPECT_EQ(cpu.pc, 0x1234);
}

// With X at 0 the pointer's low byte is at $FF and its high byte at $00, not $0100, which makes
// $0300.
TEST_F(Program, IndexedIndirectPointerWrapsInZeroPage) {
    CPU& cpu = load({0xA1, 0xFF});
    cpu.ram[0xFF] = 0x00;
    cpu.ram[0x00] = 0x03;
    cpu.ram[0x300] = 0x99;
    cpu.step(false);
    EXPECT_EQ(cpu.a, 0x99);
}

TEST_F(Program, BrkPushesReturnAddressPlusTwoWithBreakBits) {
    CPU& cpu = load({0x00});
    cpu.step(false);
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_TRUE(cpu.i);
    // The stack fills downwards from $01FD: high byte, low byte, then status. The address is $8002
    // although BRK is a single byte at $8000.
    EXPECT_EQ(cpu.ram[0x1FD], 0x80);
    EXPECT_EQ(cpu.ram[0x1FC], 0x02);
    EXPECT_EQ(cpu.ram[0x1FB], 0x34);  // $24 with bit 4
    EXPECT_EQ(cpu.sp, 0xFA);
}

TEST_F(Program, PlpAndRtiClearBreakAndSetBitFive) {
    CPU& cpu = load({0x28, 0x40});
    cpu.ram[0x1FE] = 0xFF;
    cpu.step(false);
    EXPECT_EQ(cpu.flags(), 0xEF);
    EXPECT_FALSE(cpu.b);
    EXPECT_TRUE(cpu.u);
    cpu.ram[0x1FF] = 0x10;  // RTI: status $10, then $9000
    // Pulling the status leaves the stack pointer at $FF, so the return address is read after it
    // wraps to $00.
    cpu.ram[0x100] = 0x00;
    cpu.ram[0x101] = 0x90;
    cpu.sp = 0xFE;
    cpu.step(false);
    EXPECT_EQ(cpu.flags(), 0x20);
    EXPECT_EQ(cpu.pc, 0x9000);
}

TEST_F(Program, ArithmeticIgnoresDecimalMode) {
    CPU& cpu = load({0xF8, 0xA9, 0x09, 0x69, 0x01, 0xEB, 0x0A});
    cpu.step(false);
    cpu.step(false);
    cpu.step(false);
    // Binary addition gives $0A where decimal mode would give $10.
    EXPECT_EQ(cpu.a, 0x0A);
    // SBC borrows when carry is clear, so it must be set for $0A - $0A to give exactly 0; carry
    // still set afterwards means no borrow.
    cpu.c = true;
    cpu.step(false);  // $EB is SBC immediate
    EXPECT_EQ(cpu.a, 0x00);
    EXPECT_TRUE(cpu.z);
    EXPECT_TRUE(cpu.c);
}

TEST_F(Program, UnofficialNopsDoNothing) {
    for (std::uint8_t opcode : {0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA, 0xEA}) {
        CPU& cpu = load({opcode});
        cpu.a = 0x42;
        const std::uint8_t before = cpu.flags();
        EXPECT_EQ(cpu.step(false), 2u);
        EXPECT_EQ(cpu.pc, 0x8001);
        EXPECT_EQ(cpu.a, 0x42);
        EXPECT_EQ(cpu.flags(), before);
    }
}

TEST_F(Program, KilHaltsOnItselfUntilAnInterrupt) {
    CPU& cpu = load({0x02});
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(cpu.step(false), 256u);
        EXPECT_EQ(cpu.pc, 0x8000);
        EXPECT_TRUE(cpu.isHalted);
    }
    cpu.interrupt = Interrupt::nmi;
    cpu.step(false);
    EXPECT_FALSE(cpu.isHalted);
    // Since the pushed address is that of KIL itself, a plain RTI returns to it and halts again.
    EXPECT_EQ(cpu.ram[0x1FD], 0x80);  // the KIL address was pushed
    EXPECT_EQ(cpu.ram[0x1FC], 0x00);
}

TEST_F(Program, UnmappedAddressesReadZeroAndTheBoardStartsAt5000) {
    CPU& cpu = load({});
    EXPECT_EQ(cpu.read(0x4000), 0);
    EXPECT_EQ(cpu.read(0x4018), 0);
    EXPECT_EQ(cpu.read(0x4FFF), 0);
    cpu.write(0x4018, 0xFF);
    EXPECT_EQ(cpu.read(0x4018), 0);
    EXPECT_EQ(cpu.read(0x0800 + 5), cpu.ram[5]);
    cpu.write(0x1805, 0x66);  // RAM mirrors every 2 KB
    EXPECT_EQ(cpu.ram[5], 0x66);

    // On the NROM console a 0 could also come from the cartridge; this board answers $5A, so the 0
    // at $4FFF shows it was not asked.
    auto board = std::make_unique<SignallingBoard>();
    CPU direct(APU(SampleRate::_12000Hz, false), PPU(std::move(board), settings), false);
    EXPECT_EQ(direct.read(0x5000), 0x5A);
    EXPECT_EQ(direct.read(0x4FFF), 0);
}

TEST_F(Program, OamDmaStallsFor513Or514Cycles) {
    // STA $4014 (4 cycles) at an even or odd cycle count.
    for (std::uint64_t startCycles : {0u, 1u}) {
        CPU& cpu = load({0x8D, 0x14, 0x40, 0xEA});
        cpu.cycles = startCycles;
        cpu.interrupt = Interrupt::none;
        cpu.step(false);
        // The parity is taken after the store's own 4 cycles: starting at 0 ends on 4, even, for
        // 513; starting at 1 ends on 5, odd, for 514.
        const std::uint64_t expected = 513 + ((startCycles + 4) & 1);
        EXPECT_EQ(cpu.stall, expected);
        cpu.interrupt = Interrupt::irq;  // stall cycles take no interrupt
        for (std::uint64_t k = 0; k < expected; ++k) ASSERT_EQ(cpu.step(false), 1u);
        EXPECT_EQ(cpu.pc, 0x8003);
        EXPECT_EQ(cpu.interrupt, Interrupt::irq);
    }
}

TEST_F(Program, OamDmaCopiesThePageThroughTheBus) {
    CPU& cpu = load({0x8D, 0x14, 0x40});
    // Every byte differs from the others in the page, so a copy shifted by even one place is
    // caught.
    for (int k = 0; k < 256; ++k) cpu.ram[0x300 + k] = static_cast<std::uint8_t>(k ^ 0x5A);
    cpu.a = 0x03;
    cpu.step(false);
    cpu.write(0x2003, 0x10);
    EXPECT_EQ(cpu.read(0x2004), 0x10 ^ 0x5A);
}

TEST_F(Program, ResetKeepsRamRegistersAndPendingInterrupt) {
    CPU& cpu = load({0xA9, 0x33});
    cpu.step(false);
    cpu.ram[0x10] = 0x77;
    cpu.x = 5;
    cpu.interrupt = Interrupt::irq;
    cpu.i = false;
    cpu.reset();
    EXPECT_EQ(cpu.pc, 0x8000);
    EXPECT_EQ(cpu.sp, 0xFD);
    EXPECT_EQ(cpu.flags(), 0x24);
    EXPECT_EQ(cpu.a, 0x33);
    EXPECT_EQ(cpu.x, 5);
    EXPECT_EQ(cpu.ram[0x10], 0x77);
    EXPECT_EQ(cpu.interrupt, Interrupt::irq);
}

// A $2002 read made on the dot before vertical blank starts keeps the flag and its
// NMI off for that frame; one dot earlier changes nothing. LDA $2002 reads on its
// fourth cycle, nine dots after the PPU position the step starts from.
TEST_F(Program, StatusReadJustBeforeVblankSuppressesTheFlagAndTheNmi) {
    struct Case {
        int startCycle;  // on line 240
        bool suppressed;
    };
    for (const Case c : {Case{332, true}, Case{331, false}}) {
        SCOPED_TRACE(c.startCycle);
        CPU& cpu = load({0xAD, 0x02, 0x20});  // LDA $2002, then NOPs
        // Bit 7 lets the NMI through; without it neither case could reach the handler.
        cpu.ppu.writeRegister(0x2000, 0x80);
        test_support::fieldNamed<int>(cpu.ppu, "scanline") = 240;
        test_support::fieldNamed<int>(cpu.ppu, "cycle") = c.startCycle;
        cpu.step(false);
        EXPECT_EQ(cpu.a & 0x80, 0) << "the flag is not set yet";
        // Twenty NOPs cover 120 dots, ample to pass the start of vertical blank, and cannot walk
        // to $9000 on their own.
        for (int n = 0; n < 20 && cpu.pc < 0x9000; ++n) cpu.step(false);
        EXPECT_EQ(test_support::fieldNamed<bool>(cpu.ppu, "nmiOccurred"), !c.suppressed);
        EXPECT_EQ(cpu.pc >= 0x9000, !c.suppressed) << "the NMI handler at $9000";
    }
}

// Frame-counter-only stepping moves the DMC's reader, its interrupt and its stalls
// exactly as full stepping does.
TEST(DmcWithoutSound, AdvancesAsWithFullStepping) {
    // $4010 = $8F (interrupt, rate 15), $4013 = 1 (17 bytes), $4015 = $10, JMP *.
    const std::vector<std::uint8_t> program = {0xA9, 0x8F, 0x8D, 0x10, 0x40, 0xA9, 0x01, 0x8D, 0x13,
                                               0x40, 0xA9, 0x10, 0x8D, 0x15, 0x40, 0x4C, 0x0F, 0x80};
    const InMemorySettings settings;
    const Cartridge cartridge(fixture::nromProgram(program), "dmc.nes");
    Console watch(cartridge, settings);
    Console full(cartridge, settings);
    // The other console keeps the default, frame-counter-only stepping, and the two run in
    // lockstep so that the first difference stops the test at its step.
    full.cpu.emulatesAudioTiming = true;
    std::uint64_t stalls = 0;
    std::uint64_t emptyAt = 0;
    for (int n = 0; n < 4000; ++n) {
        const std::uint64_t used = watch.step(false);
        ASSERT_EQ(full.step(false), used) << n;
        // No instruction takes fewer than 2 cycles, so a step of 1 is a stall.
        if (used == 1) ++stalls;
        ASSERT_EQ(watch.cpu.apu.dmc.currentLength, full.cpu.apu.dmc.currentLength) << n;
        ASSERT_EQ(watch.cpu.apu.dmc.currentAddress, full.cpu.apu.dmc.currentAddress) << n;
        ASSERT_EQ(watch.cpu.apu.dmcInterrupt, full.cpu.apu.dmcInterrupt) << n;
        ASSERT_EQ(watch.cpu.cycles, full.cpu.cycles) << n;
        // The APU's cycle counts the stall cycles too (the program writes no $4017).
        if (emptyAt == 0 && watch.cpu.apu.dmc.currentLength == 0 && watch.cpu.cycles > 20)
            emptyAt = watch.cpu.apu.cycle;
    }
    EXPECT_EQ(stalls, 17u * 4) << "four stall cycles for each of the 17 bytes";
    // The first byte is read at the start, each later one 8 bits of 54 cycles on.
    EXPECT_GT(emptyAt, 16u * 432 - 40);
    EXPECT_LT(emptyAt, 16u * 432 + 40);
    EXPECT_TRUE(watch.cpu.apu.dmcInterrupt);
    // Bit 7 is the DMC interrupt and bit 4 tells whether sample bytes remain: the interrupt is up
    // and none are left.
    EXPECT_EQ(watch.cpu.apu.readStatus() & 0x90, 0x80);
}

struct BoardInterrupts : ::testing::Test {
    InMemorySettings settings;
    // Owned by the PPU inside cpu; valid only until SetUp runs again or cpu goes away.
    SignallingBoard* board = nullptr;
    std::unique_ptr<CPU> cpu;
    void SetUp() override {
        auto owned = std::make_unique<SignallingBoard>();
        // The fill also makes the unset NMI and IRQ vectors $EAEA, so a taken interrupt lands far
        // from the code at $8000.
        owned->prg.fill(0xEA);  // NOPs
        owned->prg[0x7FFC] = 0x00;
        owned->prg[0x7FFD] = 0x80;
        board = owned.get();
        cpu = std::make_unique<CPU>(APU(SampleRate::_12000Hz, false), PPU(std::move(owned), settings), false);
        cpu->reset();
    }
};

TEST_F(BoardInterrupts, IrqHeldWhileMaskedIsTakenOnceIClearsUnlessAcknowledged) {
    for (bool acknowledged : {false, true}) {
        SCOPED_TRACE(acknowledged);
        SetUp();
        board->pending = Interrupt::irq;
        cpu->step(false);  // i is set after reset
        cpu->step(false);
        EXPECT_EQ(cpu->pc, 0x8002) << "masked, nothing is entered";
        if (acknowledged) board->line = false;
        cpu->i = false;
        EXPECT_EQ(cpu->pendingInterrupt(), acknowledged ? Interrupt::none : Interrupt::irq);
        const auto cycles = cpu->step(false);
        // Entering the interrupt costs 7 cycles and the handler's first NOP 2; without it only the
        // NOP at $8002 runs.
        EXPECT_EQ(cycles, acknowledged ? 2u : 7u + 2u);
        if (!acknowledged) {
            // The status is pushed last and the stack pointer rests one below it.
            EXPECT_EQ(cpu->ram[0x100 + cpu->sp + 1] & 0x34, 0x30) << "pushed with I clear";
        }
    }
}

// A board that comes with its line held (restored from a state) is polled from the start.
TEST(BoardLine, HeldWhenThePpuIsMadeIsPolled) {
    const InMemorySettings settings;
    auto board = std::make_unique<SignallingBoard>();
    // Raised before the PPU takes the board, and no step follows, so only a look at the line
    // itself can find the request.
    board->line = true;
    CPU cpu(APU(SampleRate::_12000Hz, false), PPU(std::move(board), settings), false);
    cpu.i = false;
    EXPECT_EQ(cpu.pendingInterrupt(), Interrupt::irq);
}

// CLI, SEI and PLP change I after the poll of their own instruction.
TEST_F(BoardInterrupts, TheFlagInstructionsChangeIOneInstructionLate) {
    struct Case {
        const char* name;
        bool iBefore;
        std::vector<std::uint8_t> program;
        int instructionsBeforeTheIrq;  // -1: none taken in the first four steps
    };
    const Case cases[] = {
        {"CLI: one more instruction, then the IRQ", true, {0x58, 0xEA, 0xEA, 0xEA}, 2},
        {"SEI: the IRQ still comes right after it", false, {0x78, 0xEA, 0xEA, 0xEA}, 1},
        {"PLP clearing I: one more instruction", true, {0x28, 0xEA, 0xEA, 0xEA}, 2},
        {"PLP setting I: the IRQ right after it", false, {0x28, 0xEA, 0xEA, 0xEA}, 1},
        {"CLI then SEI: the IRQ still comes after SEI", true, {0x58, 0x78, 0xEA, 0xEA}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::copy(c.program.begin(), c.program.end(), board->prg.begin());
        cpu->i = c.iBefore;
        cpu->ram[0x1FE] = c.iBefore ? 0x20 : 0x24;  // what PLP pulls
        cpu->sp = 0xFD;
        board->pending = Interrupt::irq;  // the line goes up during the first instruction
        // The index of the step that enters the handler, which equals the instructions finished
        // before it. For CLI: step 0 is CLI, step 1 a NOP, step 2 the IRQ, so 2.
        int taken = -1;
        for (int n = 0; n < 4 && taken < 0; ++n) {
            const std::uint16_t before = cpu->pc;
            cpu->step(false);
            if (cpu->pc >= 0x9000 || before >= 0x9000) taken = n;
        }
        EXPECT_EQ(taken, c.instructionsBeforeTheIrq);
    }
}

TEST_F(BoardInterrupts, NmiGoesBeforeAHeldIrq) {
    cpu->i = false;
    board->line = true;
    board->pending = Interrupt::nmi;
    cpu->step(false);
    EXPECT_EQ(cpu->interrupt, Interrupt::nmi);
    // The vector is read only when the next step enters the NMI, so setting it now is early
    // enough. An IRQ taken instead would end at $EAEB.
    board->prg[0x7FFA] = 0x00;
    board->prg[0x7FFB] = 0x90;
    cpu->step(false);
    EXPECT_EQ(cpu->pc, 0x9001);  // NMI vector, then one NOP
}

}  // namespace
}  // namespace kestrel
