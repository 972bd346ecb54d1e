/*
 * Turns a processor state and the bytes at its program counter into one fixed-column trace line.
 * The opcode selects a table entry whose size, operation and addressing mode decide the byte
 * column, the mnemonic and how the operand is resolved. Memory is reached solely through the
 * caller's peek function, and an address it declines shortens the operand text instead of failing
 * the line. Registers and counters are appended last, also when the opcode itself could not be
 * read.
 */
#include "trace_format.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "machine/instruction_table.h"

namespace kestrel {
namespace {

using Mode = AddressingMode;

// Mnemonics in Operation order; ISC is written ISB as in the nestest log.
constexpr std::array<std::string_view, 75> mnemonics = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS", "CLC", "CLD",
    "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSR", "LDA",
    "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL", "ROR", "RTI", "RTS", "SBC", "SEC",
    "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY", "TSX", "TXA", "TXS", "TYA", "AHX", "ALR", "ANC", "ARR",
    "AXS", "DCP", "ISB", "KIL", "LAS", "LAX", "RLA", "RRA", "SAX", "SHX", "SHY", "SLO", "SRE", "TAS", "XAA",
};
// This compares the count, not the order: a new operation needs its name at the same position as
// its enumerator.
static_assert(static_cast<std::size_t>(Operation::XAA) + 1 == mnemonics.size());

// Unofficial: the operations after TYA, every NOP but $EA, and the second SBC #.
bool isOfficial(std::uint8_t opcode) {
    const Operation operation = instructionTable[opcode].operation;
    if (static_cast<int>(operation) > static_cast<int>(Operation::TYA)) return false;
    if (operation == Operation::NOP) return opcode == 0xEA;
    // $EB shares its operation with the official SBC opcodes, so only the opcode value can tell it
    // apart.
    return opcode != 0xEB;
}

// Cuts anything beyond 63 characters. The widest use, the PPU and cycle counters, needs at most
// 53: two ints of 11 characters, a 20-digit count and 11 characters of fixed text.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

}  // namespace

int instructionLength(std::uint8_t opcode) { return instructionTable[opcode].size; }

