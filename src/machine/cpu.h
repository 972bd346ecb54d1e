#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "audio/apu.h"
#include "machine/controller.h"
#include "machine/field_list.h"
#include "machine/interrupt.h"
#include "machine/mapper_protocol.h"
#include "machine/timeline.h"
#include "video/ppu.h"
#include "video/screen_timing.h"

namespace kestrel {

// The 6502-family processor with its system bus. Holds the APU, the PPU (and
// through it the board), the two joypads and the 2 KB of work RAM.
struct CPU {
    CPU(APU audio, PPU picture, bool emulatesAudioTimingMode);

    // One unit of work: a stall cycle, or one instruction together with a pending
    // interrupt entry, followed by the PPU and APU catching up. Returns the cycles used.
    // The plain form of a frame run: everything is caught up after every step.
    std::uint64_t step(bool render);
    void reset();

    // Steps until the PPU's frame counter changes, with the PPU and the APU caught
    // up only when touched or at their next events (see Timeline); ends caught up.
    void runFrame(bool render);

    // RAM and the board's pages are read inline: they are almost every access.
    std::uint8_t read(std::uint16_t address) {
        if (address < 0x2000) return ram[address & 0x07FF];
        if (address >= 0x5000) return readBoardArea(address);
        return readRegisters(address);
    }
    // The same for the instruction bytes, which almost always lie on the board's pages.
    std::uint8_t readCode(std::uint16_t address) {
        if (address >= 0x5000) return readBoardArea(address);
        if (address < 0x2000) return ram[address & 0x07FF];
        return readRegisters(address);
    }
    void write(std::uint16_t address, std::uint8_t value);

    std::uint8_t flags() const;

    // The interrupt the next step enters before its instruction: the NMI the PPU
    // raised, or an IRQ while some source holds the line and the interrupt-disable
    // flag, as the last poll saw it, is clear.
    Interrupt pendingInterrupt() const;

    // The instruction for one opcode; reached through the opcode dispatch table.
    template <std::uint8_t opcode>
    void execute();
    using OpcodeHandler = void (*)(CPU&);
    static const std::array<OpcodeHandler, 256> opcodeHandlers;
    void setFlags(std::uint8_t value);

    APU apu;
    PPU ppu;
    bool isHalted = false;
    std::array<Controller, 2> controllers{};
    bool emulatesAudioTiming = false;
    std::array<std::uint8_t, 2048> ram{};
    std::uint64_t cycles = 0;
    std::uint16_t pc = 0;
    std::uint8_t sp = 0;
    std::uint8_t a = 0, x = 0, y = 0;
    bool c = false, z = false, i = false, d = false, b = false, u = false, v = false, n = false;
    // A pending NMI. IRQ is a level held by its sources (the board, the APU) until
    // they are acknowledged; it is never stored here.
    Interrupt interrupt = Interrupt::none;
    std::uint64_t stall = 0;

    // The fields of the record "cpuState" (see machine/field_list.h).
    template <class V, class Self>
    static void visitFields(V& visit, Self& self) {
        visit.part("apu", self.apu);
        visit.part("ppu", self.ppu);
        visit.unsaved("isHalted", self.isHalted);        // a restored machine runs
        visit.unsaved("controllers", self.controllers);  // joypads are the host's
        visit.unsaved("emulatesAudioTiming", self.emulatesAudioTiming);
        visit("ram", self.ram);
        visit("cycles", self.cycles);
        visit("pc", self.pc);
        visit("sp", self.sp);
        visit("a", self.a);
        visit("x", self.x);
        visit("y", self.y);
        visit.bits("flags", self.c, self.z, self.i, self.d, self.b, self.u, self.v, self.n);
        visit.writtenOnly("interrupt", self.interrupt);  // a pending entry is not resumed
        visit("stall", self.stall);
        visit.unsaved("stepStart", self.stepStart);
        visit.unsaved("iChangedAt", self.iChangedAt);  // a restored machine polls the flag it has
        visit.unsaved("iBefore", self.iBefore);
        visit.unsaved("timeline", self.timeline);
        visit.unsaved("rendering", self.rendering);
        visit.unsaved("irqSourcesNoted", self.irqSourcesNoted);
        visit.unsaved("sideEffects", self.sideEffects);
        visit.unsaved("statusPolls", self.statusPolls);
        visit.unsaved("loopEntry", self.loopEntry);
    }

private:
    // Whether any IRQ source may hold the line; the board's word is asked only when it counts.
    bool irqMayBeHeld() const { return apu.irqLine() || ppu.boardIrqRaised(); }
    // Only the APU's cycles and the PPU's board steps raise an IRQ source: irqMayBeHeld
    // is noted after each run of them (and at the start of a run, for whatever was
    // done to the machine since), and the poll before an instruction looks at the note.
    void noteIrqSources() { irqSourcesNoted = irqMayBeHeld(); }
    bool irqLineHeld() const;
    bool irqMaskedAtPoll() const { return cycles == iChangedAt ? iBefore : i; }
    void enterPendingInterrupt();
    // Sets i from an instruction whose change the next interrupt poll does not see yet.
    void setIAfterPoll(bool value) {
        iBefore = i;
        iChangedAt = cycles;
        i = value;
    }
    // Reads that miss both RAM and the board's pages are the rare ones: cold, so that
    // the instructions reading through `read` do not set up a frame for them.
    [[gnu::cold]] std::uint8_t readRegisters(std::uint16_t address);
    // A write to $2000-$2007: like touchPpu, with the next event asked again only
    // after a register that may bring it nearer.
    [[gnu::noinline]] void writePpuRegister(std::uint16_t address, std::uint8_t value);
    [[gnu::noinline]] void writeBoard(std::uint16_t address, std::uint8_t value);
    // $4000-$4FFF: the APU, OAM DMA and the joypads.
    [[gnu::noinline]] void writeIoRegister(std::uint16_t address, std::uint8_t value);
    void enterInterrupt(std::uint16_t vector);
    // BRK and IRQ entry: an NMI due within their first four cycles takes their vector.
    std::uint16_t vectorTakenBy(std::uint16_t vector);
    std::uint64_t runInstruction(std::uint16_t& instructionAddress);
    // One step on the clock; true when it reached an event and components caught up.
    bool runStep(std::uint16_t& instructionAddress);
    // A step that reached the PPU's or the APU's next event: the components due catch up to its end.
    void runDueEvents();
    // Inside an instruction that touches the PPU (or the board): the PPU is brought
    // to where the step began, `touch` is done, and the PPU's next event is asked
    // again from there, for what the touch may have moved.
    template <class Touch>
    auto touchPpu(Touch&& touch) {
        runQuietDotsTo(timeline.stepStart);
        if constexpr (std::is_void_v<std::invoke_result_t<Touch>>) {
            touch();
            askPpuNextEvent();
        } else {
            const auto result = touch();
            askPpuNextEvent();
            return result;
        }
    }
    void askPpuNextEvent() { timeline.schedulePpu(ppuDueAfter(timeline.stepStart, ppu.dotsBeforeNextEvent())); }
    // ppuDueAt for the PPU standing at `from` with that many quiet dots ahead.
    static std::uint64_t ppuDueAfter(std::uint64_t from, int quietDots) {
        return from + static_cast<std::uint64_t>(quietDots / dotsPerCpuCycle) + 1;
    }
    // The PPU from where it stands to `time`: dots that dotsBeforeNextEvent said hold no event.
    void runQuietDotsTo(std::uint64_t time);
    // The same as touchPpu for the APU: it is brought to where the step began, and its
    // next event asked again after the step.
    void catchUpApu();
    void finishRun();
    // The one place the APU runs: from where it stands to `time`, in one go, with
    // sound or without (emulatesAudioTiming).
    void runApuTo(std::uint64_t time);
    // $5000-$FFFF: through the board's pages where it has one.
    [[gnu::always_inline]] std::uint8_t readBoardArea(std::uint16_t address) {
        if (const std::uint8_t* page = ppu.board().readPages().cpu[address >> ReadPages::cpuPageBits]) [[likely]]
            return page[address & ((1 << ReadPages::cpuPageBits) - 1)];
        return readBoardOffPages(address);
    }
    // The board keeps off its pages every read that may change or sense anything.
    [[gnu::cold]] std::uint8_t readBoardOffPages(std::uint16_t address);

