/*
 * Checks where a freshly built console stands, how long its first frame run takes, and what drawn
 * and skipped frames do to the two picture buffers, reading it all through the console's CPU and
 * PPU.
 */
#include "machine/console.h"

#include <gtest/gtest.h>

#include "support/nes_image.h"
#include "video/screen_timing.h"

namespace kestrel {
namespace {

struct ConsoleFrames : ::testing::Test {
    InMemorySettings settings;
    // Turns rendering on, then loops.
    Console console{Cartridge(fixture::nromProgram({0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x4C, 0x05, 0x80}), "f.nes"),
                    settings};
};

TEST_F(ConsoleFrames, BuildLeavesTheMachineAtTheResetVector) {
    const CPU& cpu = console.cpu;
    EXPECT_EQ(cpu.pc, 0x8000);
    EXPECT_EQ(cpu.sp, 0xFD);
    EXPECT_TRUE(cpu.i);
    EXPECT_EQ(cpu.cycles, 0u);
    EXPECT_EQ(cpu.ppu.currentScanline(), postRenderScanline);
    EXPECT_EQ(cpu.ppu.currentDot(), lastDot);
    EXPECT_EQ(console.fileName, "f.nes");
    EXPECT_FALSE(cpu.emulatesAudioTiming);
}

TEST_F(ConsoleFrames, FirstFrameRunEndsAfterThePreRenderLine) {
    console.runFrame(false);
    EXPECT_EQ(console.cpu.ppu.frameCount(), 1u);
    EXPECT_EQ(console.cpu.ppu.currentScanline(), 0);
    // Lines 240 to 261 are 22 lines minus the dot already at 340: about 21 lines of CPU time.
    const double lines = static_cast<double>(console.cpu.cycles) * dotsPerCpuCycle / dotsPerLine;
    EXPECT_GT(lines, 21.0);
    EXPECT_LT(lines, 22.1);
}

TEST_F(ConsoleFrames, SkippedFramesLeaveTheFrontBufferAndDrawnFramesSwapOnce) {
    console.runFrame(true);
    console.runFrame(true);
    const PictureBuffer* front = &console.cpu.ppu.picture();
    // A copy by value: front points at a live buffer, so comparing through it alone could not show
    // changed pixels.
    const PictureBuffer snapshot = *front;
    console.runFrame(false);
    EXPECT_EQ(&console.cpu.ppu.picture(), front);
    EXPECT_TRUE(snapshot == console.cpu.ppu.picture());
    const PictureBuffer* back = &console.cpu.ppu.pictureInProgress();
    console.runFrame(true);
    EXPECT_EQ(&console.cpu.ppu.picture(), back);
    // The addresses prove a swap, so a pointer taken before a drawn frame names the picture in
    // progress after it.
    EXPECT_EQ(&console.cpu.ppu.pictureInProgress(), front);
}

}  // namespace
}  // namespace kestrel
