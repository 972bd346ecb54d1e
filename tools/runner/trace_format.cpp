#include "trace_format.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kestrel {
namespace {

enum class Mode : std::uint8_t { imp, acc, imm, zp, zpx, zpy, abs, abx, aby, ind, izx, izy, rel };

struct Operation {
    std::string_view mnemonic;
    Mode mode;
    bool official;
};

constexpr Mode imp = Mode::imp, acc = Mode::acc, imm = Mode::imm, zp = Mode::zp, zpx = Mode::zpx,
               zpy = Mode::zpy, abs_ = Mode::abs, abx = Mode::abx, aby = Mode::aby, ind = Mode::ind,
               izx = Mode::izx, izy = Mode::izy, rel = Mode::rel;
constexpr bool O = true, U = false;

// Row = high nibble, column = low nibble, as in the opcode chart.
constexpr std::array<Operation, 256> operations = {{
    // x0           x1              x2              x3              x4              x5              x6              x7
    // x8           x9              xA              xB              xC              xD              xE              xF
    /* 0x */ {"BRK", imp, O}, {"ORA", izx, O}, {"KIL", imp, U}, {"SLO", izx, U}, {"NOP", zp, U},  {"ORA", zp, O},  {"ASL", zp, O},  {"SLO", zp, U},
             {"PHP", imp, O}, {"ORA", imm, O}, {"ASL", acc, O}, {"ANC", imm, U}, {"NOP", abs_, U}, {"ORA", abs_, O}, {"ASL", abs_, O}, {"SLO", abs_, U},
    /* 1x */ {"BPL", rel, O}, {"ORA", izy, O}, {"KIL", imp, U}, {"SLO", izy, U}, {"NOP", zpx, U}, {"ORA", zpx, O}, {"ASL", zpx, O}, {"SLO", zpx, U},
             {"CLC", imp, O}, {"ORA", aby, O}, {"NOP", imp, U}, {"SLO", aby, U}, {"NOP", abx, U}, {"ORA", abx, O}, {"ASL", abx, O}, {"SLO", abx, U},
    /* 2x */ {"JSR", abs_, O}, {"AND", izx, O}, {"KIL", imp, U}, {"RLA", izx, U}, {"BIT", zp, O},  {"AND", zp, O},  {"ROL", zp, O},  {"RLA", zp, U},
             {"PLP", imp, O}, {"AND", imm, O}, {"ROL", acc, O}, {"ANC", imm, U}, {"BIT", abs_, O}, {"AND", abs_, O}, {"ROL", abs_, O}, {"RLA", abs_, U},
    /* 3x */ {"BMI", rel, O}, {"AND", izy, O}, {"KIL", imp, U}, {"RLA", izy, U}, {"NOP", zpx, U}, {"AND", zpx, O}, {"ROL", zpx, O}, {"RLA", zpx, U},
             {"SEC", imp, O}, {"AND", aby, O}, {"NOP", imp, U}, {"RLA", aby, U}, {"NOP", abx, U}, {"AND", abx, O}, {"ROL", abx, O}, {"RLA", abx, U},
    /* 4x */ {"RTI", imp, O}, {"EOR", izx, O}, {"KIL", imp, U}, {"SRE", izx, U}, {"NOP", zp, U},  {"EOR", zp, O},  {"LSR", zp, O},  {"SRE", zp, U},
             {"PHA", imp, O}, {"EOR", imm, O}, {"LSR", acc, O}, {"ALR", imm, U}, {"JMP", abs_, O}, {"EOR", abs_, O}, {"LSR", abs_, O}, {"SRE", abs_, U},
    /* 5x */ {"BVC", rel, O}, {"EOR", izy, O}, {"KIL", imp, U}, {"SRE", izy, U}, {"NOP", zpx, U}, {"EOR", zpx, O}, {"LSR", zpx, O}, {"SRE", zpx, U},
             {"CLI", imp, O}, {"EOR", aby, O}, {"NOP", imp, U}, {"SRE", aby, U}, {"NOP", abx, U}, {"EOR", abx, O}, {"LSR", abx, O}, {"SRE", abx, U},
    /* 6x */ {"RTS", imp, O}, {"ADC", izx, O}, {"KIL", imp, U}, {"RRA", izx, U}, {"NOP", zp, U},  {"ADC", zp, O},  {"ROR", zp, O},  {"RRA", zp, U},
             {"PLA", imp, O}, {"ADC", imm, O}, {"ROR", acc, O}, {"ARR", imm, U}, {"JMP", ind, O}, {"ADC", abs_, O}, {"ROR", abs_, O}, {"RRA", abs_, U},
    /* 7x */ {"BVS", rel, O}, {"ADC", izy, O}, {"KIL", imp, U}, {"RRA", izy, U}, {"NOP", zpx, U}, {"ADC", zpx, O}, {"ROR", zpx, O}, {"RRA", zpx, U},
             {"SEI", imp, O}, {"ADC", aby, O}, {"NOP", imp, U}, {"RRA", aby, U}, {"NOP", abx, U}, {"ADC", abx, O}, {"ROR", abx, O}, {"RRA", abx, U},
    /* 8x */ {"NOP", imm, U}, {"STA", izx, O}, {"NOP", imm, U}, {"SAX", izx, U}, {"STY", zp, O},  {"STA", zp, O},  {"STX", zp, O},  {"SAX", zp, U},
             {"DEY", imp, O}, {"NOP", imm, U}, {"TXA", imp, O}, {"XAA", imm, U}, {"STY", abs_, O}, {"STA", abs_, O}, {"STX", abs_, O}, {"SAX", abs_, U},
    /* 9x */ {"BCC", rel, O}, {"STA", izy, O}, {"KIL", imp, U}, {"AHX", izy, U}, {"STY", zpx, O}, {"STA", zpx, O}, {"STX", zpy, O}, {"SAX", zpy, U},
             {"TYA", imp, O}, {"STA", aby, O}, {"TXS", imp, O}, {"TAS", aby, U}, {"SHY", abx, U}, {"STA", abx, O}, {"SHX", aby, U}, {"AHX", aby, U},
    /* Ax */ {"LDY", imm, O}, {"LDA", izx, O}, {"LDX", imm, O}, {"LAX", izx, U}, {"LDY", zp, O},  {"LDA", zp, O},  {"LDX", zp, O},  {"LAX", zp, U},
             {"TAY", imp, O}, {"LDA", imm, O}, {"TAX", imp, O}, {"LAX", imm, U}, {"LDY", abs_, O}, {"LDA", abs_, O}, {"LDX", abs_, O}, {"LAX", abs_, U},
    /* Bx */ {"BCS", rel, O}, {"LDA", izy, O}, {"KIL", imp, U}, {"LAX", izy, U}, {"LDY", zpx, O}, {"LDA", zpx, O}, {"LDX", zpy, O}, {"LAX", zpy, U},
             {"CLV", imp, O}, {"LDA", aby, O}, {"TSX", imp, O}, {"LAS", aby, U}, {"LDY", abx, O}, {"LDA", abx, O}, {"LDX", aby, O}, {"LAX", aby, U},
    /* Cx */ {"CPY", imm, O}, {"CMP", izx, O}, {"NOP", imm, U}, {"DCP", izx, U}, {"CPY", zp, O},  {"CMP", zp, O},  {"DEC", zp, O},  {"DCP", zp, U},
             {"INY", imp, O}, {"CMP", imm, O}, {"DEX", imp, O}, {"AXS", imm, U}, {"CPY", abs_, O}, {"CMP", abs_, O}, {"DEC", abs_, O}, {"DCP", abs_, U},
    /* Dx */ {"BNE", rel, O}, {"CMP", izy, O}, {"KIL", imp, U}, {"DCP", izy, U}, {"NOP", zpx, U}, {"CMP", zpx, O}, {"DEC", zpx, O}, {"DCP", zpx, U},
             {"CLD", imp, O}, {"CMP", aby, O}, {"NOP", imp, U}, {"DCP", aby, U}, {"NOP", abx, U}, {"CMP", abx, O}, {"DEC", abx, O}, {"DCP", abx, U},
    /* Ex */ {"CPX", imm, O}, {"SBC", izx, O}, {"NOP", imm, U}, {"ISB", izx, U}, {"CPX", zp, O},  {"SBC", zp, O},  {"INC", zp, O},  {"ISB", zp, U},
             {"INX", imp, O}, {"SBC", imm, O}, {"NOP", imp, O}, {"SBC", imm, U}, {"CPX", abs_, O}, {"SBC", abs_, O}, {"INC", abs_, O}, {"ISB", abs_, U},
    /* Fx */ {"BEQ", rel, O}, {"SBC", izy, O}, {"KIL", imp, U}, {"ISB", izy, U}, {"NOP", zpx, U}, {"SBC", zpx, O}, {"INC", zpx, O}, {"ISB", zpx, U},
             {"SED", imp, O}, {"SBC", aby, O}, {"NOP", imp, U}, {"ISB", aby, U}, {"NOP", abx, U}, {"SBC", abx, O}, {"INC", abx, O}, {"ISB", abx, U},
}};

int modeLength(Mode mode) {
    switch (mode) {
    case Mode::imp:
    case Mode::acc:
        return 1;
    case Mode::abs:
    case Mode::abx:
    case Mode::aby:
    case Mode::ind:
        return 3;
    default:
        return 2;
    }
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

}  // namespace

int instructionLength(std::uint8_t opcode) { return modeLength(operations[opcode].mode); }

std::string formatTraceLine(const TraceState& state, const PeekFunction& peek) {
    const auto peekByte = [&peek](std::uint16_t address) { return peek(address); };
    const auto byteAt = [&peekByte, &state](int offset) {
        return peekByte(static_cast<std::uint16_t>(state.pc + offset));
    };
    // A zero-page or absolute pointer: both halves readable, or nothing.
    const auto peekWord = [&peekByte](std::uint16_t low, std::uint16_t high) -> std::optional<std::uint16_t> {
        const auto l = peekByte(low), h = peekByte(high);
        if (!l || !h) return std::nullopt;
        return static_cast<std::uint16_t>(*l | (*h << 8));
    };
    const auto value = [&peekByte](std::uint16_t address) {
        const auto v = peekByte(address);
        return v ? format(" = %02X", *v) : std::string();
    };

    std::string line = format("%04X  ", state.pc);
    const auto opcodeByte = byteAt(0);
    if (!opcodeByte) {
        // The program counter sits in register space: nothing can be decoded safely.
        line += "??        ???";
        line.resize(48, ' ');
    } else {
        const Operation& operation = operations[*opcodeByte];
        const int length = modeLength(operation.mode);
        std::array<std::uint8_t, 3> bytes{*opcodeByte, 0, 0};
        std::string byteText;
        for (int i = 0; i < length; ++i) {
            if (i > 0) {
                bytes[static_cast<std::size_t>(i)] = byteAt(i).value_or(0);
                byteText += ' ';
            }
            byteText += format("%02X", bytes[static_cast<std::size_t>(i)]);
        }
        byteText.resize(9, ' ');
        line += byteText;
        line += operation.official ? ' ' : '*';

        const std::uint8_t operand8 = bytes[1];
        const std::uint16_t operand16 = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
        const bool isJump = operation.mnemonic == "JMP" || operation.mnemonic == "JSR";
        std::string text(operation.mnemonic);
        switch (operation.mode) {
        case Mode::imp:
            break;
        case Mode::acc:
            text += " A";
            break;
        case Mode::imm:
            text += format(" #$%02X", operand8);
            break;
        case Mode::zp:
            text += format(" $%02X", operand8) + value(operand8);
            break;
        case Mode::zpx:
        case Mode::zpy: {
            const bool useX = operation.mode == Mode::zpx;
            const auto effective = static_cast<std::uint8_t>(operand8 + (useX ? state.x : state.y));
            text += format(" $%02X,%c @ %02X", operand8, useX ? 'X' : 'Y', effective) + value(effective);
            break;
        }
        case Mode::abs:
            text += format(" $%04X", operand16);
            if (!isJump) text += value(operand16);
            break;
        case Mode::abx:
        case Mode::aby: {
            const bool useX = operation.mode == Mode::abx;
            const auto effective = static_cast<std::uint16_t>(operand16 + (useX ? state.x : state.y));
            text += format(" $%04X,%c @ %04X", operand16, useX ? 'X' : 'Y', effective) + value(effective);
            break;
        }
        case Mode::ind: {
            // The pointer's high byte comes from the same page (the 6502's wrap).
            const auto high = static_cast<std::uint16_t>((operand16 & 0xFF00) | ((operand16 + 1) & 0x00FF));
            text += format(" ($%04X)", operand16);
            if (const auto target = peekWord(operand16, high)) text += format(" = %04X", *target);
            break;
        }
        case Mode::izx: {
            const auto pointer = static_cast<std::uint8_t>(operand8 + state.x);
            text += format(" ($%02X,X) @ %02X", operand8, pointer);
            if (const auto target = peekWord(pointer, static_cast<std::uint8_t>(pointer + 1))) {
                text += format(" = %04X", *target) + value(*target);
            }
            break;
        }
        case Mode::izy: {
            text += format(" ($%02X),Y", operand8);
            if (const auto base = peekWord(operand8, static_cast<std::uint8_t>(operand8 + 1))) {
                const auto effective = static_cast<std::uint16_t>(*base + state.y);
                text += format(" = %04X @ %04X", *base, effective) + value(effective);
            }
            break;
        }
        case Mode::rel: {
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
