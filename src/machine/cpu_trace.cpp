/*
 * Formats the instruction at the CPU's pc and the current registers as one line of text, without
 * executing anything. traceLine peeks three bytes, looks the first up in the instruction table,
 * and lets the entry's size, mode and operation decide which bytes, operand form and mnemonic are
 * printed. The mnemonic array is tied to the Operation enum by position, so the two must keep the
 * same order.
 */
#include "machine/cpu_trace.h"

#include <array>
#include <cstdio>

#include "machine/instruction_table.h"

namespace kestrel {

namespace {

// Indexed by the numeric value of Operation. The assertion below checks only the count, so two
// swapped names would compile and mislabel the trace.
constexpr std::array<const char*, 75> mnemonics = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS", "CLC", "CLD",
    "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSR", "LDA",
    "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL", "ROR", "RTI", "RTS", "SBC", "SEC",
    "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY", "TSX", "TXA", "TXS", "TYA", "AHX", "ALR", "ANC", "ARR",
    "AXS", "DCP", "ISC", "KIL", "LAS", "LAX", "RLA", "RRA", "SAX", "SHX", "SHY", "SLO", "SRE", "TAS", "XAA",
};
static_assert(static_cast<std::size_t>(Operation::XAA) + 1 == mnemonics.size());

// RAM is mirrored every $0800 bytes, as in CPU::readOn. From $2000 to $4FFF it returns 0 without
// touching a register, so an instruction located there is shown as opcode $00, BRK.
std::uint8_t peek(CPU& cpu, std::uint16_t address) {
    if (address < 0x2000) return cpu.ram[address & 0x07FF];
    if (address >= 0x5000) return cpu.ppu.mapper->cpuRead(address);
    return 0;
}

// pc is the address of the opcode itself. Implied mode leaves the text empty.
std::string operandText(const Instruction& instruction, std::uint16_t pc, std::uint8_t low, std::uint8_t high) {
    const unsigned word = low | high << 8;
    char text[32] = {};
    switch (instruction.mode) {
        case AddressingMode::absolute: std::snprintf(text, sizeof text, "$%04X", word); break;
        case AddressingMode::absoluteX: std::snprintf(text, sizeof text, "$%04X,X", word); break;
        case AddressingMode::absoluteY: std::snprintf(text, sizeof text, "$%04X,Y", word); break;
        case AddressingMode::accumulator: std::snprintf(text, sizeof text, "A"); break;
        case AddressingMode::immediate: std::snprintf(text, sizeof text, "#$%02X", low); break;
        case AddressingMode::implied: break;
        case AddressingMode::indexedIndirect: std::snprintf(text, sizeof text, "($%02X,X)", low); break;
        case AddressingMode::indirect: std::snprintf(text, sizeof text, "($%04X)", word); break;
        case AddressingMode::indirectIndexed: std::snprintf(text, sizeof text, "($%02X),Y", low); break;
        case AddressingMode::relative:
            // Prints the branch target, not the offset: at $C000 with low = $FE it gives $C000.
            // The cast wraps the sum to 16 bits, which keeps it to four digits.
            std::snprintf(text, sizeof text, "$%04X", static_cast<std::uint16_t>(pc + 2 + static_cast<std::int8_t>(low)));
            break;
        case AddressingMode::zeroPage: std::snprintf(text, sizeof text, "$%02X", low); break;
        case AddressingMode::zeroPageX: std::snprintf(text, sizeof text, "$%02X,X", low); break;
        case AddressingMode::zeroPageY: std::snprintf(text, sizeof text, "$%02X,Y", low); break;
    }
    return text;
}

}  // namespace

std::string traceLine(CPU& cpu) {
    const std::uint16_t pc = cpu.pc;
    const std::uint8_t opcode = peek(cpu, pc);
    const Instruction& instruction = instructionTable[opcode];
    // Both following bytes are peeked whatever the size; the size tests below decide which are
    // shown.
    const std::uint8_t low = peek(cpu, static_cast<std::uint16_t>(pc + 1));
    const std::uint8_t high = peek(cpu, static_cast<std::uint16_t>(pc + 2));

    // Three bytes take 8 characters and the terminator, which is also the width of their column in
    // the line.
    char bytes[12] = {};
    if (instruction.size == 1) std::snprintf(bytes, sizeof bytes, "%02X", opcode);
    if (instruction.size == 2) std::snprintf(bytes, sizeof bytes, "%02X %02X", opcode, low);
    if (instruction.size == 3) std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", opcode, low, high);

    const std::string disassembly =
        std::string(mnemonics[static_cast<std::size_t>(instruction.operation)]) + " " +
        operandText(instruction, pc, low, high);

    // The fixed columns take 78 characters and a 64-bit cycle count at most 20, so the line fits.
    char line[128];
    std::snprintf(line, sizeof line, "%04X  %-8s  %-31s A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu", pc, bytes,
                  disassembly.c_str(), cpu.a, cpu.x, cpu.y, cpu.flags(), cpu.sp,
                  static_cast<unsigned long long>(cpu.cycles));
    return line;
}

}  // namespace kestrel
