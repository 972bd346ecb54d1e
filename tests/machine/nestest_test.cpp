// The public nestest ROM in automation mode, compared line by line with its
// reference log on the CPU columns.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "machine/console.h"
#include "machine/cpu_trace.h"

namespace kestrel {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// PC, instruction bytes, then A X Y P SP and CYC; the disassembly and PPU columns are not compared.
std::string cpuColumns(const std::string& line, long cycleOffset) {
    const std::string head = line.substr(0, 14);
    const auto registers = line.find("A:");
    const auto cycleField = line.find("CYC:");
    if (registers == std::string::npos || cycleField == std::string::npos) return "malformed: " + line;
    const long cycles = std::stol(line.substr(cycleField + 4)) + cycleOffset;
    return head + "|" + line.substr(registers, 25) + "|" + std::to_string(cycles);
}

TEST(Nestest, EveryLogLineMatchesOnTheCpuColumns) {
    const std::string dir = std::string(KESTREL_SHARED_DIR) + "/testroms/";
    const auto rom = readFile(dir + "nestest.nes");
    ASSERT_FALSE(rom.empty()) << "missing " << dir << "nestest.nes";
    Cartridge cartridge(rom, "nestest.nes");
    ASSERT_TRUE(cartridge.isValid());
    InMemorySettings settings;
    Console console(cartridge, settings);
    console.cpu.pc = 0xC000;  // automation mode

    std::ifstream log(dir + "nestest.log");
    ASSERT_TRUE(log.good());
    std::string expected;
    int lineNumber = 0;
    while (std::getline(log, expected)) {
        if (!expected.empty() && expected.back() == '\r') expected.pop_back();
        ++lineNumber;
        // The log counts from 7, the cycles of the reset sequence; ours starts at 0.
        ASSERT_EQ(cpuColumns(traceLine(console.cpu), 7), cpuColumns(expected, 0)) << "log line " << lineNumber;
        console.step(true);
    }
    EXPECT_EQ(lineNumber, 8991);
    // The ROM reports its results in $02 and $03: zero means every test passed.
    EXPECT_EQ(console.cpu.ram[2], 0);
    EXPECT_EQ(console.cpu.ram[3], 0);
}

}  // namespace
}  // namespace kestrel
