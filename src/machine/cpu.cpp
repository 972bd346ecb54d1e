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
    timeline.schedulePpu(0);  // the reads may move the board's next event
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

std::uint8_t CPU::readBoardOffPages(std::uint16_t address) {
    ++sideEffects;
    timeline.schedulePpu(0);  // the read may move the board's next event
    return ppu.readBoard(address);
}

std::uint8_t CPU::readRegisters(std::uint16_t address) {
    if (address < 0x4000) {
        const auto ppuAddress = static_cast<std::uint16_t>(0x2000 + (address & 7));
        runQuietDotsTo(timeline.stepStart);
        if (ppuAddress != 0x2002) {
            ++sideEffects;
            const std::uint8_t value = ppu.readRegister(ppuAddress);
            if (ppu.touchMayBringNextEvent(ppuAddress)) askPpuNextEvent();
            return value;
        }
        // The status read is the instruction's last cycle. One that changes nothing
        // is a poll, which a waiting loop may repeat (see skipIdleLoop).
        const int dotsAhead = static_cast<int>(dotsPerCpuCycle * (cycles - stepStart - 1));
        ++(ppu.statusReadChangesNothing(dotsAhead) ? statusPolls : sideEffects);
        return ppu.readStatus(dotsAhead);
    }
    ++sideEffects;
    switch (address) {
        case 0x4014:
            return touchPpu([&] { return ppu.readRegister(0x4014); });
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

// Only RAM is written here; every other region has its own function, so that a
// RAM write pays for no call it does not make.
void CPU::write(std::uint16_t address, std::uint8_t value) {
    ++sideEffects;
    if (address < 0x2000) {
        ram[address & 0x07FF] = value;
    } else if (address < 0x4000) {
        writePpuRegister(static_cast<std::uint16_t>(0x2000 + (address & 7)), value);
    } else if (address >= 0x5000) {
        writeBoard(address, value);
    } else {
        writeIoRegister(address, value);
    }
}

void CPU::writeBoard(std::uint16_t address, std::uint8_t value) {
    touchPpu([&] { ppu.writeBoard(address, value); });
}

void CPU::writeIoRegister(std::uint16_t address, std::uint8_t value) {
    if (address == 0x4014) {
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
    }
}

void CPU::writePpuRegister(std::uint16_t address, std::uint8_t value) {
    runQuietDotsTo(timeline.stepStart);
    const bool nmiWasOutput = ppu.nmiEnabled();
    ppu.writeRegister(address, value);
    if (!ppu.touchMayBringNextEvent(address)) return;
    // Enabling the NMI inside vertical blank raises it at once: the CPU sees it
    // after the next instruction, so it falls due just after this step's dots.
    if (!nmiWasOutput && ppu.nmiEnabled())
        ppu.raiseNmiAfter(static_cast<int>(dotsPerCpuCycle * (cycles - stepStart) + 1));
    askPpuNextEvent();
}

void CPU::oamDma(std::uint8_t page) {
    std::array<std::uint8_t, 256> bytes;
    const auto base = static_cast<std::uint16_t>(page << 8);
    for (int offset = 0; offset < 256; ++offset) bytes[offset] = read(static_cast<std::uint16_t>(base + offset));
    touchPpu([&] { ppu.writeDMA(bytes); });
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
        if (!ppu.boardIrqRaised()) {
            noteIrqSources();  // acknowledged since the note
            return;
        }
        // The board has let its line go since it raised it.
        const bool lineLet = touchPpu([&] { return !ppu.boardHoldsIrqLine(); });
        if (lineLet) {
            ppu.clearBoardIrq();
            noteIrqSources();
            return;
        }
    }
    enterInterrupt(vectorTakenBy(0xFFFE));
    isHalted = false;
}

std::uint16_t CPU::vectorTakenBy(std::uint16_t vector) {
    // The dots of this step run after it: an NMI due in the first four cycles'
    // worth of them was seen by the sequence, which then needs no NMI of its own.
    return touchPpu([&] { return ppu.takeNmiDueWithin(4 * dotsPerCpuCycle); }) ? 0xFFFA : vector;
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
    if (interrupt != Interrupt::none || irqSourcesNoted) [[unlikely]]
        enterPendingInterrupt();
    instructionAddress = pc;
    opcodeHandlers[readCode(pc)](*this);
    return cycles - start;
}

[[gnu::always_inline]] inline void CPU::runQuietDotsTo(std::uint64_t time) {
    if (timeline.ppuAt == time) return;
    ppu.runQuietDots(static_cast<int>(dotsPerCpuCycle * (time - timeline.ppuAt)), rendering);
    timeline.ppuAt = time;
}

void CPU::catchUpApu() {
    runApuTo(timeline.stepStart);
    timeline.scheduleApu(0);
}

void CPU::runDueEvents() {
    Timeline& t = timeline;
    if (t.now >= t.ppuDueAt) {
        // The dots before this step hold no event.
        runQuietDotsTo(t.stepStart);
        // Asked from where the step began, after whatever its instruction did to the
        // PPU: a step touching it often holds no event, and its dots can wait too.
        const int stepDots = static_cast<int>(dotsPerCpuCycle * (t.now - t.stepStart));
        const int quiet = ppu.dotsBeforeNextEvent();
        if (stepDots <= quiet) {
            t.ppuDueAt = ppuDueAfter(t.stepStart, quiet);
        } else {
            // The step's dots fold their requests with the interrupt-disable flag after
            // its instruction. An NMI is kept until taken; a board's IRQ is noted in the
            // PPU (boardIrqRaised) for the poll.
            const InterruptRequest request = ppu.advance(stepDots, rendering, i);
            if (request) interrupt = *request;
            noteIrqSources();
            t.ppuAt = t.now;
            t.ppuDueAt = ppuDueAfter(t.now, ppu.dotsBeforeNextEvent());
        }
    }
    if (t.now >= t.apuDueAt) {
        runApuTo(t.now);
        // Before the APU's next event (see APU::cyclesToNextEvent) running it only moves it on.
        t.apuDueAt = t.now + apu.cyclesToNextEvent();
    }
    t.dueAt = std::min(t.ppuDueAt, t.apuDueAt);
}

void CPU::runApuTo(std::uint64_t time) {
    if (time <= timeline.apuAt) return;
    const std::uint64_t owed = time - timeline.apuAt;
    timeline.apuAt = time;  // a DMC read of $4015 inside the run finds nothing owed
    // The DMC's fetch is an ordinary bus read, side effects included.
    const auto busRead = [this](std::uint16_t address) { return read(address); };
    stall += apu.runFor(owed, emulatesAudioTiming, busRead).stallCycles;
    noteIrqSources();
}

[[gnu::always_inline]] inline bool CPU::runStep(std::uint16_t& instructionAddress) {
    timeline.beginStep();
    timeline.now += runInstruction(instructionAddress);
    if (!timeline.isDue()) [[likely]]
        return false;
    runDueEvents();
    return true;
}

// Whoever looks at the machine between runs sees every dot and APU cycle run.
void CPU::finishRun() {
    runQuietDotsTo(timeline.now);
    runApuTo(timeline.now);
    ppu.catchUp();
}

// The plain form frame runs are compared with: the step's dots and APU cycles run
// right after its instruction, nothing left for later.
std::uint64_t CPU::step(bool render) {
    rendering = render;
    timeline.start();
    noteIrqSources();
    std::uint16_t instructionAddress;
    const std::uint64_t elapsed = runInstruction(instructionAddress);
    timeline.now += elapsed;
    const InterruptRequest request = ppu.advance(static_cast<int>(elapsed * dotsPerCpuCycle), render, i);
    if (request) interrupt = *request;
    noteIrqSources();
    runApuTo(timeline.now);
    timeline.ppuAt = timeline.now;
    return elapsed;
}

// The steps of step(render) until the frame changes, in one loop.
void CPU::runFrame(bool render) {
    rendering = render;
    const std::uint64_t frame = ppu.frameCount();
    timeline.start();
    noteIrqSources();
    for (;;) {
        std::uint16_t instructionAddress;
        // The frame ends only in a step that brought the PPU to an event.
        if (runStep(instructionAddress) && ppu.frameCount() != frame) break;
        if (pc <= instructionAddress) [[unlikely]] {
            afterBackwardJump(frame);
            if (ppu.frameCount() != frame) break;
        }
    }
    finishRun();
}

// Called after a jump backwards, between two instructions. A program waiting for
// an interrupt loops over the same instructions with the same registers, reading
// only memory that nothing changes. A pass through such a loop that neither writes
// nor reads a register (nor the board off its read pages, see ReadPages) and ends
// with the registers it began with is repeated exactly by every later pass until
// an interrupt is taken: then only the cycles of the passes are counted, up to the
// next event of the PPU or the APU, where the instruction that reaches it is run as
// a step; and so on until an interrupt is due or the frame ends. The registers are
// then set to those after the last instruction run.
void CPU::skipIdleLoop(std::uint64_t frame) {
    // Registers are compared without the flags first: a pass that repeats itself
    // ends with all of them as it began, which the pass run below checks.
    if (!loopEntry.registersNoted || loopEntry.pc != pc || loopEntry.sp != sp || loopEntry.a != a || loopEntry.x != x ||
        loopEntry.y != y) {
        loopEntry = {sideEffects, true, pc, sp, a, x, y};
        return;
    }
    // An active DMC stalls the CPU now and then, which a pass does not repeat.
    if (stall > 0 || interrupt != Interrupt::none || apu.dmcActive()) return;
    if (irqMayBeHeld() && !i) return;
    const Registers start = registers();
    const std::uint64_t pollsBefore = statusPolls;

    constexpr int maxInstructions = 16;
    std::array<PassCost, maxInstructions> costs;
    std::array<Registers, maxInstructions> after;
    int count = 0;
    // One pass run as ordinary steps, each instruction noted.
    do {
        if (count == maxInstructions) return;
        std::uint16_t instructionAddress;
        const std::uint64_t before = timeline.now;
        runStep(instructionAddress);
        costs[count] = {timeline.now - before, i};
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
    // A pass that polls the PPU's status repeats itself only while the status holds:
    // its instructions are counted while they start before the status may change.
    std::uint64_t until = ~std::uint64_t{0};
    if (statusPolls != pollsBefore) {
        const int holds = ppu.dotsWhileStatusHolds();
        if (holds <= dotsPerCpuCycle) return;
        until = timeline.ppuAt + static_cast<std::uint64_t>(holds / dotsPerCpuCycle - 1);
    }
    setRegisters(after[repeatPass(costs.data(), count, frame, until)]);
}

// Runs the pass over and over until an interrupt is due or the frame ends; returns
// the position in the pass of the last instruction run. Instructions that end before
// the next event are only counted, whole passes at once.
int CPU::repeatPass(const PassCost* costs, int count, std::uint64_t frame, std::uint64_t until) {
    std::uint64_t passCycles = 0;
    for (int k = 0; k < count; ++k) passCycles += costs[k].cycles;
    // Every instruction of the pass polls with the same mask (see skipIdleLoop).
    const bool masked = costs->irqMasked;
    int k = 0;
    const auto next = [count](int position) { return position + 1 == count ? 0 : position + 1; };
    for (;;) {
        const bool untilFirst = until < timeline.dueAt;
        const std::uint64_t end = untilFirst ? until : timeline.dueAt;
        if (end > timeline.now) {
            // An instruction ending before dueAt reaches no event; one ending by `until` starts before it.
            const std::uint64_t room = end - timeline.now - (untilFirst ? 0 : 1);
            std::uint64_t counted = room / passCycles * passCycles;
            while (counted + costs[k].cycles <= room) {
                counted += costs[k].cycles;
                k = next(k);
            }
            cycles += counted;
            timeline.now += counted;
        }
        // The rest runs as steps: the last instruction counted is the one before k.
        if (untilFirst) return k == 0 ? count - 1 : k - 1;
        timeline.beginStep();
        cycles += costs[k].cycles;
        timeline.now += costs[k].cycles;
        runDueEvents();
        if (interrupt != Interrupt::none || ppu.frameCount() != frame || (!masked && irqMayBeHeld())) return k;
        k = next(k);
    }
}

}  // namespace kestrel
