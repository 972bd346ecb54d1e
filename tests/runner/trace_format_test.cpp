/*
 * Checks the text of one trace line against literal strings, and the byte length of a few opcodes.
 * Each case pairs a register state with a sparse memory map; peekOf turns the map into the
 * callback through which formatTraceLine fetches opcode, operands and the values they point at.
 * The comparison covers the whole line, so column padding counts as much as the values.
 */
#include "trace_format.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace kestrel {
namespace {

struct TraceCase {
    // Initialisers follow the order PC, A, X, Y, P, SP, the two PPU numbers as printed, then the
    // cycle count.
    TraceState state;
    std::map<std::uint16_t, std::uint8_t> memory;  // every other readable byte is 0
    std::string expected;
};

// Memory like the console's: $2000-$5FFF cannot be peeked.
PeekFunction peekOf(const std::map<std::uint16_t, std::uint8_t>& memory) {
    // The map is captured by reference, so it must outlive the returned function. Passing a
    // temporary map would leave the callback dangling.
    return [&memory](std::uint16_t address) -> std::optional<std::uint8_t> {
        if (address >= 0x2000 && address < 0x6000) return std::nullopt;
        const auto found = memory.find(address);
        // Unlisted bytes read as 0, so a case lists just the bytes that matter; STX $00 prints "=
        // 00" without an entry for address 0.
        return found == memory.end() ? 0 : found->second;
    };
}

TEST(TraceFormat, MatchesTheNestestLogLayout) {
    // Expected lines are taken from the public nestest log (cycle counts and PPU
    // positions are whatever the state says).
    const std::vector<TraceCase> cases = {
        {{0xC000, 0x00, 0x00, 0x00, 0x24, 0xFD, 0, 21, 7},
         {{0xC000, 0x4C}, {0xC001, 0xF5}, {0xC002, 0xC5}},
         "C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7"},
        {{0xC5F7, 0x00, 0x00, 0x00, 0x26, 0xFD, 0, 36, 12},
         {{0xC5F7, 0x86}, {0xC5F8, 0x00}},
         "C5F7  86 00     STX $00 = 00                    A:00 X:00 Y:00 P:26 SP:FD PPU:  0, 36 CYC:12"},
        {{0xCFDB, 0x5D, 0x00, 0x69, 0x27, 0xFB, 22, 139, 2547},
         {{0xCFDB, 0xA1}, {0xCFDC, 0x80}, {0x0080, 0x00}, {0x0081, 0x02}, {0x0200, 0x5A}},
         "CFDB  A1 80     LDA ($80,X) @ 80 = 0200 = 5A    A:5D X:00 Y:69 P:27 SP:FB PPU: 22,139 CYC:2547"},
        {{0xD922, 0x00, 0x65, 0x00, 0x27, 0xFB, 77, 23, 8760},
         {{0xD922, 0xB1}, {0xD923, 0x89}, {0x0089, 0x00}, {0x008A, 0x03}, {0x0300, 0x89}},
         "D922  B1 89     LDA ($89),Y = 0300 @ 0300 = 89  A:00 X:65 Y:00 P:27 SP:FB PPU: 77, 23 CYC:8760"},
        {{0xDBB5, 0x60, 0x07, 0x00, 0x65, 0xF9, 84, 201, 9615},
         {{0xDBB5, 0x6C}, {0xDBB6, 0xFF}, {0xDBB7, 0x02}, {0x02FF, 0x00}, {0x0200, 0x03}, {0x0300, 0x99}},
         "DBB5  6C FF 02  JMP ($02FF) = 0300              A:60 X:07 Y:00 P:65 SP:F9 PPU: 84,201 CYC:9615"},
        {{0xE545, 0x00, 0x03, 0x77, 0x67, 0xFB, 134, 134, 15276},
         {{0xE545, 0xA3}, {0xE546, 0x40}, {0x0043, 0x80}, {0x0044, 0x05}, {0x0580, 0x55}},
         "E545  A3 40    *LAX ($40,X) @ 43 = 0580 = 55    A:00 X:03 Y:77 P:67 SP:FB PPU:134,134 CYC:15276"},
        {{0xDBCD, 0x66, 0x00, 0x00, 0x67, 0xFB, 91, 148, 10393},
         {{0xDBCD, 0xB4}, {0xDBCE, 0x33}, {0x0033, 0xAA}},
         "DBCD  B4 33     LDY $33,X @ 33 = AA             A:66 X:00 Y:00 P:67 SP:FB PPU: 91,148 CYC:10393"},
        {{0xDF7D, 0xFF, 0x65, 0x34, 0x65, 0xFB, 85, 118, 9701},
         {{0xDF7D, 0xB9}, {0xDF7E, 0xFF}, {0xDF7F, 0xFF}, {0x0033, 0xA3}},
         "DF7D  B9 FF FF  LDA $FFFF,Y @ 0033 = A3         A:FF X:65 Y:34 P:65 SP:FB PPU: 85,118 CYC:9701"},
        {{0xCEFC, 0x01, 0x55, 0x69, 0x65, 0xFB, 20, 53, 2291},
         {{0xCEFC, 0x4A}},
         "CEFC  4A        LSR A                           A:01 X:55 Y:69 P:65 SP:FB PPU: 20, 53 CYC:2291"},
        {{0xC72F, 0x00, 0x00, 0x00, 0x27, 0xFB, 0, 93, 31},
         {{0xC72F, 0xB0}, {0xC730, 0x04}},
         "C72F  B0 04     BCS $C735                       A:00 X:00 Y:00 P:27 SP:FB PPU:  0, 93 CYC:31"},
        {{0xE8D8, 0x40, 0xEF, 0x90, 0x65, 0xFB, 143, 317, 16360},
         {{0xE8D8, 0xEB}, {0xE8D9, 0x40}},
         "E8D8  EB 40    *SBC #$40                        A:40 X:EF Y:90 P:65 SP:FB PPU:143,317 CYC:16360"},
        // Register space is never read for an operand's value.
        {{0x8000, 0x00, 0x00, 0x00, 0x24, 0xFD, 240, 340, 0},
         {{0x8000, 0x8D}, {0x8001, 0x02}, {0x8002, 0x20}},
         "8000  8D 02 20  STA $2002                       A:00 X:00 Y:00 P:24 SP:FD PPU:240,340 CYC:0"},
        {{0x4020, 0x00, 0x00, 0x00, 0x24, 0xFD, 0, 0, 123456789012ULL},
         {},
         "4020  ??        ???                             A:00 X:00 Y:00 P:24 SP:FD PPU:  0,  0 CYC:123456789012"},
    };
    for (const TraceCase& c : cases) {
        EXPECT_EQ(formatTraceLine(c.state, peekOf(c.memory)), c.expected);
    }
}

TEST(TraceFormat, LengthsFollowTheInstructionTable) {
    // Lengths include the opcode byte. B1 is 2 because its operand is a single zero page address,
    // although the pointer stored there is two bytes wide.
    EXPECT_EQ(instructionLength(0xEA), 1);
    EXPECT_EQ(instructionLength(0xA9), 2);
    EXPECT_EQ(instructionLength(0x4C), 3);
    EXPECT_EQ(instructionLength(0x6C), 3);
    EXPECT_EQ(instructionLength(0xB1), 2);
}

}  // namespace
}  // namespace kestrel
