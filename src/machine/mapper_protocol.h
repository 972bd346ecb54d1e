#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/interrupt.h"
#include "machine/mapper_state.h"
#include "machine/mirroring_mode.h"
#include "video/screen_timing.h"

namespace kestrel {

// The PPU flags a board sees on every step.
struct PpuStepFlags {
    bool showBackground = false;  // PPUMASK bit 3
    bool showSprites = false;     // PPUMASK bit 4
    bool spriteSize8x16 = false;  // PPUCTRL bit 5
};

// Where reads may go straight to the board's memory, without asking the board: a
// pointer per page to the bytes the page reads, null where the board must be asked.
// A board keeps off the table every read that changes anything or whose byte can
// change other than by a write through it, and renews its pages whenever a bank,
// a mode or its memory moves.
struct ReadPages {
    static constexpr int cpuPageBits = 8;  // 256-byte pages of the CPU's $0000-$FFFF (the bus uses those from $5000)
    static constexpr int patternPageBits = 10;  // 1 KB pages of the PPU's $0000-$1FFF
    std::array<const std::uint8_t*, 256> cpu{};
    std::array<const std::uint8_t*, 8> pattern{};
    // The offset into the console's nametable memory of each 1 KB nametable, -1 where
    // the PPU asks (the board's own memory, or mirroringMode).
    std::array<std::int16_t, 4> nameTables{-1, -1, -1, -1};
    // Where the offset is -1: the board's own 1 KB the nametable reads, null where
    // the PPU asks the board.
    std::array<const std::uint8_t*, 4> boardNameTables{};
    // Bit i set where pattern page i, or nametable i, reads nowhere but through the board.
    std::uint8_t patternPagesOff = 0xFF;
    std::uint8_t nameTablesOff = 0x0F;
};

// The cartridge-board contract. The PPU owns the board; the CPU bus reaches it
// through the PPU. hasStep and hasExtendedNametableMapping are read once, when
// the PPU is created, and must never change afterwards.
class MapperProtocol {
public:
    MapperProtocol() = default;
    // A copy points into the original's memory, so it starts with no pages.
    MapperProtocol(const MapperProtocol&) {}
    MapperProtocol& operator=(const MapperProtocol&) {
        pages_ = {};
        return *this;
    }
    virtual ~MapperProtocol() = default;

    // The CPU's and the PPU's reads take a page where there is one, and call cpuRead
    // or ppuRead otherwise; a board that fills none is read through those alone.
    const ReadPages& readPages() const { return pages_; }

    virtual bool hasStep() const = 0;
    virtual bool hasExtendedNametableMapping() const = 0;
    virtual MirroringMode mirroringMode() const = 0;

    virtual MapperState mapperState() const = 0;
    virtual void setMapperState(const MapperState& state) = 0;

    virtual std::uint8_t cpuRead(std::uint16_t address) = 0;
    virtual void cpuWrite(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t ppuRead(std::uint16_t address) = 0;
    virtual void ppuWrite(std::uint16_t address, std::uint8_t value) = 0;

    // Called once per PPU cycle when hasStep is true, after the PPU's own work.
    virtual InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) = 0;

    // A stepping board may tell when its next step that matters comes, and the PPU
    // then leaves out the steps before it. Read once, like hasStep; a board that
    // says false is stepped on every cycle.
    virtual bool hasNextEvent() const { return false; }

    // The step that cannot be left out, as PPU cycles after step(scanline, cycle,
    // flags), which the PPU has just made: 1 is the next cycle. Every step before it
    // must request nothing and change nothing but what catchUp sets from the
    // positions passed. The answer may assume that meanwhile the flags stay the same,
    // the CPU neither writes to the board nor reads it off its pages, the PPU writes
    // nothing through it and no state is set: the PPU asks again after any of these.
    // An odd frame may be one cycle short, so a distance that crosses the end of a
    // frame counts that frame one cycle shorter (see cyclesUntil).
    virtual int nextEvent(int /*scanline*/, int /*cycle*/, PpuStepFlags /*flags*/) const { return 1; }

