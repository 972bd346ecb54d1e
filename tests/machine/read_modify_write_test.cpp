// Read-modify-write instructions on memory write the value they read back to the
// address, then the result: whatever sits at the address sees both writes.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "machine/console.h"

namespace kestrel {
namespace {

// Program ROM at $8000 and a log of the writes that reach the board.
class RecordingBoard final : public MapperProtocol {
public:
    // 32 KB cover $8000-$FFFF, so any 16-bit address that passes the check in cpuRead stays inside
    // the array.
    std::array<std::uint8_t, 0x8000> prg{};
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return MirroringMode::horizontal; }
    MapperState mapperState() const override { return {}; }
    void setMapperState(const MapperState&) override {}
    std::uint8_t cpuRead(std::uint16_t address) override { return address >= 0x8000 ? prg[address - 0x8000] : 0; }
    // Writes are logged but never stored, so prg keeps its bytes and repeated writes to one
    // address remain separate entries in order.
    void cpuWrite(std::uint16_t address, std::uint8_t value) override { writes.emplace_back(address, value); }
    std::uint8_t ppuRead(std::uint16_t) override { return 0; }
    void ppuWrite(std::uint16_t, std::uint8_t) override {}
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }
};

// The low byte $10 doubles as the zero-page operand, which lets the same operand bytes serve the
// absolute and the indirect forms.
constexpr std::uint16_t target = 0x9010;
// Bits 7 and 0 are both set, so shifts in either direction drop a bit, and each expected result
// differs from $81, which keeps the two writes distinguishable.
constexpr std::uint8_t readValue = 0x81;

struct Machine {
    InMemorySettings settings;
    // Non-owning: the board belongs to the PPU inside cpu, so this pointer is valid only while cpu
    // lives.
    RecordingBoard* board = nullptr;
    std::unique_ptr<CPU> cpu;

    // The instruction at $8000 with operand bytes $10 $90: every memory form reaches
    // $9010 with X = Y = 0 and the pointer $9010 at $10.
    explicit Machine(std::uint8_t opcode) {
        auto owned = std::make_unique<RecordingBoard>();
        // Fill with NOP first; the opcode, operands, target byte and reset vector are then written
        // over it.
        owned->prg.fill(0xEA);
        owned->prg[0] = opcode;
        owned->prg[1] = target & 0xFF;
        owned->prg[2] = target >> 8;
        owned->prg[target - 0x8000] = readValue;
        // The reset vector at $FFFC/$FFFD, low byte first, gives $8000, where the opcode sits.
        owned->prg[0x7FFC] = 0x00;
        owned->prg[0x7FFD] = 0x80;
        // Must be taken before the move below, which leaves owned empty.
        board = owned.get();
        cpu = std::make_unique<CPU>(APU(SampleRate::_12000Hz, false), PPU(std::move(owned), settings), false);
        // Reset comes before the RAM and register setup, so nothing it does can disturb those
        // values.
        cpu->reset();
        cpu->ram[0x10] = target & 0xFF;
        cpu->ram[0x11] = target >> 8;
        cpu->x = 0;
        cpu->y = 0;
        // The rotates shift carry in: with it set, ROL of $81 would give $03 instead of $02, and
        // ROR $C0 instead of $40.
        cpu->c = false;
    }
};

struct Case {
    const char* name;
    std::uint8_t opcode;
    // For example, $81 shifted left is $102, cut to $02. For the unofficial opcodes this is the
    // byte written to memory; their effect on the accumulator is not checked.
    std::uint8_t result;  // of $81 with carry clear
    std::uint64_t cycles;
};

