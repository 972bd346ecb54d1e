// Test programs for boards that have no RAM at $6000: they report through work
// RAM ($0700 status, $0701-$0703 signature, message from $0704) and run here on
// the whole console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

constexpr std::size_t statusAt = 0x700;
constexpr std::uint8_t running = 0x80;

using test_support::readRom;

class BoardProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardProgram, Passes) {
    const auto image = readRom(GetParam());
    ASSERT_FALSE(image.empty()) << GetParam();
    const Cartridge cartridge(image, GetParam());
    ASSERT_TRUE(cartridge.isValid());
    const InMemorySettings settings;
    auto console = std::make_unique<Console>(cartridge, settings);
    const auto& ram = console->cpu.ram;

    // 600 frames is the limit for a program that never finishes. The status counts only once all
    // three signature bytes are in place, since until then $0700 need not hold a status at all.
    for (int frame = 0; frame < 600; ++frame) {
        console->runFrame(false);
        const bool signed_ = ram[statusAt + 1] == 0xDE && ram[statusAt + 2] == 0xB0 && ram[statusAt + 3] == 0x61;
        if (signed_ && ram[statusAt] != running) break;
    }
    // After a timeout the checks tell the cases apart: without a signature the test stops here,
    // while a program still at 0x80 fails the status check below and shows its message so far.
    ASSERT_EQ(ram[statusAt + 1], 0xDE) << "no signature";
    std::string message;
    // The text ends at a zero byte or at the end of RAM.
    for (std::size_t i = statusAt + 4; i < ram.size() && ram[i] != 0; ++i) message += static_cast<char>(ram[i]);
    EXPECT_EQ(ram[statusAt], 0) << message;
    EXPECT_FALSE(message.empty());
}

INSTANTIATE_TEST_SUITE_P(Roms, BoardProgram, ::testing::Values("unrom", "ntdec2722"));

}  // namespace
}  // namespace kestrel
