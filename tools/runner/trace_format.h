#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrel {

// The processor as a trace line shows it, taken before the instruction runs.
struct TraceState {
    std::uint16_t pc = 0;
    std::uint8_t a = 0, x = 0, y = 0, p = 0, sp = 0;
    int scanline = 0, dot = 0;
    std::uint64_t cycles = 0;
};

// Reads a byte without side effects, or nothing where a read could change the
// machine (PPU, APU and joypad registers, board registers).
using PeekFunction = std::function<std::optional<std::uint8_t>(std::uint16_t)>;

// One line in the layout of the nestest log:
// "C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:240,340 CYC:0"
// Unofficial operations carry '*' before the mnemonic; operands show the bytes they
// reach where those can be read safely.
std::string formatTraceLine(const TraceState& state, const PeekFunction& peek);

// Instruction length in bytes, 1 to 3, by opcode.
int instructionLength(std::uint8_t opcode);

}  // namespace kestrel
