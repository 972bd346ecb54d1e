#pragma once

#include "machine/mapper_protocol.h"
#include "video/screen_timing.h"

namespace kestrel {

// A stepping board whose step is, at most cycles, a call that changes nothing and
// requests nothing. It tells the PPU how many such calls follow the one just made,
// and the PPU leaves them out: the board's results stay exactly those of a step on
// every cycle, at a fraction of the calls.
class IdleStepsBoard : public MapperProtocol {
public:
    // A promise that needs no renewal.
    static constexpr int idleForever = 1 << 30;

    // Asked right after step(scanline, cycle, flags): how many of the following step
    // calls are certain to request nothing and to change nothing but what settle
    // sets from the positions passed. The promise may assume
    // that meanwhile the flags stay the same, the CPU writes nothing to the board and
    // the PPU writes nothing through it, and no state is set; the PPU asks again after
    // any of these. Nothing else reaching the board may break it, but a CPU read that
    // does must say so (idlePromiseBroken). An odd frame may be one cycle short, so a count that crosses the end
    // of a frame counts that frame one cycle shorter (see idleCyclesBefore).
    virtual int idleStepsAfter(int scanline, int cycle, PpuStepFlags flags) const = 0;

    // Sets what the steps left out since the last one made or the last settling would
    // have set, up to the step at (scanline, cycle) or up to the one before it. The
    // PPU calls it before anything may look at the board (see PPU::catchUp) and before
    // it makes a step after leaving some out; nothing the board's reads give may depend
    // on such values while its promise lasts.
    virtual void settle(int /*scanline*/, int /*cycle*/, PpuStepFlags /*flags*/, bool /*includingThisCycle*/) {}

    // Set by the board when a CPU read changes what its next steps do. The PPU then
    // makes the step of the first cycle after the instruction that read, clears
    // the flag and asks again.
    bool idlePromiseBroken = false;
};

// The PPU cycles strictly between (scanline, cycle) and the next time the PPU is at
// (targetLine, targetCycle), with the frame's end counted one cycle early. 0 for a
// position outside the frame.
constexpr int idleCyclesBefore(int scanline, int cycle, int targetLine, int targetCycle) {
    const int from = framePosition(scanline, cycle);
    const int to = framePosition(targetLine, targetCycle);
    if (from < 0 || from >= dotsPerFrame || to < 0 || to >= dotsPerFrame) return 0;
    if (to > from) return to - from - 1;
    // Wrapping: the possibly skipped cycle is not counted (none lies between the frame's last cycle and the next).
    const int between = dotsPerFrame - 1 - from + to - 1;
    return between > 0 ? between : 0;
}

}  // namespace kestrel