    // Sets what the steps left out since the last one made or the last catching up
    // would have set, up to the step at (scanline, cycle) or up to the one before it.
    // The PPU calls it before anything may look at the board and before it makes a
    // step after leaving some out; nothing the board's reads give may depend on such
    // values before its next event.
    virtual void catchUp(int /*scanline*/, int /*cycle*/, PpuStepFlags /*flags*/, bool /*includingThisCycle*/) {}

    // A next event that never comes by itself.
    static constexpr int noEvent = 1 << 30;

    // Whether the board holds the CPU's IRQ line: from a step that requested the
    // interrupt until the board's acknowledgement. Asked only after such a step.
    virtual bool irqLine() const { return false; }

protected:
    // Points the CPU pages of [first, first + size) at memory, or takes them off the
    // table with null; first and size are multiples of the page size.
    void setCpuPages(std::uint16_t first, std::size_t size, const std::uint8_t* memory) {
        constexpr std::size_t page = std::size_t{1} << ReadPages::cpuPageBits;
        for (std::size_t offset = 0; offset < size; offset += page)
            pages_.cpu[(first + offset) >> ReadPages::cpuPageBits] = memory ? memory + offset : nullptr;
    }
    // The same for a board that only ever sets the range as a whole: a range whose
    // first page is right already is left as it is, which makes renewing cheap.
    void renewCpuPages(std::uint16_t first, std::size_t size, const std::uint8_t* memory) {
        if (pages_.cpu[first >> ReadPages::cpuPageBits] != memory) setCpuPages(first, size, memory);
    }
    // The same for the pattern pages.
    void setPatternPages(std::uint16_t first, std::size_t size, const std::uint8_t* memory) {
        constexpr std::size_t page = std::size_t{1} << ReadPages::patternPageBits;
        for (std::size_t offset = 0; offset < size; offset += page) {
            const std::size_t index = ((first + offset) >> ReadPages::patternPageBits) & 7;
            pages_.pattern[index] = memory ? memory + offset : nullptr;
            const auto bit = static_cast<std::uint8_t>(1u << index);
            pages_.patternPagesOff =
                static_cast<std::uint8_t>(memory ? pages_.patternPagesOff & ~bit : pages_.patternPagesOff | bit);
        }
    }
    // The nametables of a board that keeps them in the console's memory as mode mirrors them.
    void setNameTablePages(MirroringMode mode) {
        for (unsigned table = 0; table < 4; ++table)
            pages_.nameTables[table] = static_cast<std::int16_t>(nameTableOffset(mode, table));
        pages_.nameTablesOff = 0;
    }
    // A nametable in the board's own memory, or off the table with null.
    void setBoardNameTablePage(unsigned table, const std::uint8_t* memory) {
        pages_.nameTables[table & 3] = -1;
        pages_.boardNameTables[table & 3] = memory;
        const auto bit = static_cast<std::uint8_t>(1u << (table & 3));
        pages_.nameTablesOff =
            static_cast<std::uint8_t>(memory ? pages_.nameTablesOff & ~bit : pages_.nameTablesOff | bit);
    }

private:
    ReadPages pages_;
};

// The PPU cycles from (scanline, cycle) to the next time the PPU is at (targetLine,
// targetCycle), with the frame's end counted one cycle early; 1 for a position
// outside the frame.
constexpr int cyclesUntil(int scanline, int cycle, int targetLine, int targetCycle) {
    const int from = framePosition(scanline, cycle);
    const int to = framePosition(targetLine, targetCycle);
    if (from < 0 || from >= dotsPerFrame || to < 0 || to >= dotsPerFrame) return 1;
    if (to > from) return to - from;
    // Wrapping: the possibly skipped cycle is not counted (none lies between the frame's last cycle and the next).
    const int between = dotsPerFrame - 1 - from + to;
    return between > 1 ? between : 1;
}

}  // namespace kestrel
