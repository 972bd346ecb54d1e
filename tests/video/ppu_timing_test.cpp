/*
 * Checks the moments at which the PPU reaches its events: frame ends, the vblank NMI, flag
 * clearing, the buffer exchange and the board's step calls. Each PPU test builds a fresh
 * PpuOnFakeBoard, moves it with runTo to a line and dot, and then drives it by single steps, by
 * stepMany batches, or by advance and LeftUntilEvent, which can leave work waiting. Several tests
 * run the same dots through more than one of these drivers, because all must report the same
 * events. Waiting work is settled with catchUp or touch before the final positions or pixels are
 * compared.
 */
#include <gtest/gtest.h>

#include "ppu_fixture.h"
#include "video/screen_timing.h"

namespace kestrel::testing {
namespace {

// Everything else here is written in terms of these; they are the console's numbers.
TEST(ScreenTiming, TheNumbersAreTheNtscConsoles) {
    EXPECT_EQ(dotsPerLine, 341);
    EXPECT_EQ(linesPerFrame, 262);
    EXPECT_EQ(dotsPerFrame, 89342);
    EXPECT_EQ(vblankScanline, 241);
    EXPECT_EQ(preRenderScanline, 261);
    // Positions count from zero, so the last dot of a frame is 261 * 341 + 340 = 89341, one less
    // than dotsPerFrame.
    EXPECT_EQ(framePosition(preRenderScanline, lastDot), 89341);
    EXPECT_EQ(pictureBottomLine - pictureTopLine + 1, pictureHeight);
}

// Dots from one frame change to the next, stepping one dot at a time.
long dotsToNextFrame(PPU& ppu, bool render = true) {
    const std::uint64_t frame = ppu.frameCount();
    long dots = 0;
    // The cap is above the longest frame of 89342 dots, so it ends the loop only when the frame
    // count is stuck; the caller then sees 100000 and fails instead of hanging.
    while (ppu.frameCount() == frame && dots < 100000) {
        ppu.step(render);
        ++dots;
    }
    return dots;
}

TEST(PpuFrames, TheFirstFrameRunsFromLine240ToTheEndOfLine261) {
    PpuOnFakeBoard p;
    // The rest of line 240, then lines 241-261.
    EXPECT_EQ(dotsToNextFrame(p.ppu), 1 + (preRenderScanline - postRenderScanline) * dotsPerLine);
    EXPECT_EQ(p.ppu.currentScanline(), 0);
    EXPECT_EQ(p.ppu.currentDot(), 0);
    EXPECT_EQ(p.ppu.frameCount(), 1u);
}

// The first call uses up the short opening frame, so measuring starts with frame 1, which is odd:
// 89341, 89342, 89341, 89342 dots. Sprites alone are enough to count as rendering, and with both
// layers off no frame is shortened.
TEST(PpuFrames, OddFramesAreOneDotShorterOnlyWhileRendering) {
    PpuOnFakeBoard on;
    on.ppu.writeRegister(0x2001, 0x08);
    dotsToNextFrame(on.ppu);
    std::vector<long> lengths;
    for (int i = 0; i < 4; ++i) lengths.push_back(dotsToNextFrame(on.ppu));
    EXPECT_EQ(lengths, (std::vector<long>{dotsPerFrame - 1, dotsPerFrame, dotsPerFrame - 1, dotsPerFrame}));

    PpuOnFakeBoard spritesOnly;
    spritesOnly.ppu.writeRegister(0x2001, 0x10);
    dotsToNextFrame(spritesOnly.ppu);
    EXPECT_EQ(dotsToNextFrame(spritesOnly.ppu), dotsPerFrame - 1);

    PpuOnFakeBoard off;
    dotsToNextFrame(off.ppu);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dotsToNextFrame(off.ppu), dotsPerFrame);
}

TEST(PpuFrames, BatchedDotsKeepTheSameFrameLengths) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2001, 0x18);
    long total = 0;
    std::vector<long> frameStarts;
    std::uint64_t frame = p.ppu.frameCount();
    while (frameStarts.size() < 5) {
        p.ppu.stepMany(13, true, false);
        total += 13;
        if (p.ppu.frameCount() != frame) {
            frame = p.ppu.frameCount();
            ASSERT_EQ(p.ppu.currentScanline(), 0);
            // A batch of 13 usually ends a little past the frame change. Since 13 is far less than
            // a line, the current dot is exactly that overshoot, and subtracting it gives the true
            // start.
            frameStarts.push_back(total - p.ppu.currentDot());
        }
    }
    std::vector<long> lengths;
    for (std::size_t i = 1; i < frameStarts.size(); ++i) lengths.push_back(frameStarts[i] - frameStarts[i - 1]);
    // Either phase of the alternation is accepted. A wrong first length still fails: oddFirst is
    // then false, which demands a full dotsPerFrame at index 0.
    const bool oddFirst = lengths[0] == dotsPerFrame - 1;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(lengths[i], (i % 2 == 0) == oddFirst ? dotsPerFrame - 1 : dotsPerFrame) << i;
    }
}

