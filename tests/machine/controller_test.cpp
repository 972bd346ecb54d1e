/*
 * Drives the joypad ports through the CPU's bus without running any program: buttons are set on
 * the console, $4016 is written 1 then 0 to restart the serial read, and each further read yields
 * the next button. Holding the strobe at 1 keeps the read on button A.
 */
#include <gtest/gtest.h>

#include "machine/console.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

struct ControllerPorts : ::testing::Test {
    InMemorySettings settings;
    Console console{Cartridge(fixture::nromProgram({}), "pad.nes"), settings};
    // Reading a port moves its index on, so the values come back in serial order and a later call
    // continues where this one stopped.
    std::vector<int> readPort(std::uint16_t port, int count) {
        std::vector<int> values;
        for (int k = 0; k < count; ++k) values.push_back(console.cpu.read(port));
        return values;
    }
};

TEST_F(ControllerPorts, SerialOrderAfterStrobe) {
    console.setButton(ControllerButton::buttonA, true);
    console.setButton(ControllerButton::buttonRight, true);
    console.cpu.write(0x4016, 1);
    console.cpu.write(0x4016, 0);
    EXPECT_EQ(readPort(0x4016, 10), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(ControllerPorts, StrobeHeldReadsButtonAEveryTime) {
    console.setButton(ControllerButton::buttonA, true);
    console.cpu.write(0x4016, 1);
    EXPECT_EQ(readPort(0x4016, 4), (std::vector<int>{1, 1, 1, 1}));
    console.setButton(ControllerButton::buttonA, false);
    // No new write is made after the release, so the reads must follow the live button and not a
    // latched copy.
    EXPECT_EQ(readPort(0x4016, 2), (std::vector<int>{0, 0}));
}

TEST_F(ControllerPorts, ReadsRememberWhichPressedButtonsTheyReturned) {
    console.setButton(ControllerButton::buttonStart, true);
    console.setButton(ControllerButton::buttonB, true);
    console.cpu.write(0x4016, 1);
    console.cpu.write(0x4016, 0);
    readPort(0x4016, 3);  // A, B, Select: Start not read yet
    EXPECT_EQ(console.cpu.controllers[0].readPressed, 1 << 1);
    readPort(0x4016, 1);
    EXPECT_EQ(console.cpu.controllers[0].readPressed, (1 << 1) | (1 << 3));
    // Past the eighth read nothing is pressed, and the second port is apart.
    readPort(0x4016, 300);
    readPort(0x4017, 8);
    // The 304 reads so far take the 8-bit index past 256 and over the eight buttons again, but B
    // and Start have their bits already.
    EXPECT_EQ(console.cpu.controllers[0].readPressed, (1 << 1) | (1 << 3));
    EXPECT_EQ(console.cpu.controllers[1].readPressed, 0);
}

TEST_F(ControllerPorts, IndexWrapsAfter256Reads) {
    console.setButton(ControllerButton::buttonA, true);
    console.cpu.write(0x4016, 1);
    console.cpu.write(0x4016, 0);
    const auto values = readPort(0x4016, 257);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[255], 0);
    EXPECT_EQ(values[256], 1);  // the 8-bit counter is back at A
}

TEST_F(ControllerPorts, SecondJoypadAlwaysReleased) {
    // setButton takes no port, so even with all eight held the second port has nothing to report.
    for (int b = 0; b < 8; ++b) console.setButton(static_cast<ControllerButton>(b), true);
    console.cpu.write(0x4016, 1);
    console.cpu.write(0x4016, 0);
    EXPECT_EQ(readPort(0x4017, 9), std::vector<int>(9, 0));
}

// The raw value maps to an optional: 7 is the last button, and its neighbours outside the range
// give an empty one.
TEST(ControllerButtonRaw, OutsideZeroToSevenIsNoButton) {
    EXPECT_EQ(controllerButton(7), ControllerButton::buttonRight);
    EXPECT_FALSE(controllerButton(8).has_value());
    EXPECT_FALSE(controllerButton(-1).has_value());
}

}  // namespace
}  // namespace kestrel