    // What the program sees of the CPU between two instructions.
    struct Registers {
        std::uint16_t pc;
        std::uint8_t sp, a, x, y, flags;
        bool isHalted;
        bool operator==(const Registers&) const = default;
        bool isIrqMasked() const { return (flags & 0x04) != 0; }
    };
    Registers registers() const { return {pc, sp, a, x, y, flags(), isHalted}; }
    void setRegisters(const Registers& r);
    // The cycle count when the current step began, and where the last CLI, SEI or
    // PLP ended with the flag it replaced (the poll after it still sees that one).
    std::uint64_t stepStart = 0;
    std::uint64_t iChangedAt = ~std::uint64_t{0};
    bool iBefore = false;
    Timeline timeline;
    bool rendering = true;        // the run's render flag, for the dots it runs at events and catch-ups
    bool irqSourcesNoted = true;  // see noteIrqSources
    // Writes, register reads and board reads off its pages: the bus accesses that
    // may change or sense anything outside the CPU and its unchanging memory.
    std::uint64_t sideEffects = 0;
    std::uint64_t statusPolls = 0;  // $2002 reads that changed nothing
    // Where the last backward jump landed. A loop repeats itself only if it comes
    // back with nothing touched, so most backward jumps (loops that write) are told
    // by the count of side effects alone; the registers are noted on the next arrival
    // with the same count and compared on the one after.
    struct LoopEntry {
        std::uint64_t sideEffects = ~std::uint64_t{0};
        bool registersNoted = false;
        std::uint16_t pc = 0;
        std::uint8_t sp = 0, a = 0, x = 0, y = 0;
    } loopEntry;
    void afterBackwardJump(std::uint64_t frame) {
        if (sideEffects != loopEntry.sideEffects) {
            loopEntry.sideEffects = sideEffects;
            loopEntry.registersNoted = false;
            return;
        }
        skipIdleLoop(frame);
    }
    void skipIdleLoop(std::uint64_t frame);
    // An instruction of a repeated pass: its cycles and the interrupt-disable flag after it.
    struct PassCost {
        std::uint64_t cycles;
        bool irqMasked;
    };
    int repeatPass(const PassCost* costs, int count, std::uint64_t frame, std::uint64_t until);
    void oamDma(std::uint8_t page);

    void push(std::uint8_t value) { write(0x0100 | sp--, value); }
    std::uint8_t pull() { return read(0x0100 | ++sp); }
    void push16(std::uint16_t value) {
        push(static_cast<std::uint8_t>(value >> 8));
        push(static_cast<std::uint8_t>(value));
    }
    std::uint16_t pull16() {
        const std::uint8_t low = pull();
        return static_cast<std::uint16_t>(low | (pull() << 8));
    }
    std::uint16_t boardWord(std::uint16_t address);
    void setZN(std::uint8_t value) {
        z = value == 0;
        n = (value & 0x80) != 0;
    }
};

}  // namespace kestrel