// Every memory form that can reach a board address: absolute, absolute,X and, for
// the unofficial ones, absolute,Y, (zp,X) and (zp),Y.
const Case cases[] = {
    {"ASL abs", 0x0E, 0x02, 6},    {"ASL abs,X", 0x1E, 0x02, 7},  {"LSR abs", 0x4E, 0x40, 6},
    {"LSR abs,X", 0x5E, 0x40, 7},  {"ROL abs", 0x2E, 0x02, 6},    {"ROL abs,X", 0x3E, 0x02, 7},
    {"ROR abs", 0x6E, 0x40, 6},    {"ROR abs,X", 0x7E, 0x40, 7},  {"INC abs", 0xEE, 0x82, 6},
    {"INC abs,X", 0xFE, 0x82, 7},  {"DEC abs", 0xCE, 0x80, 6},    {"DEC abs,X", 0xDE, 0x80, 7},
    {"SLO abs", 0x0F, 0x02, 6},    {"SLO abs,X", 0x1F, 0x02, 7},  {"SLO abs,Y", 0x1B, 0x02, 7},
    {"SLO (zp,X)", 0x03, 0x02, 8}, {"SLO (zp),Y", 0x13, 0x02, 8}, {"RLA abs", 0x2F, 0x02, 6},
    {"RLA abs,X", 0x3F, 0x02, 7},  {"RLA abs,Y", 0x3B, 0x02, 7},  {"RLA (zp,X)", 0x23, 0x02, 8},
    {"RLA (zp),Y", 0x33, 0x02, 8}, {"SRE abs", 0x4F, 0x40, 6},    {"SRE abs,X", 0x5F, 0x40, 7},
    {"SRE abs,Y", 0x5B, 0x40, 7},  {"SRE (zp,X)", 0x43, 0x40, 8}, {"SRE (zp),Y", 0x53, 0x40, 8},
    {"RRA abs", 0x6F, 0x40, 6},    {"RRA abs,X", 0x7F, 0x40, 7},  {"RRA abs,Y", 0x7B, 0x40, 7},
    {"RRA (zp,X)", 0x63, 0x40, 8}, {"RRA (zp),Y", 0x73, 0x40, 8}, {"DCP abs", 0xCF, 0x80, 6},
    {"DCP abs,X", 0xDF, 0x80, 7},  {"DCP abs,Y", 0xDB, 0x80, 7},  {"DCP (zp,X)", 0xC3, 0x80, 8},
    {"DCP (zp),Y", 0xD3, 0x80, 8}, {"ISC abs", 0xEF, 0x82, 6},    {"ISC abs,X", 0xFF, 0x82, 7},
    {"ISC abs,Y", 0xFB, 0x82, 7},  {"ISC (zp,X)", 0xE3, 0x82, 8}, {"ISC (zp),Y", 0xF3, 0x82, 8},
};

TEST(ReadModifyWrite, WritesTheValueReadThenTheResult) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine(c.opcode);
        const std::uint64_t cycles = machine.cpu->step(false);
        const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected{{target, readValue}, {target, c.result}};
        // Comparing whole vectors checks address, value, order and count together. INC abs must
        // give ($9010,$81) then ($9010,$82), and a missing or third write fails.
        EXPECT_EQ(machine.board->writes, expected);
        EXPECT_EQ(cycles, c.cycles);
    }
}

// The counterpart to the test above: an ordinary store must not gain the extra write, and loads
// and accumulator shifts must not reach the board at all. Only the number of writes is compared.
TEST(ReadModifyWrite, StoresAndTheAccumulatorFormsWriteOnceOrNever) {
    const std::pair<std::uint8_t, std::size_t> others[] = {
        {0x8D, 1},  // STA abs
        {0x8F, 1},  // SAX abs
        {0x0A, 0},  // ASL A
        {0xAD, 0},  // LDA abs
    };
    for (const auto& [opcode, writes] : others) {
        // Cast to int so that the trace prints a number; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(static_cast<int>(opcode));
        Machine machine(opcode);
        machine.cpu->step(false);
        EXPECT_EQ(machine.board->writes.size(), writes);
    }
}

// Zero page is the CPU's own RAM, so the board's log stays empty and only the final byte can be
// checked, not the write before it.
TEST(ReadModifyWrite, ZeroPageFormsLeaveTheResult) {
    const std::pair<std::uint8_t, std::uint8_t> zeroPage[] = {
        {0xE6, 0x82},  // INC zp
        {0x06, 0x02},  // ASL zp
        {0xC7, 0x80},  // DCP zp
    };
    for (const auto& [opcode, result] : zeroPage) {
        SCOPED_TRACE(static_cast<int>(opcode));
        Machine machine(opcode);
        // Replaces the low byte of the pointer set up by the constructor, which these direct forms
        // do not use as a pointer.
        machine.cpu->ram[0x10] = readValue;
        machine.cpu->step(false);
        EXPECT_EQ(machine.cpu->ram[0x10], result);
        EXPECT_TRUE(machine.board->writes.empty());
    }
}

}  // namespace
}  // namespace kestrel
