#pragma once

#include <string>

#include "machine/cpu.h"

namespace kestrel {

// One line per instruction, before it runs, in the CPU columns of the widely used
// nestest log: "C000  4C F5 C5  JMP $C5F5    A:00 X:00 Y:00 P:24 SP:FD CYC:0".
// Instruction bytes are peeked from RAM or the board, so tracing has no side effects
// on PPU or APU registers.
std::string traceLine(CPU& cpu);

}  // namespace kestrel
