// The instruction part of a CPU step: addressing, then one operation.
#include <utility>

#include "machine/cpu.h"
#include "machine/instruction_table.h"

namespace kestrel {

namespace {
// Compares only the high bytes, so $80FF and $8100 differ though they are neighbours, while $8000
// and $80FF do not.
constexpr bool pagesDiffer(std::uint16_t first, std::uint16_t second) {
    return (first & 0xFF00) != (second & 0xFF00);
}
}  // namespace

// One instantiation per opcode: with the table entry a constant, the switches on the
// mode and on the operation fold away and each opcode is straight-line code.
template <std::uint8_t opcode>
void CPU::execute() {
    constexpr Instruction instruction = instructionTable[opcode];
    // During addressing pc still points at the opcode; it moves on only after the mode switch, so
    // operand offsets here count from the opcode byte.
    const auto operandAddress = static_cast<std::uint16_t>(pc + 1);
    auto operand8 = [&] { return readCode(operandAddress); };
    // The low byte is read in its own statement to fix the order of the two bus accesses, low
    // before high.
    auto operand16 = [&] {
        const std::uint8_t low = readCode(operandAddress);
        return static_cast<std::uint16_t>(low | readCode(static_cast<std::uint16_t>(pc + 2)) << 8);
    };
    // Zero-page pointers wrap inside page 0.
    auto zeroPageWord = [&](std::uint8_t pointer) {
        // With pointer $FF the low byte comes from $00FF and the high byte from $0000, because the
        // cast cuts the sum to eight bits.
        const std::uint8_t low = read(pointer);
        return static_cast<std::uint16_t>(low | read(static_cast<std::uint8_t>(pointer + 1)) << 8);
    };

    std::uint16_t address = 0;
    bool pageCrossed = false;
    switch (instruction.mode) {
        case AddressingMode::absolute:
            address = operand16();
            break;
        case AddressingMode::absoluteX: {
            const std::uint16_t base = operand16();
            // The sum wraps at 16 bits. A base of $80F0 with x = $20 gives $8110, which counts as
            // a page crossing and may cost extra cycles below.
            address = static_cast<std::uint16_t>(base + x);
            pageCrossed = pagesDiffer(base, address);
            break;
        }
        case AddressingMode::absoluteY: {
            const std::uint16_t base = operand16();
            address = static_cast<std::uint16_t>(base + y);
            pageCrossed = pagesDiffer(base, address);
            break;
        }
        case AddressingMode::accumulator:
        case AddressingMode::implied:
            break;
        case AddressingMode::immediate:
            // The address of the operand byte itself, so that an operation can fetch an immediate
            // value through read(address) just as it fetches one from memory.
            address = operandAddress;
            break;
        case AddressingMode::indexedIndirect:
            // Here x moves the pointer before it is followed, wrapping in page 0: operand $F0 with
            // x = $20 reads the pointer at $10. The index can cause no page crossing.
            address = zeroPageWord(static_cast<std::uint8_t>(operand8() + x));
            break;
        case AddressingMode::indirect: {
            // The high byte comes from the same page when the pointer ends in $FF.
            const std::uint16_t pointer = operand16();
            // For a pointer of $10FF the low byte is read from $10FF and the high byte from $1000,
            // not $1100.
            const std::uint8_t low = read(pointer);
            const auto highAddress = static_cast<std::uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0x00FF));
            address = static_cast<std::uint16_t>(low | read(highAddress) << 8);
            break;
        }
        case AddressingMode::indirectIndexed: {
            // The opposite order to indexedIndirect: the pointer is followed first and y is added
            // to the 16-bit result, so this mode can cross a page.
            const std::uint16_t base = zeroPageWord(operand8());
            address = static_cast<std::uint16_t>(base + y);
            pageCrossed = pagesDiffer(base, address);
            break;
        }
        case AddressingMode::relative:
            // The offset is signed and counts from the byte after the two-byte branch: $FE is -2
            // and lands on the branch itself.
            address = static_cast<std::uint16_t>(pc + 2 + static_cast<std::int8_t>(operand8()));
            break;
        case AddressingMode::zeroPage:
            address = operand8();
            break;
        case AddressingMode::zeroPageX:
            // The cast keeps the indexed address in page 0: $F0 + $20 gives $10, not $110.
            address = static_cast<std::uint8_t>(operand8() + x);
            break;
        case AddressingMode::zeroPageY:
            address = static_cast<std::uint8_t>(operand8() + y);
            break;
    }

    // pc moves on before the operation runs, because branch measures page crossings from the next
    // instruction, and JSR and BRK push a value derived from it.
    pc = static_cast<std::uint16_t>(pc + instruction.size);
    // The table's cycles have to be added before the operation: setIAfterPoll stamps iChangedAt
    // with the count, and irqMaskedAtPoll returns the old flag only while the two are equal. Added
    // later, they would make the poll see the new flag at once.
    cycles += instruction.cycles;
    if (pageCrossed) cycles += instruction.pageCycles;

    constexpr bool onAccumulator = instruction.mode == AddressingMode::accumulator;
    // A branch not taken costs only the table's cycles. A taken one adds 1, or 2 if the target is
    // on another page than the next instruction: from $80F0 with offset $20, pc is $80F2, the
    // target is $8112, and 2 are added.
    auto branch = [&](bool condition) {
        if (!condition) return;
        cycles += pagesDiffer(pc, address) ? 2 : 1;
        pc = address;
    };
    // Overflow means both inputs share a sign that the result lacks: $50 + $50 gives $A0, so v is
    // set and c is clear. v has to be worked out before a is replaced. The d flag is not
    // consulted, so the sum is binary.
    auto adc = [&](std::uint8_t m) {
        const unsigned sum = a + m + (c ? 1u : 0u);
        const auto result = static_cast<std::uint8_t>(sum);
        c = sum > 0xFF;
        v = ((a ^ m) & 0x80) == 0 && ((a ^ result) & 0x80) != 0;
        a = result;
        setZN(a);
    };
    // A clear carry is a borrow and takes one more away; c comes out set when no borrow was
    // needed. $50 - $B0 with c set is -96, stored as $A0: c is clear, and v is set because the
    // operands' signs differ and the result's sign left that of a.
    auto sbc = [&](std::uint8_t m) {
        const int difference = a - m - (c ? 0 : 1);
        const auto result = static_cast<std::uint8_t>(difference);
        c = difference >= 0;
        v = ((a ^ result) & (a ^ m) & 0x80) != 0;
        a = result;
        setZN(a);
    };
    // A subtraction that keeps only the flags, with no incoming carry and v left alone. $10
    // against $20 clears c and z and sets n, as the difference is $F0.
    auto compare = [&](std::uint8_t reg, std::uint8_t m) {
        c = reg >= m;
        z = reg == m;
        n = (static_cast<std::uint8_t>(reg - m) & 0x80) != 0;
    };
    // Read-modify-write: on a, or on memory with the result written back. On memory the
    // hardware writes the unmodified value back first, on the cycle before the result:
    // registers and boards see both writes.
    auto writeBack = [&](std::uint8_t value, std::uint8_t result) {
        write(address, value);
        write(address, result);
    };
    // The callback sets the flags from the value it is given; modify only decides where that value
    // comes from and where the result goes.
    auto modify = [&](auto change) {
        if constexpr (onAccumulator) {
            a = change(a);
            return a;
        } else {
            const std::uint8_t value = read(address);
            const std::uint8_t result = change(value);
            writeBack(value, result);
            return result;
        }
    };
    auto asl = [&] {
        return modify([&](std::uint8_t value) {
            c = value & 0x80;
            const auto result = static_cast<std::uint8_t>(value << 1);
            setZN(result);
            return result;
        });
    };
    auto lsr = [&] {
        return modify([&](std::uint8_t value) {
            c = value & 0x01;
            // A zero enters at bit 7, so the result can never be negative and n is simply cleared.
            const auto result = static_cast<std::uint8_t>(value >> 1);
            z = result == 0;
            n = false;
            return result;
        });
    };
    auto rol = [&] {
        return modify([&](std::uint8_t value) {
            // The old carry is saved first, since c is overwritten by the outgoing bit before the
            // result is built. $80 with c clear becomes 0, with c and z set.
            const bool carry = c;
            c = value & 0x80;
            const auto result = static_cast<std::uint8_t>(value << 1 | (carry ? 1 : 0));
            setZN(result);
            return result;
        });
    };
    auto ror = [&] {
        return modify([&](std::uint8_t value) {
            const bool carry = c;
            c = value & 0x01;
            const auto result = static_cast<std::uint8_t>(value >> 1 | (carry ? 0x80 : 0));
            z = result == 0;
            // The old carry becomes bit 7 of the result, so it is also the negative flag.
            n = carry;
            return result;
        });
    };
    // Wraps at eight bits, $FF + 1 giving 0 with z set, and leaves c and v untouched, which ISC
    // relies on.
    auto increment = [&](int delta) {
        const std::uint8_t value = read(address);
        const auto result = static_cast<std::uint8_t>(value + delta);
        writeBack(value, result);
        setZN(result);
    };
    // Bit 4 of the pulled byte is dropped and bit 5 forced on, so a stacked $FF is taken as $EF.
    auto pullFlags = [&] { setFlags((pull() & 0xCF) | 0x20); };
    // SHX/SHY: the stored value also picks the high byte of the target.
    auto storeHigh = [&](std::uint8_t reg) {
        const auto h = static_cast<std::uint8_t>(reg & ((address >> 8) + 1));
        write(static_cast<std::uint16_t>(h << 8 | (address & 0xFF)), h);
    };

    switch (instruction.operation) {
        using enum Operation;
        case LDA:
            a = read(address);
            setZN(a);
            break;
        case LDX:
            x = read(address);
            setZN(x);
            break;
        case LDY:
            y = read(address);
            setZN(y);
            break;
        case STA:
            write(address, a);
            break;
        case STX:
            write(address, x);
            break;
        case STY:
            write(address, y);
            break;
        case TAX:
            x = a;
            setZN(x);
            break;
        case TAY:
            y = a;
            setZN(y);
            break;
        case TXA:
            a = x;
            setZN(a);
            break;
        case TYA:
            a = y;
            setZN(a);
            break;
        case TSX:
            x = sp;
            setZN(x);
            break;
        case TXS:
            sp = x;
            break;
        case PHA:
            push(a);
            break;
        case PHP:
            // Bit 4 is set in the pushed copy only; the CPU's own flags stay as they are.
            push(flags() | 0x10);
            break;
        case PLA:
            a = pull();
            setZN(a);
            break;
        case PLP: {
            // pullFlags overwrites i directly, so the old value is put back before setIAfterPoll
            // runs; otherwise iBefore would record the pulled flag. If i was set and the pulled
            // one is clear, the next poll still sees IRQs masked, and one more instruction runs
            // before an IRQ can enter.
            const bool masked = i;
            pullFlags();
            const bool pulled = i;
            i = masked;
            setIAfterPoll(pulled);
            break;
        }
        case AND:
            a &= read(address);
            setZN(a);
            break;
        case ORA:
            a |= read(address);
            setZN(a);
            break;
        case EOR:
            a ^= read(address);
            setZN(a);
            break;
        case ADC:
            adc(read(address));
            break;
        case SBC:
            sbc(read(address));
            break;
        case CMP:
            compare(a, read(address));
            break;
        case CPX:
            compare(x, read(address));
            break;
        case CPY:
            compare(y, read(address));
            break;
        case BIT: {
            const std::uint8_t m = read(address);
            // v and n are copied from bits 6 and 7 of the operand, not from the masked result:
            // with a = $3F and m = $C0, all of z, v and n are set.
            v = m & 0x40;
            n = m & 0x80;
            z = (a & m) == 0;
            break;
        }
        case INC:
            increment(1);
            break;
        case DEC:
            increment(-1);
            break;
        case INX:
            ++x;
            setZN(x);
            break;
        case INY:
            ++y;
            setZN(y);
            break;
        case DEX:
            --x;
            setZN(x);
            break;
        case DEY:
            --y;
            setZN(y);
            break;
        case ASL:
            asl();
            break;
        case LSR:
            lsr();
            break;
        case ROL:
            rol();
            break;
        case ROR:
            ror();
            break;
        case JMP:
            pc = address;
            break;
        case JSR:
            // The stacked address is that of the last byte of the JSR, and RTS adds the 1 back: a
            // JSR at $8000 pushes $8002 and returns to $8003.
            push16(static_cast<std::uint16_t>(pc - 1));
            pc = address;
            break;
        case RTS:
            pc = static_cast<std::uint16_t>(pull16() + 1);
            break;
        case RTI:
            // Flags come off before pc, the reverse of the pushes in BRK. Unlike PLP, i changes
            // without setIAfterPoll, so the very next poll sees the pulled flag; and unlike RTS,
            // the address is used as it stands.
            pullFlags();
            pc = pull16();
            break;
        case BRK:
            push16(pc);
            push(flags() | 0x10);
            // Set after the flags are pushed, so the stack keeps the interrupted program's own i
            // for RTI to restore.
            i = true;
            pc = boardWord(vectorTakenBy(0xFFFE));
            break;
        case BPL:
            branch(!n);
            break;
        case BMI:
            branch(n);
            break;
        case BVC:
            branch(!v);
            break;
        case BVS:
            branch(v);
            break;
        case BCC:
            branch(!c);
            break;
        case BCS:
            branch(c);
            break;
        case BNE:
            branch(!z);
            break;
        case BEQ:
            branch(z);
            break;
        case CLC:
            c = false;
            break;
        case SEC:
            c = true;
            break;
        case CLI:
            setIAfterPoll(false);
            break;
        case SEI:
            setIAfterPoll(true);
            break;
        case CLV:
            v = false;
            break;
        case CLD:
            d = false;
            break;
        case SED:
            d = true;
            break;
        case NOP:
            break;

        case SLO:
            // The combined operations keep the carry of their first half: here c is the bit
            // shifted out, while z and n are set again from the new a.
            asl();
            a |= read(address);
            setZN(a);
            break;
        case RLA:
            rol();
            a &= read(address);
            setZN(a);
            break;
        case SRE:
            lsr();
            a ^= read(address);
            setZN(a);
            break;
        case RRA:
            // The bit rotated out is the carry that adc then adds: $03 in memory with c clear
            // becomes $01 with c set, and a = $10 ends as $12.
            ror();
            adc(read(address));
            break;
        case DCP:
            increment(-1);
            compare(a, read(address));
            break;
        case ISC:
            // increment leaves c alone, so sbc subtracts with the carry the instruction started
            // with.
            increment(1);
            sbc(read(address));
            break;
        case SAX:
            write(address, a & x);
            break;
        case LAX:
            a = read(address);
            x = read(address);
            setZN(x);
            break;
        case ANC:
            a &= read(address);
            setZN(a);
            // c copies bit 7 of the result, so it ends equal to n.
            c = a & 0x80;
            break;
        case ALR: {
            const std::uint8_t t = a & read(address);
            c = t & 0x01;
            a = t >> 1;
            z = a == 0;
            n = false;
            break;
        }
        case ARR: {
            const std::uint8_t t = a & read(address);
            const bool oldCarry = c;
            a = static_cast<std::uint8_t>(t >> 1 | (oldCarry ? 0x80 : 0));
            // c and v come from the masked value before the rotation: its bit 7, and whether its
            // bits 7 and 6 differ. After the rotation those bits sit at 6 and 5 of a.
            c = t & 0x80;
            v = ((t >> 7) ^ (t >> 6)) & 1;
            z = a == 0;
            n = oldCarry;
            break;
        }
        case XAA:
            a &= x;
            setZN(a);
            break;
        case AXS: {
            const std::uint8_t t = a & x;
            const std::uint8_t m = read(address);
            // Carry as in compare, with no incoming borrow. a = $FF, x = $0F and m = $05 leave x =
            // $0A with c set; a itself is unchanged.
            c = t >= m;
            x = static_cast<std::uint8_t>(t - m);
            z = t == m;
            n = x & 0x80;
            break;
        }
        case LAS:
            a = read(address);
            x = sp;
            z = sp == 0;
            n = sp & 0x80;
            break;
        case TAS:
            sp = a & x;
            write(address, a & x & read(static_cast<std::uint16_t>(address + 1)));
            break;
        case AHX:
            write(address, a & x & read(static_cast<std::uint16_t>(address + 1)));
            break;
        case SHY:
            storeHigh(y);
            break;
        case SHX:
            storeHigh(x);
            break;
        case KIL:
            isHalted = true;
            pc = static_cast<std::uint16_t>(pc - 1);
            cycles += 255;
            break;
    }
}

namespace {
// A plain function around the member template, since OpcodeHandler is an ordinary function pointer
// that takes the CPU as its argument.
template <std::uint8_t opcode>
void run(CPU& cpu) {
    cpu.execute<opcode>();
}
template <std::size_t... opcodes>
constexpr std::array<CPU::OpcodeHandler, 256> makeHandlers(std::index_sequence<opcodes...>) {
    // The pack expands in order, so entry n runs opcode n. Naming each run here also instantiates
    // execute for each opcode, which lets the template's definition stay in this source file.
    return {&run<static_cast<std::uint8_t>(opcodes)>...};
}
}  // namespace

// The sequence has to hold 256 indices: a shorter one would still compile and leave null handlers
// at the end of the array.
const std::array<CPU::OpcodeHandler, 256> CPU::opcodeHandlers = makeHandlers(std::make_index_sequence<256>{});

}  // namespace kestrel