// Dot 1 sets the flag and loads the delay with 16. The next 15 steps, dots 2 to 16, return
// nothing, and the sixteenth delivers the NMI on dot 17.
TEST(PpuNmi, ArrivesSixteenDotsAfterVblankStarts) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2000, 0x80);
    p.runTo(vblankScanline, 0);
    EXPECT_FALSE(p.ppu.step(true).has_value());  // line 241 dot 1
    EXPECT_TRUE(p.fields.nmiOccurred);
    EXPECT_EQ(p.fields.nmiDelay, 16);
    for (int dot = 1; dot < 16; ++dot) ASSERT_FALSE(p.ppu.step(true).has_value()) << dot;
    EXPECT_EQ(p.ppu.step(true), Interrupt::nmi);
    EXPECT_EQ(p.ppu.currentDot(), 17);
    // The position is already past dot 0, so this runs nearly a whole frame, up to just before the
    // next vblank. The result of runTo is the number of NMIs met on the way.
    EXPECT_EQ(p.runTo(vblankScanline, 0), 0);  // nothing more until the next frame
}

TEST(PpuNmi, BatchesReportTheNmiOfAnyOfTheirDots) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2000, 0x80);
    p.runTo(vblankScanline, 10);
    EXPECT_EQ(p.ppu.stepMany(6, true, true), std::nullopt);  // up to dot 16
    // This batch covers dots 17 to 25, so the NMI falls on its first dot and must outlast the
    // eight empty dots after it.
    EXPECT_EQ(p.ppu.stepMany(9, true, true), Interrupt::nmi);
}

TEST(PpuNmi, DeferredDotsReportTheNmiAndTheFrameInTheSameBatchAsStepping) {
    PpuOnFakeBoard exact, deferred;
    for (PpuOnFakeBoard* p : {&exact, &deferred}) {
        p->ppu.writeRegister(0x2000, 0x80);
        p->ppu.writeRegister(0x2001, 0x1E);
    }
    LeftUntilEvent clock{deferred.ppu};
    int nmis = 0;
    bool lagged = false;
    // This makes 38289 batches, or 268023 dots. The first NMI comes 18 dots after power-on and the
    // others about a frame apart, so three fit and a fourth would come about 20 dots too late.
    for (int batch = 0; batch < 3 * dotsPerFrame / 7; ++batch) {
        InterruptRequest expected;
        for (int dot = 0; dot < 7; ++dot) {
            // Only a dot with a request overwrites the result, so an NMI early in the batch is not
            // lost to the empty dots that follow.
            if (const InterruptRequest request = exact.ppu.step(true)) expected = request;
        }
        ASSERT_EQ(clock.run(7, true, false), expected) << batch;
        ASSERT_EQ(deferred.ppu.frameCount(), exact.ppu.frameCount()) << batch;
        // Shows that the deferred PPU really fell behind at some point. Without this the test
        // would also pass if the clock ran every dot at once, and would prove nothing about
        // deferral.
        lagged |= deferred.ppu.currentDot() != exact.ppu.currentDot();
        nmis += expected == Interrupt::nmi;
    }
    EXPECT_EQ(nmis, 3);
    EXPECT_TRUE(lagged);
    // A register read comes after the waiting dots, as the CPU runs them first.
    clock.touch();
    EXPECT_EQ(deferred.ppu.readRegister(0x2002), exact.ppu.readRegister(0x2002));
    EXPECT_EQ(deferred.ppu.currentScanline(), exact.ppu.currentScanline());
    EXPECT_EQ(deferred.ppu.currentDot(), exact.ppu.currentDot());
}

