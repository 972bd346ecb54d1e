#include "machine/cpu.h"

#include "video/screen_timing.h"

namespace kestrel {

CPU::CPU(APU audio, PPU picture, bool emulatesAudioTimingMode)
    : apu(std::move(audio)), ppu(std::move(picture)), emulatesAudioTiming(emulatesAudioTimingMode) {}

std::uint8_t CPU::flags() const {
    return static_cast<std::uint8_t>(c | z << 1 | i << 2 | d << 3 | b << 4 | u << 5 | v << 6 | n << 7);
}

void CPU::setFlags(std::uint8_t value) {
    c = value & 0x01;
    z = value & 0x02;
    i = value & 0x04;
    d = value & 0x08;
    b = value & 0x10;
    u = value & 0x20;
    v = value & 0x40;
    n = value & 0x80;
}

std::uint16_t CPU::boardWord(std::uint16_t address) {
    const std::uint8_t low = ppu.readBoard(address);
    return static_cast<std::uint16_t>(low | ppu.readBoard(static_cast<std::uint16_t>(address + 1)) << 8);
}

void CPU::setRegisters(const Registers& r) {
    pc = r.pc;
    sp = r.sp;
    a = r.a;
    x = r.x;
    y = r.y;
    setFlags(r.flags);
    isHalted = r.isHalted;
}

void CPU::reset() {
    pc = boardWord(0xFFFC);
    sp = 0xFD;
    setFlags(0x24);
    ppu.reset();
}

std::uint8_t CPU::readRegisters(std::uint16_t address) {
    ++sideEffects;
    if (address < 0x4000) {
        // The status read is the instruction's last cycle.
        if ((address & 7) == 2) return ppu.readStatus(static_cast<int>(dotsPerCpuCycle * (cycles - stepStart - 1)));
        return ppu.readRegister(static_cast<std::uint16_t>(0x2000 + (address & 7)));
    }
    switch (address) {
        case 0x4014:
            return ppu.readRegister(0x4014);
        case 0x4015:
            catchUpApu();
            return apu.readStatus();
        case 0x4016:
            return controllers[0].read();
        case 0x4017:
            return controllers[1].read();
        default:
            return 0;  // no open bus
    }
}

void CPU::write(std::uint16_t address, std::uint8_t value) {
    ++sideEffects;
    if (address < 0x2000) {
        ram[address & 0x07FF] = value;
    } else if (address < 0x4000) {
        const bool nmiWasOutput = ppu.nmiEnabled();
        ppu.writeRegister(static_cast<std::uint16_t>(0x2000 + (address & 7)), value);
        // Enabling the NMI inside vertical blank raises it at once: the CPU sees it
        // after the next instruction, so it falls due just after this step's dots.
        if (!nmiWasOutput && ppu.nmiEnabled())
            ppu.raiseNmiAfter(static_cast<int>(dotsPerCpuCycle * (cycles - stepStart) + 1));
    } else if (address >= 0x5000) {
        ppu.writeBoard(address, value);
    } else if (address == 0x4014) {
        oamDma(value);
    } else if (address == 0x4016) {
        strobeControllers(controllers, value);
    } else if (address <= 0x4017) {
        catchUpApu();
        if (address == 0x4017) {
            // The write is the instruction's last cycle; the APU stands at the step's start.
            apu.writeFrameCounter(value, apu.cycle + (cycles - stepStart) - 1);
        } else {
            apu.writeRegister(address, value);
        }
        apuRoom = apu.cyclesToNextEvent();
    }
}

void CPU::oamDma(std::uint8_t page) {
    std::array<std::uint8_t, 256> bytes;
    const auto base = static_cast<std::uint16_t>(page << 8);
    for (int offset = 0; offset < 256; ++offset) bytes[offset] = read(static_cast<std::uint16_t>(base + offset));
    ppu.writeDMA(bytes);
    stall += 513 + (cycles & 1);
}

Interrupt CPU::pendingInterrupt() const {
    if (interrupt == Interrupt::nmi) return Interrupt::nmi;
    return irqMayBeHeld() && !irqMaskedAtPoll() && irqLineHeld() ? Interrupt::irq : Interrupt::none;
}

bool CPU::irqLineHeld() const {
    return apu.irqLine() || (ppu.boardIrqRaised() && ppu.board().irqLine());
}

// Before the instruction of a step: the NMI, else the IRQ if its line is held and
// the poll does not find it masked.
void CPU::enterPendingInterrupt() {
    if (interrupt == Interrupt::nmi) {
        interrupt = Interrupt::none;
        enterInterrupt(0xFFFA);
        isHalted = false;
        return;
    }
    if (irqMaskedAtPoll()) return;
    if (!apu.irqLine()) {
        if (!ppu.boardIrqRaised()) return;
        ppu.catchUp();
        // The board has let its line go since it raised it.
        if (!ppu.board().irqLine()) {
            ppu.clearBoardIrq();
            return;
        }
    }
    enterInterrupt(vectorTakenBy(0xFFFE));
    isHalted = false;
}

std::uint16_t CPU::vectorTakenBy(std::uint16_t vector) {
    // The dots of this step run after it: an NMI due in the first four cycles'
    // worth of them was seen by the sequence, which then needs no NMI of its own.
    return ppu.takeNmiDueWithin(4 * dotsPerCpuCycle) ? 0xFFFA : vector;
}

void CPU::enterInterrupt(std::uint16_t vector) {
    push16(pc);
    push(flags() | 0x10);
    pc = boardWord(vector);
    i = true;
    cycles += 7;
}

// The instruction part of a step: a stall cycle, or a pending interrupt entry and
// one instruction, whose address it leaves in instructionAddress. Returns the cycles used.
[[gnu::always_inline]] inline std::uint64_t CPU::runInstruction(std::uint16_t& instructionAddress) {
    if (stall > 0) {
        --stall;  // no instruction and no interrupt during a stall cycle
        instructionAddress = static_cast<std::uint16_t>(pc - 1);
        return 1;
    }
    const std::uint64_t start = cycles;
    stepStart = start;
    if (interrupt != Interrupt::none || irqMayBeHeld()) [[unlikely]]
        enterPendingInterrupt();
    instructionAddress = pc;
    opcodeHandlers[read(pc)](*this);
    return cycles - start;
}

[[gnu::always_inline]] inline void CPU::advancePpu(std::uint64_t cpuCycles, bool render, bool irqMasked) {
    // The PPU folds its per-dot requests: an NMI is kept until taken; a board's IRQ
    // is noted in the PPU (boardIrq) for the poll. Dots that nothing can observe yet
    // may be run later, in one go.
    const InterruptRequest request = ppu.advance(static_cast<int>(cpuCycles * dotsPerCpuCycle), render, irqMasked);
    if (request) interrupt = *request;
}

// Until the APU's next event, advancing it only counts the cycles it owes.
[[gnu::always_inline]] inline void CPU::advanceApu(std::uint64_t cpuCycles) {
    apuOwed += cpuCycles;
    if (apuOwed >= apuRoom) catchUpApu();
}

// The one place the APU runs: the cycles it owes, in one go.
void CPU::catchUpApu() {
    const std::uint64_t owed = apuOwed;
    apuOwed = 0;  // a DMC read of $4015 inside the run finds nothing owed
    if (owed > 0) {
        // The DMC's fetch is an ordinary bus read, side effects included.
        const auto busRead = [this](std::uint16_t address) { return read(address); };
        stall += apu.runFor(owed, emulatesAudioTiming, busRead).stallCycles;
    }
    apuRoom = apu.cyclesToNextEvent();
}

std::uint64_t CPU::step(bool render) {
    std::uint16_t instructionAddress;
    const std::uint64_t elapsed = runInstruction(instructionAddress);
    advancePpu(elapsed, render, i);
    // Whoever steps one by one sees the APU after each step.
    apuOwed += elapsed;
    catchUpApu();
    return elapsed;
}

// Exactly the steps of step(render) until the frame changes, in one loop.
void CPU::runFrame(bool render) {
    const std::uint64_t frame = ppu.frameCount();
    catchUpApu();  // its next event, after whatever changed it since
    while (ppu.frameCount() == frame) {
        std::uint16_t instructionAddress;
        const std::uint64_t elapsed = runInstruction(instructionAddress);
        advancePpu(elapsed, render, i);
        advanceApu(elapsed);
        if (pc <= instructionAddress) [[unlikely]]
            skipIdleLoop(render, frame);
    }
    // Whoever looks at the machine between frames sees every dot and APU cycle run.
    ppu.catchUp();
    catchUpApu();
}

// Called after a jump backwards, between two instructions. A program waiting for
// an interrupt loops over the same instructions with the same registers, reading
// only memory that nothing changes. A pass through such a loop that neither writes
// nor reads a register (nor the board off its read pages, see ReadPages) and ends
// with the registers it began with is repeated exactly by every later pass until
// an interrupt is taken: then only the cycles of each instruction are run, with the
// PPU and the APU advanced as the steps would, until an interrupt is due or the
// frame ends, and the registers are set to those after the last instruction run.
void CPU::skipIdleLoop(bool render, std::uint64_t frame) {
    // An active DMC stalls the CPU now and then, which a pass does not repeat.
    if (stall > 0 || interrupt != Interrupt::none || apu.dmcActive()) return;
    if (irqMayBeHeld() && !i) return;
    const Registers start = registers();
    // Only the second arrival at the same place with nothing changed is worth a pass.
    if (!loopEntry.seen || loopEntry.registers != start || loopEntry.sideEffects != sideEffects) {
        loopEntry = {start, sideEffects, true};
        return;
    }

    constexpr int maxInstructions = 16;
    std::array<PassCost, maxInstructions> costs;
    std::array<Registers, maxInstructions> after;
    int count = 0;
    // One pass run as ordinary steps, each instruction noted.
    do {
        if (count == maxInstructions) return;
        std::uint16_t instructionAddress;
        const std::uint64_t elapsed = runInstruction(instructionAddress);
        advancePpu(elapsed, render, i);
        advanceApu(elapsed);
        costs[count] = {elapsed, i};
        after[count] = registers();
        ++count;
        if (interrupt != Interrupt::none || ppu.frameCount() != frame || stall > 0 ||
            sideEffects != loopEntry.sideEffects || (irqMayBeHeld() && !i)) {
            return;
        }
    } while (pc != start.pc);
    if (registers() != start) return;
    // The poll after CLI, SEI or PLP sees the flag from before: passes that change it are run as steps.
    for (int k = 0; k < count; ++k) {
        if (costs[k].irqMasked != start.isIrqMasked()) return;
    }

    const int last =
        render ? repeatPass<true>(costs.data(), count, frame) : repeatPass<false>(costs.data(), count, frame);
    setRegisters(after[last]);
}

// Runs the cycles of the pass over and over until an interrupt is due or the frame
// ends; returns the position in the pass of the last instruction run. The
// instructions that end before the next event of the PPU, the board or the APU
// are run in one step: nothing in them can end the loop.
template <bool render>
int CPU::repeatPass(const PassCost* costs, int count, std::uint64_t frame) {
    // Nothing but this loop reads the CPU's cycle counter meanwhile.
    std::uint64_t cpuCycles = cycles;
    const PassCost* const end = costs + count;
    const auto next = [&](const PassCost* cost) { return cost + 1 == end ? costs : cost + 1; };
    // Every instruction of the pass polls with the same mask (see skipIdleLoop).
    const bool masked = costs->irqMasked;
    for (const PassCost* cost = costs;; cost = next(cost)) {
        const std::uint64_t apuLeft = apuRoom - apuOwed;  // at least 1
        const std::uint64_t quiet = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(ppu.quietDotsAhead(render)) / dotsPerCpuCycle, apuLeft - 1);
        std::uint64_t together = 0;
        while (together + cost->cycles <= quiet) {
            together += cost->cycles;
            cost = next(cost);
        }
        if (together > 0) {
            cpuCycles += together;
            advancePpu(together, render, masked);
            advanceApu(together);
        }
        cpuCycles += cost->cycles;
        advancePpu(cost->cycles, render, cost->irqMasked);
        advanceApu(cost->cycles);
        if (interrupt != Interrupt::none || ppu.frameCount() != frame || (!cost->irqMasked && irqMayBeHeld())) {
            cycles = cpuCycles;
            return static_cast<int>(cost - costs);
        }
    }
}

}  // namespace kestrel