// The columns are 6 characters for the address, 9 for the bytes, 1 for the mark and at least 32
// for the instruction, so the registers normally start at offset 48.
std::string formatTraceLine(const TraceState& state, const PeekFunction& peek) {
    const auto peekByte = [&peek](std::uint16_t address) { return peek(address); };
    // The cast wraps at the top of memory: the byte after $FFFF is taken from $0000.
    const auto byteAt = [&peekByte, &state](int offset) {
        return peekByte(static_cast<std::uint16_t>(state.pc + offset));
    };
    // A zero-page or absolute pointer: both halves readable, or nothing.
    const auto peekWord = [&peekByte](std::uint16_t low, std::uint16_t high) -> std::optional<std::uint16_t> {
        const auto l = peekByte(low), h = peekByte(high);
        if (!l || !h) return std::nullopt;
        return static_cast<std::uint16_t>(*l | (*h << 8));
    };
    // Yields an empty string for an unreadable address, which drops the " = " part from the
    // operand.
    const auto value = [&peekByte](std::uint16_t address) {
        const auto v = peekByte(address);
        return v ? format(" = %02X", *v) : std::string();
    };

    std::string line = format("%04X  ", state.pc);
    const auto opcodeByte = byteAt(0);
    if (!opcodeByte) {
        // The program counter sits in register space: nothing can be decoded safely.
        line += "??        ???";
        // 48 is 6 + 9 + 1 + 32, which lines the registers up with those of decoded lines.
        line.resize(48, ' ');
    } else {
        const Instruction& instruction = instructionTable[*opcodeByte];
        const int length = instruction.size;
        std::array<std::uint8_t, 3> bytes{*opcodeByte, 0, 0};
        std::string byteText;
        for (int i = 0; i < length; ++i) {
            if (i > 0) {
                // An unreadable operand byte is shown as 00 and decoded as 0.
                bytes[static_cast<std::size_t>(i)] = byteAt(i).value_or(0);
                byteText += ' ';
            }
            byteText += format("%02X", bytes[static_cast<std::size_t>(i)]);
        }
        // Three bytes take 8 characters, so 9 leaves a space before the mark even for the longest
        // instruction.
        byteText.resize(9, ' ');
        line += byteText;
        line += isOfficial(*opcodeByte) ? ' ' : '*';

        const std::uint8_t operand8 = bytes[1];
        // Operands are stored low byte first: F5 C5 gives $C5F5.
        const std::uint16_t operand16 = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
        const bool isJump = instruction.operation == Operation::JMP || instruction.operation == Operation::JSR;
        std::string text(mnemonics[static_cast<std::size_t>(instruction.operation)]);
        switch (instruction.mode) {
        case Mode::implied:
            break;
        case Mode::accumulator:
            text += " A";
            break;
        case Mode::immediate:
            text += format(" #$%02X", operand8);
            break;
        case Mode::zeroPage:
            text += format(" $%02X", operand8) + value(operand8);
            break;
        case Mode::zeroPageX:
        case Mode::zeroPageY: {
            const bool useX = instruction.mode == Mode::zeroPageX;
            // The cast keeps the index within page zero: $F0 plus an index of $20 reaches $10, not
            // $0110.
            const auto effective = static_cast<std::uint8_t>(operand8 + (useX ? state.x : state.y));
            text += format(" $%02X,%c @ %02X", operand8, useX ? 'X' : 'Y', effective) + value(effective);
            break;
        }
        case Mode::absolute:
            text += format(" $%04X", operand16);
            // For JMP and JSR the operand is a destination, not data to load, so no memory value
            // is shown.
            if (!isJump) text += value(operand16);
            break;
        case Mode::absoluteX:
        case Mode::absoluteY: {
            const bool useX = instruction.mode == Mode::absoluteX;
            // Indexing here may cross a page and wraps only at 16 bits: $02FF plus 1 is $0300,
            // $FFFF plus 1 is $0000.
            const auto effective = static_cast<std::uint16_t>(operand16 + (useX ? state.x : state.y));
            text += format(" $%04X,%c @ %04X", operand16, useX ? 'X' : 'Y', effective) + value(effective);
            break;
        }
        // For an operand of $02FF the low byte is read at $02FF and the high byte at $0200.
        case Mode::indirect: {
            // The pointer's high byte comes from the same page (the 6502's wrap).
            const auto high = static_cast<std::uint16_t>((operand16 & 0xFF00) | ((operand16 + 1) & 0x00FF));
            text += format(" ($%04X)", operand16);
            if (const auto target = peekWord(operand16, high)) text += format(" = %04X", *target);
            break;
        }
        case Mode::indexedIndirect: {
            // X is added before the pointer is fetched, and both halves stay in page zero: a
            // pointer at $FF takes its high byte from $00.
            const auto pointer = static_cast<std::uint8_t>(operand8 + state.x);
            text += format(" ($%02X,X) @ %02X", operand8, pointer);
            if (const auto target = peekWord(pointer, static_cast<std::uint8_t>(pointer + 1))) {
                text += format(" = %04X", *target) + value(*target);
            }
            break;
        }
        case Mode::indirectIndexed: {
            text += format(" ($%02X),Y", operand8);
            // Y is added after the fetch. With $00 $03 stored at $10 and Y at 5, operand $10 gives
            // base $0300 and effective address $0305.
            if (const auto base = peekWord(operand8, static_cast<std::uint8_t>(operand8 + 1))) {
                const auto effective = static_cast<std::uint16_t>(*base + state.y);
                text += format(" = %04X @ %04X", *base, effective) + value(effective);
            }
            break;
        }
        case Mode::relative: {
            // The signed offset counts from the next instruction, hence the 2: at $C000 an operand
            // of $FE is -2 and the target is $C000 itself.
            const auto target = static_cast<std::uint16_t>(state.pc + 2 + static_cast<std::int8_t>(operand8));
            text += format(" $%04X", target);
            break;
        }
        }
        // Long operands push the registers right rather than being cut.
        if (text.size() < 32) text.resize(32, ' ');
        else text += ' ';
        line += text;
    }
    line += format("A:%02X X:%02X Y:%02X P:%02X SP:%02X", state.a, state.x, state.y, state.p, state.sp);
    line += format(" PPU:%3d,%3d CYC:%llu", state.scanline, state.dot,
                   static_cast<unsigned long long>(state.cycles));
    return line;
}

}  // namespace kestrel