// The read on dot 5 still sees the vblank bit, but it also cancels the NMI due on dot 17, so
// running on to dot 40 counts none.
TEST(PpuNmi, StatusReadDuringTheDelaySuppressesIt) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2000, 0x80);
    p.runTo(vblankScanline, 5);
    EXPECT_EQ(p.ppu.readRegister(0x2002) & 0x80, 0x80);
    EXPECT_EQ(p.runTo(vblankScanline, 40), 0);
}

TEST(PpuNmi, EnablingOutputAfterVblankStartsDeliversNothingThatFrame) {
    PpuOnFakeBoard p;
    p.runTo(vblankScanline, 1);
    // Dot 1 has already passed with output disabled, so no delay is running, and setting the
    // enable bit now does not start one.
    p.ppu.writeRegister(0x2000, 0x80);
    EXPECT_EQ(p.runTo(vblankScanline, 0), 0);
    EXPECT_EQ(p.runTo(vblankScanline, 30), 1);  // the next frame has one again
}

TEST(PpuNmi, DisablingOutputDuringTheDelayDeliversNothing) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2000, 0x80);
    p.runTo(vblankScanline, 8);
    p.ppu.writeRegister(0x2000, 0x00);
    EXPECT_EQ(p.runTo(vblankScanline, 40), 0);
}

TEST(PpuStatus, VblankHitAndOverflowClearAtPreRenderDotOne) {
    PpuOnFakeBoard p;
    p.runTo(preRenderScanline, 0);
    EXPECT_TRUE(p.fields.nmiOccurred);
    // Rendering is off, so neither flag would come up by itself. Both are set by hand to give the
    // next step something to clear.
    p.fields.flagSpriteZeroHit = 1;
    p.fields.flagSpriteOverflow = 1;
    p.ppu.step(true);
    EXPECT_FALSE(p.fields.nmiOccurred);
    EXPECT_EQ(p.fields.flagSpriteZeroHit, 0);
    EXPECT_EQ(p.fields.flagSpriteOverflow, 0);
}

TEST(PpuBuffers, AFrameWithoutRenderLeavesBothBuffersUntouched) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2001, 0x1E);
    p.ppu.write(0x3F00, 0x16);  // every drawn pixel would be this colour
    // Two different fill values make a stray pixel visible in either buffer, and an exchange
    // visible in the contents as well as in the address.
    p.fields.frontBuffer->fill(1);
    p.fields.backBuffer->fill(2);
    const PictureBuffer* front = &p.ppu.picture();
    for (int i = 0; i < 3; ++i) dotsToNextFrame(p.ppu, false);
    p.ppu.stepMany(200000, false, false);
    LeftUntilEvent clock{p.ppu};
    for (int i = 0; i < 200000; i += 10) clock.run(10, false, false);
    clock.touch();
    p.ppu.catchUp();
    EXPECT_EQ(&p.ppu.picture(), front);
    for (auto pixel : p.ppu.picture()) ASSERT_EQ(pixel, 1u);
    for (auto pixel : p.ppu.pictureInProgress()) ASSERT_EQ(pixel, 2u);
}

