#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrel {

// The machine's one clock, counted in CPU cycles (stall cycles included), with the
// place on it each component behind the CPU has reached and when it next has
// something to do. Between two events the PPU and the APU are not advanced at all:
// they catch up when the program touches them, or when the earlier of their next
// events, the one value the CPU loop compares after each step, comes due.
struct Timeline {
    std::uint64_t now = 0;
    // Where the current step began. The dots and APU cycles of a step run after its
    // instruction, so inside it a component is caught up to here, not to now.
    std::uint64_t stepStart = 0;
    std::uint64_t ppuAt = 0;
    std::uint64_t apuAt = 0;
    // The first time at which running the component on would reach its next event:
    // a step that ends there or later catches the component up.
    std::uint64_t ppuDueAt = 0;
    std::uint64_t apuDueAt = 0;
    std::uint64_t dueAt = 0;

    bool isDue() const { return now >= dueAt; }
    void beginStep() { stepStart = now; }

    void schedulePpu(std::uint64_t at) {
        ppuDueAt = at;
        dueAt = std::min(ppuDueAt, apuDueAt);
    }
    void scheduleApu(std::uint64_t at) {
        apuDueAt = at;
        dueAt = std::min(ppuDueAt, apuDueAt);
    }
    // Every component stands at now and is asked its next event after the next step:
    // how a run begins, whatever was done to the machine since the last one.
    void start() {
        stepStart = ppuAt = apuAt = now;
        ppuDueAt = apuDueAt = dueAt = now;
    }
};

}  // namespace kestrel
