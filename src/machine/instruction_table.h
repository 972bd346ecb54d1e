/*
 * Describes each of the 256 opcodes by operation, addressing mode, cycle counts and length, in a
 * table built at compile time. The opcode byte is the index, so an entry's position is its meaning
 * and entries must not be moved. CPU::execute takes its entry as a constant and derives the
 * operand address, pc advance and timing from it, while traceLine looks entries up at run time to
 * print them. A changed entry therefore affects both execution and the trace.
 */
#pragma once

#include <array>
#include <cstdint>

namespace kestrel {

// Numbered as stored in the instruction table.
enum class AddressingMode : std::uint8_t {
    // The two bytes after the opcode form the address, low byte first.
    absolute = 0,
    // Adds x to a 16-bit base; the sum may land on another page, which can cost a cycle. absoluteY
    // does the same with y.
    absoluteX = 1,
    absoluteY = 2,
    accumulator = 3,
    // The operand is the byte after the opcode, so execute uses that byte's own address.
    immediate = 4,
    implied = 5,
    // x selects the pointer in page 0, before the pointer is read.
    indexedIndirect = 6,
    // Used by one entry, the JMP at $6C.
    indirect = 7,
    // y is added to the address read from the page 0 pointer, so this mode can cross a page.
    indirectIndexed = 8,
    // A signed 8-bit offset from the next instruction, reaching from -128 to +127.
    relative = 9,
    zeroPage = 10,
    // Index and operand are added in 8 bits, so the address stays in page 0; zeroPageY works
    // alike.
    zeroPageX = 11,
    zeroPageY = 12,
};

// The order matters outside this enum: the trace's mnemonic array is indexed by these values and
// asserts that XAA is the last one. A new operation needs a name at the same position there and a
// case in CPU::execute.
enum class Operation : std::uint8_t {
    ADC, AND, ASL, BCC, BCS, BEQ, BIT, BMI, BNE, BPL, BRK, BVC, BVS, CLC, CLD, CLI, CLV, CMP, CPX, CPY,
    DEC, DEX, DEY, EOR, INC, INX, INY, JMP, JSR, LDA, LDX, LDY, LSR, NOP, ORA, PHA, PHP, PLA, PLP, ROL,
    ROR, RTI, RTS, SBC, SEC, SED, SEI, STA, STX, STY, TAX, TAY, TSX, TXA, TXS, TYA,
    // unofficial
    AHX, ALR, ANC, ARR, AXS, DCP, ISC, KIL, LAS, LAX, RLA, RRA, SAX, SHX, SHY, SLO, SRE, TAS, XAA,
};

// E and P fill this by position, so reordering the members would change what their arguments mean.
struct Instruction {
    Operation operation;
    AddressingMode mode;
    // For branches this is the cost when not taken; execute adds 1 or 2 for a taken one.
    std::uint8_t cycles;        // base cycles
    std::uint8_t pageCycles;    // added when modes absoluteX, absoluteY, indirectIndexed cross a page
    // pc advances by this much before the operation runs. It does not follow from the mode alone:
    // BRK is implied but has size 2, so its pushed return address skips a byte.
    std::uint8_t size;          // bytes, opcode included
};

namespace instruction_table_detail {
using enum Operation;
// Short names keep a table row of sixteen entries on one line.
constexpr AddressingMode abs = AddressingMode::absolute, abx = AddressingMode::absoluteX,
                         aby = AddressingMode::absoluteY, acc = AddressingMode::accumulator,
                         imm = AddressingMode::immediate, impl = AddressingMode::implied,
                         izx = AddressingMode::indexedIndirect, ind = AddressingMode::indirect,
                         izy = AddressingMode::indirectIndexed, rel = AddressingMode::relative,
                         zp = AddressingMode::zeroPage, zpx = AddressingMode::zeroPageX,
                         zpy = AddressingMode::zeroPageY;
// For entries whose cost does not depend on a page crossing, among them stores and
// read-modify-write operations. The casts are needed because braces do not accept an int parameter
// narrowed to 8 bits.
constexpr Instruction E(Operation o, AddressingMode m, int cycles, int size) {
    return {o, m, static_cast<std::uint8_t>(cycles), 0, static_cast<std::uint8_t>(size)};
}
// P: one extra cycle on a page crossing.
constexpr Instruction P(Operation o, AddressingMode m, int cycles, int size) {
    // Used with absoluteX, absoluteY and indirectIndexed, the modes for which execute detects a
    // crossing. LDA absoluteX with base $20F0 and x = $20 reaches $2110 and costs 4 + 1 = 5
    // cycles.
    return {o, m, static_cast<std::uint8_t>(cycles), 1, static_cast<std::uint8_t>(size)};
}

// Row = high nibble, column = low nibble, as in the opcode chart.
// clang-format off
inline constexpr std::array<Instruction, 256> table = {
    /* 0_ */ E(BRK,impl,7,2), E(ORA,izx,6,2), E(KIL,impl,1,1), E(SLO,izx,8,2), E(NOP,zp,3,2), E(ORA,zp,3,2), E(ASL,zp,5,2), E(SLO,zp,5,2), E(PHP,impl,3,1), E(ORA,imm,2,2), E(ASL,acc,2,1), E(ANC,imm,2,2), E(NOP,abs,4,3), E(ORA,abs,4,3), E(ASL,abs,6,3), E(SLO,abs,6,3),
    /* 1_ */ E(BPL,rel,2,2), P(ORA,izy,5,2), E(KIL,impl,1,1), E(SLO,izy,8,2), E(NOP,zpx,4,2), E(ORA,zpx,4,2), E(ASL,zpx,6,2), E(SLO,zpx,6,2), E(CLC,impl,2,1), P(ORA,aby,4,3), E(NOP,impl,2,1), E(SLO,aby,7,3), P(NOP,abx,4,3), P(ORA,abx,4,3), E(ASL,abx,7,3), E(SLO,abx,7,3),
    /* 2_ */ E(JSR,abs,6,3), E(AND,izx,6,2), E(KIL,impl,1,1), E(RLA,izx,8,2), E(BIT,zp,3,2), E(AND,zp,3,2), E(ROL,zp,5,2), E(RLA,zp,5,2), E(PLP,impl,4,1), E(AND,imm,2,2), E(ROL,acc,2,1), E(ANC,imm,2,2), E(BIT,abs,4,3), E(AND,abs,4,3), E(ROL,abs,6,3), E(RLA,abs,6,3),
    /* 3_ */ E(BMI,rel,2,2), P(AND,izy,5,2), E(KIL,impl,1,1), E(RLA,izy,8,2), E(NOP,zpx,4,2), E(AND,zpx,4,2), E(ROL,zpx,6,2), E(RLA,zpx,6,2), E(SEC,impl,2,1), P(AND,aby,4,3), E(NOP,impl,2,1), E(RLA,aby,7,3), P(NOP,abx,4,3), P(AND,abx,4,3), E(ROL,abx,7,3), E(RLA,abx,7,3),
    /* 4_ */ E(RTI,impl,6,1), E(EOR,izx,6,2), E(KIL,impl,1,1), E(SRE,izx,8,2), E(NOP,zp,3,2), E(EOR,zp,3,2), E(LSR,zp,5,2), E(SRE,zp,5,2), E(PHA,impl,3,1), E(EOR,imm,2,2), E(LSR,acc,2,1), E(ALR,imm,2,2), E(JMP,abs,3,3), E(EOR,abs,4,3), E(LSR,abs,6,3), E(SRE,abs,6,3),
    /* 5_ */ E(BVC,rel,2,2), P(EOR,izy,5,2), E(KIL,impl,1,1), E(SRE,izy,8,2), E(NOP,zpx,4,2), E(EOR,zpx,4,2), E(LSR,zpx,6,2), E(SRE,zpx,6,2), E(CLI,impl,2,1), P(EOR,aby,4,3), E(NOP,impl,2,1), E(SRE,aby,7,3), P(NOP,abx,4,3), P(EOR,abx,4,3), E(LSR,abx,7,3), E(SRE,abx,7,3),
    /* 6_ */ E(RTS,impl,6,1), E(ADC,izx,6,2), E(KIL,impl,1,1), E(RRA,izx,8,2), E(NOP,zp,3,2), E(ADC,zp,3,2), E(ROR,zp,5,2), E(RRA,zp,5,2), E(PLA,impl,4,1), E(ADC,imm,2,2), E(ROR,acc,2,1), E(ARR,imm,2,2), E(JMP,ind,5,3), E(ADC,abs,4,3), E(ROR,abs,6,3), E(RRA,abs,6,3),
    /* 7_ */ E(BVS,rel,2,2), P(ADC,izy,5,2), E(KIL,impl,1,1), E(RRA,izy,8,2), E(NOP,zpx,4,2), E(ADC,zpx,4,2), E(ROR,zpx,6,2), E(RRA,zpx,6,2), E(SEI,impl,2,1), P(ADC,aby,4,3), E(NOP,impl,2,1), E(RRA,aby,7,3), P(NOP,abx,4,3), P(ADC,abx,4,3), E(ROR,abx,7,3), E(RRA,abx,7,3),
    /* 8_ */ E(NOP,imm,2,2), E(STA,izx,6,2), E(NOP,imm,2,2), E(SAX,izx,6,2), E(STY,zp,3,2), E(STA,zp,3,2), E(STX,zp,3,2), E(SAX,zp,3,2), E(DEY,impl,2,1), E(NOP,imm,2,2), E(TXA,impl,2,1), E(XAA,imm,2,2), E(STY,abs,4,3), E(STA,abs,4,3), E(STX,abs,4,3), E(SAX,abs,4,3),
    /* 9_ */ E(BCC,rel,2,2), E(STA,izy,6,2), E(KIL,impl,1,1), E(AHX,izy,6,2), E(STY,zpx,4,2), E(STA,zpx,4,2), E(STX,zpy,4,2), E(SAX,zpy,4,2), E(TYA,impl,2,1), E(STA,aby,5,3), E(TXS,impl,2,1), E(TAS,aby,5,3), E(SHY,abx,5,3), E(STA,abx,5,3), E(SHX,aby,5,3), E(AHX,aby,5,3),
    /* A_ */ E(LDY,imm,2,2), E(LDA,izx,6,2), E(LDX,imm,2,2), E(LAX,izx,6,2), E(LDY,zp,3,2), E(LDA,zp,3,2), E(LDX,zp,3,2), E(LAX,zp,3,2), E(TAY,impl,2,1), E(LDA,imm,2,2), E(TAX,impl,2,1), E(LAX,imm,2,2), E(LDY,abs,4,3), E(LDA,abs,4,3), E(LDX,abs,4,3), E(LAX,abs,4,3),
    /* B_ */ E(BCS,rel,2,2), P(LDA,izy,5,2), E(KIL,impl,1,1), P(LAX,izy,5,2), E(LDY,zpx,4,2), E(LDA,zpx,4,2), E(LDX,zpy,4,2), E(LAX,zpy,4,2), E(CLV,impl,2,1), P(LDA,aby,4,3), E(TSX,impl,2,1), P(LAS,aby,4,3), P(LDY,abx,4,3), P(LDA,abx,4,3), P(LDX,aby,4,3), P(LAX,aby,4,3),
    /* C_ */ E(CPY,imm,2,2), E(CMP,izx,6,2), E(NOP,imm,2,2), E(DCP,izx,8,2), E(CPY,zp,3,2), E(CMP,zp,3,2), E(DEC,zp,5,2), E(DCP,zp,5,2), E(INY,impl,2,1), E(CMP,imm,2,2), E(DEX,impl,2,1), E(AXS,imm,2,2), E(CPY,abs,4,3), E(CMP,abs,4,3), E(DEC,abs,6,3), E(DCP,abs,6,3),
    /* D_ */ E(BNE,rel,2,2), P(CMP,izy,5,2), E(KIL,impl,1,1), E(DCP,izy,8,2), E(NOP,zpx,4,2), E(CMP,zpx,4,2), E(DEC,zpx,6,2), E(DCP,zpx,6,2), E(CLD,impl,2,1), P(CMP,aby,4,3), E(NOP,impl,2,1), E(DCP,aby,7,3), P(NOP,abx,4,3), P(CMP,abx,4,3), E(DEC,abx,7,3), E(DCP,abx,7,3),
    /* E_ */ E(CPX,imm,2,2), E(SBC,izx,6,2), E(NOP,imm,2,2), E(ISC,izx,8,2), E(CPX,zp,3,2), E(SBC,zp,3,2), E(INC,zp,5,2), E(ISC,zp,5,2), E(INX,impl,2,1), E(SBC,imm,2,2), E(NOP,impl,2,1), E(SBC,imm,2,2), E(CPX,abs,4,3), E(SBC,abs,4,3), E(INC,abs,6,3), E(ISC,abs,6,3),
    /* F_ */ E(BEQ,rel,2,2), P(SBC,izy,5,2), E(KIL,impl,1,1), E(ISC,izy,8,2), E(NOP,zpx,4,2), E(SBC,zpx,4,2), E(INC,zpx,6,2), E(ISC,zpx,6,2), E(SED,impl,2,1), P(SBC,aby,4,3), E(NOP,impl,2,1), E(ISC,aby,7,3), P(NOP,abx,4,3), P(SBC,abx,4,3), E(INC,abx,7,3), E(ISC,abx,7,3),};
// clang-format on
}  // namespace instruction_table_detail

// A reference to the table, not a copy. Being constexpr, it lets execute use an entry as a
// compile-time constant.
inline constexpr const std::array<Instruction, 256>& instructionTable = instruction_table_detail::table;

}  // namespace kestrel