TEST(PpuBuffers, AFrameWithRenderExchangesOnceAtLine241) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2001, 0x1E);
    p.ppu.write(0x3F00, 0x16);
    dotsToNextFrame(p.ppu, false);
    const PictureBuffer* back = &p.ppu.pictureInProgress();
    p.runTo(vblankScanline, 0);
    EXPECT_NE(&p.ppu.picture(), back);
    p.ppu.step(true);
    EXPECT_EQ(&p.ppu.picture(), back);
    for (auto pixel : p.ppu.picture()) ASSERT_EQ(pixel, basePalette()[0x16]);
}

TEST(PpuBuffers, WithRenderingOffFramesStillExchangeAndShowOnlyTheBackdrop) {
    PpuOnFakeBoard p;
    p.ppu.write(0x3F00, 0x16);
    p.fields.frontBuffer->fill(1);
    p.fields.backBuffer->fill(2);
    p.setAddress(0x2345);
    p.board().logReads = true;
    const PictureBuffer* back = &p.ppu.pictureInProgress();
    p.runTo(vblankScanline, 1);  // from line 240: nothing drawn yet
    EXPECT_EQ(&p.ppu.picture(), back);
    EXPECT_EQ(p.ppu.picture()[0], 2u);
    p.runTo(vblankScanline, 1);
    EXPECT_NE(&p.ppu.picture(), back);
    for (auto pixel : p.ppu.picture()) ASSERT_EQ(pixel, basePalette()[0x16]);  // nothing of the old picture
    // One more frame brings the other buffer to the front. It last held the fill value 2, so this
    // shows that both buffers are fully overwritten.
    p.runTo(vblankScanline, 1);
    for (auto pixel : p.ppu.picture()) ASSERT_EQ(pixel, basePalette()[0x16]);
    // With both layers off the PPU must neither move its scroll address nor fetch patterns, which
    // the unchanged v and the empty read log confirm.
    EXPECT_EQ(p.fields.v, 0x2345);
    EXPECT_EQ(p.board().reads.size(), 0u);
}

TEST(PpuBoard, StepIsCalledOncePerDotAfterThePpuAdvancedAlsoWithRenderingOff) {
    for (bool rendering : {false, true}) {
        PpuOnFakeBoard p({.hasStep = true});
        if (rendering) p.ppu.writeRegister(0x2001, 0x18);
        p.runTo(0, 0);
        p.board().stepCount = 0;
        p.board().logSteps = true;
        p.runTo(0, 0);
        p.runTo(0, 0);
        // Starting at (0, 0), runTo goes once round. The two counted frames are numbers 1 and 2,
        // so with rendering on only the first is a dot short.
        EXPECT_EQ(p.board().stepCount, rendering ? dotsPerFrame - 1 + dotsPerFrame : 2 * dotsPerFrame);
        ASSERT_FALSE(p.board().steps.empty());
        // The first call reports dot 1 and the last dot 0 of the next frame: the board sees the
        // position after the move, not before it.
        EXPECT_EQ(p.board().steps.front(), (FakeBoard::StepCall{0, 1, rendering, rendering, false}));
        EXPECT_EQ(p.board().steps.back(), (FakeBoard::StepCall{0, 0, rendering, rendering, false}));
    }
}

// The board's IRQ is a line the CPU polls: it is noted, and the NMI of the same dot is still delivered.
TEST(PpuBoard, ABoardIrqOnTheNmiDotIsNotedBesideTheNmi) {
    for (bool batched : {false, true}) {
        PpuOnFakeBoard p(
            {.hasStep = true, .requestLine = vblankScanline, .requestCycle = 17, .request = Interrupt::irq});
        p.ppu.writeRegister(0x2000, 0x80);
        p.runTo(vblankScanline, 10);
        // Clears the note beforehand, so that a raised IRQ at the end can only come from the seven
        // dots 11 to 17 run below.
        p.ppu.clearBoardIrq();
        InterruptRequest result;
        if (batched) {
            result = p.ppu.stepMany(7, true, true);
        } else {
            for (int dot = 0; dot < 7; ++dot) {
                if (const InterruptRequest request = p.ppu.step(true)) result = request;
            }
        }
        EXPECT_EQ(result, Interrupt::nmi) << batched;
        EXPECT_TRUE(p.ppu.boardIrqRaised()) << batched;
    }
}

}  // namespace
}  // namespace kestrel::testing

namespace kestrel::testing {
namespace {

TEST(PpuBatches, ZeroOrNegativeCountsRunNothing) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2001, 0x18);
    p.runTo(10, 10);
    // Leaves a batch behind, so the loop also checks that a zero or negative count does not take
    // dots back from it. The final dot is 10 + 5 = 15.
    p.ppu.advance(5, true, false);  // a batch run already
    for (int dots : {0, -1, -100000}) {
        EXPECT_EQ(p.ppu.stepMany(dots, true, false), std::nullopt);
        EXPECT_EQ(p.ppu.advance(dots, true, false), std::nullopt);
    }
    p.ppu.catchUp();
    EXPECT_EQ(p.ppu.currentScanline(), 10);
    EXPECT_EQ(p.ppu.currentDot(), 15);
}

// Saved states are untrusted: values outside their ranges must neither fault nor
// stop the PPU from finding its way back into the frame.
TEST(PpuSavedValues, OutOfRangeFieldsAreSurvived) {
    for (int driver = 0; driver < 3; ++driver) {
        PpuOnFakeBoard p;
        p.ppu.writeRegister(0x2001, 0x1E);
        p.fields.oamData.fill(0);
        p.fields.x = 0xFF;
        p.fields.spriteCount = 200;
        p.fields.spritePositions.fill(0xFF);
        p.fields.cycle = 60000;
        p.fields.scanline = 65535;
        p.fields.nmiDelay = 0xFF;
        p.fields.v = 0xFFFF;
        p.board().mirroring = static_cast<MirroringMode>(0xEE);
        // Each pass runs nine dots, three frames in all, while only two frame changes are
        // required; the rest is room to recover from the bad position. As nine is odd, i
        // alternates between even and odd, so the first driver switches render on and off with
        // every pass.
        for (int i = 0; i < 3 * dotsPerFrame; i += 9) {
            if (driver == 0) {
                for (int dot = 0; dot < 9; ++dot) p.ppu.step(i % 2 == 0);
            } else if (driver == 1) {
                p.ppu.stepMany(9, true, false);
            } else {
                p.ppu.advance(9, true, false);
            }
        }
        p.ppu.catchUp();
        EXPECT_GE(p.ppu.frameCount(), 2u) << driver;
        EXPECT_LE(p.ppu.currentScanline(), preRenderScanline) << driver;
        EXPECT_LE(p.ppu.currentDot(), lastDot) << driver;
        EXPECT_LE(p.fields.spriteCount, 8) << driver;
    }
}

// With a stepping board, advance leaves a drawn line's pixels for later. Fields
// assigned over them (as a restore does) must not have them drawn from the new
// values, least of all outside the picture (the sanitizer build sees that).
TEST(PpuSavedValues, WaitingPixelsAreNotDrawnFromAssignedFields) {
    struct Case {
        int assignedLine;  // -1: none
        bool cachesForgotten;
        bool drawn;
    };
    for (const Case c : {Case{-1, false, true}, Case{240, false, false}, Case{150, true, false}}) {
        PpuOnFakeBoard p(FakeBoard::Options{.hasStep = true});
        p.ppu.writeRegister(0x2001, 0x1E);
        p.runTo(100, 50);
        // A copy, not a reference, since the comparison at the end needs the pixels as they were
        // before advance.
        const PictureBuffer before = p.ppu.pictureInProgress();
        p.ppu.advance(9, true, false);
        // The position moves on at once, 50 + 9 = 59, even while the pixels of those dots are
        // still waiting.
        EXPECT_EQ(p.ppu.currentDot(), 59);
        if (c.assignedLine >= 0) p.fields.scanline = c.assignedLine;
        if (c.cachesForgotten) p.ppu.invalidateCaches();
        p.ppu.catchUp();
        EXPECT_EQ(p.ppu.pictureInProgress() != before, c.drawn) << c.assignedLine;
    }
}

}  // namespace
}  // namespace kestrel::testing
