#include <gtest/gtest.h>

#include <array>

#include "ppu_fixture.h"
#include "video/screen_timing.h"

namespace kestrel::testing {
namespace {

constexpr int solid1 = 1;    // every pixel colour 1
constexpr int solid2 = 2;    // every pixel colour 2
constexpr int diagonal = 3;  // row r: only pixel r, colour 3
constexpr int leftHalf = 4;  // pixels 0-3 colour 1

// A scene: background columns alternating tile 1 and tile 2 on every row, four
// colour palettes with distinct colours, the sprite tiles in the same table.
struct Scene : PpuOnFakeBoard {
    Scene() {
        auto& chr = board().chr;
        for (int row = 0; row < 8; ++row) {
            chr[solid1 * 16 + row] = 0xFF;
            chr[solid2 * 16 + 8 + row] = 0xFF;
            chr[diagonal * 16 + row] = static_cast<std::uint8_t>(0x80 >> row);
            chr[diagonal * 16 + 8 + row] = static_cast<std::uint8_t>(0x80 >> row);
            chr[leftHalf * 16 + row] = 0xF0;
        }
        for (int i = 0; i < 960; ++i) ppu.write(static_cast<std::uint16_t>(0x2000 + i), (i % 2 == 0) ? solid1 : solid2);
        // Downwards, so that $3F00 ends with its own colour rather than that of its mirror $3F10.
        for (int i = 32; i-- > 0;) ppu.write(static_cast<std::uint16_t>(0x3F00 + i), colourNumber(i));
        std::array<std::uint8_t, 256> belowThePicture;
        belowThePicture.fill(0xF0);
        ppu.writeDMA(belowThePicture);
    }

    void sprite(int index, int y, int tile, int attributes, int x) {
        ppu.writeRegister(0x2003, static_cast<std::uint8_t>(index * 4));
        for (int byte : {y, tile, attributes, x}) ppu.writeRegister(0x2004, static_cast<std::uint8_t>(byte));
        ppu.writeRegister(0x2003, 0);
    }

    // Palette entry i shows a colour no other entry shows.
    static std::uint8_t colourNumber(int entry) {
        return static_cast<std::uint8_t>(0x01 + (entry % 12) + 0x10 * (entry / 12));
    }

    // Draws one whole picture.
    void draw(std::uint8_t mask = 0x1E) {
        ppu.writeRegister(0x2001, mask);
        runTo(preRenderScanline, 0);
        runTo(vblankScanline, 1);
    }
    // The palette entry whose colour the last picture has at (x, line).
    int colourAt(int x, int line) const {
        const std::uint32_t pixel = ppu.picture()[static_cast<std::size_t>(line - pictureTopLine) * pictureWidth + x];
        for (int entry = 0; entry < 32; ++entry) {
            if (fields.paletteColors[colourNumber(entry)] == pixel) return entry;
        }
        return -1;
    }
};

TEST(PpuBackground, TilesAttributesAndFineScroll) {
    Scene s;
    s.ppu.write(0x23C0, 0x01);  // tiles in columns 0-1, rows 0-1: palette 1
    s.draw(0x0A);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.colourAt(x, 8), 0x05) << x;  // row 1, palette 1, colour 1
    for (int x = 8; x < 16; ++x) EXPECT_EQ(s.colourAt(x, 8), 0x06) << x;
    for (int x = 16; x < 24; ++x) EXPECT_EQ(s.colourAt(x, 8), 0x01) << x;  // palette 0 again
    EXPECT_EQ(s.colourAt(0, 16), 0x01);                                    // row 2, palette 0
    EXPECT_EQ(s.colourAt(255, 231), 0x02);

    Scene scrolled;
    scrolled.ppu.writeRegister(0x2005, 3);
    scrolled.ppu.writeRegister(0x2005, 0);
    scrolled.draw(0x0A);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(scrolled.colourAt(x, 8), 0x01) << x;
    for (int x = 5; x < 13; ++x) EXPECT_EQ(scrolled.colourAt(x, 8), 0x02) << x;
}

TEST(PpuBackground, LeftColumnAndDisabledBackgroundShowTheBackdrop) {
    Scene s;
    s.draw(0x08);  // background on, left eight pixels hidden
    EXPECT_EQ(s.colourAt(7, 100), 0x00);
    EXPECT_EQ(s.colourAt(8, 100), 0x02);
    s.draw(0x10);  // sprites only
    EXPECT_EQ(s.colourAt(100, 100), 0x00);
}

TEST(PpuSprites, CoverTheLinesAfterTheirYWithPaletteAndPriority) {
    Scene s;
    s.ppu.write(0x2000 + 5 * 32 + 8, 0);  // a transparent tile at x 64-71, lines 40-47
    s.sprite(1, 20, solid1, 0x02, 40);    // palette 6, in front
    s.sprite(2, 39, solid2, 0x21, 64);    // palette 5, behind the background
    s.sprite(3, 39, solid2, 0x21, 72);
    s.draw();
    EXPECT_EQ(s.colourAt(40, 20), 0x02);  // line Y itself is not covered
    for (int line = 21; line <= 28; ++line) {
        EXPECT_EQ(s.colourAt(40, line), 0x19) << line;
        EXPECT_EQ(s.colourAt(47, line), 0x19) << line;
    }
    EXPECT_EQ(s.colourAt(48, 21), 0x01);
    EXPECT_EQ(s.colourAt(40, 29), 0x02);
    EXPECT_EQ(s.colourAt(64, 40), 0x16);  // behind, but the background is transparent
    EXPECT_EQ(s.colourAt(72, 40), 0x02);  // behind an opaque background
}

TEST(PpuSprites, FlipsAndTallSprites) {
    Scene s;
    s.sprite(0, 49, diagonal, 0x00, 100);
    s.sprite(1, 59, diagonal, 0x40, 100);  // horizontal flip
    s.sprite(2, 69, diagonal, 0x80, 100);  // vertical flip
    s.draw(0x14);                          // sprites only
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(s.colourAt(100 + r, 50 + r), 0x13) << r;
        EXPECT_EQ(s.colourAt(107 - r, 60 + r), 0x13) << r;
        EXPECT_EQ(s.colourAt(107 - r, 70 + r), 0x13) << r;
    }
    EXPECT_EQ(s.colourAt(101, 50), 0x00);

    Scene tall;
    tall.board().chr[0x1000 + 16 * 8 + 3] = 0x01;  // tile $08 in the upper table, row 3, pixel 7
    tall.board().chr[0x1000 + 16 * 9 + 5] = 0x80;  // tile $09, row 5, pixel 0
    tall.ppu.writeRegister(0x2000, 0x20);
    tall.sprite(0, 99, 0x09, 0x00, 30);   // odd tile number: upper table, tiles 8 and 9
    tall.sprite(1, 129, 0x09, 0x80, 60);  // flipped vertically: rows run 15 down to 0
    tall.draw(0x14);
    EXPECT_EQ(tall.colourAt(37, 103), 0x11);
    EXPECT_EQ(tall.colourAt(30, 100 + 8 + 5), 0x11);
    EXPECT_EQ(tall.colourAt(67, 130 + 15 - 3), 0x11);
    EXPECT_EQ(tall.colourAt(60, 130 + 15 - 13), 0x11);
}

TEST(PpuSprites, EarlierSlotsWinWhereOpaqueAndLeftClippingHidesSprites) {
    Scene s;
    s.sprite(4, 99, leftHalf, 0x01, 80);  // colours 1 on x 80-83
    s.sprite(5, 99, solid2, 0x02, 80);    // colour 2 everywhere under it
    s.sprite(6, 139, solid1, 0x03, 2);
    s.draw(0x1A);  // left sprites hidden
    EXPECT_EQ(s.colourAt(80, 100), 0x15);
    EXPECT_EQ(s.colourAt(84, 100), 0x1A);  // slot 4 is transparent there
    EXPECT_EQ(s.colourAt(7, 140), 0x01);
    EXPECT_EQ(s.colourAt(8, 140), 0x1D);
}

TEST(PpuSprites, ANinthSpriteOnALineSetsOverflowAndIsNotDrawn) {
    Scene s;
    for (int i = 0; i < 9; ++i) s.sprite(10 + i, 150, solid1, 0x00, 20 * i);
    s.draw(0x14);
    EXPECT_EQ(s.fields.flagSpriteOverflow, 1);
    EXPECT_EQ(s.colourAt(20 * 7, 151), 0x11);
    EXPECT_EQ(s.colourAt(20 * 8, 151), 0x00);
    EXPECT_EQ(s.ppu.readRegister(0x2002) & 0x20, 0x20);

    Scene eight;
    for (int i = 0; i < 8; ++i) eight.sprite(10 + i, 150, solid1, 0x00, 20 * i);
    eight.draw(0x14);
    EXPECT_EQ(eight.fields.flagSpriteOverflow, 0);
}

TEST(PpuSpriteZero, HitsOnTheDotOfTheFirstOverlapAlsoWithoutRender) {
    for (bool render : {true, false}) {
        Scene s;
        s.sprite(0, 30, solid1, 0x00, 50);
        s.ppu.writeRegister(0x2001, 0x1E);
        s.runTo(31, 50, render);
        EXPECT_EQ(s.fields.flagSpriteZeroHit, 0);
        s.ppu.step(render);  // pixel x = 50 of line 31
        EXPECT_EQ(s.fields.flagSpriteZeroHit, 1);
        EXPECT_EQ(s.ppu.readRegister(0x2002) & 0x40, 0x40);
    }
}

TEST(PpuSpriteZero, NeverAtX255NorOutsideTheDrawnLinesNorForOtherSprites) {
    struct Case {
        int y, x, index;
        std::uint8_t mask;
        bool hit;
    };
    const Case cases[] = {
        {100, 255, 0, 0x1E, false},                              // the last column never hits
        {100, 254, 0, 0x1E, true},  {232, 100, 0, 0x1E, false},  // lines 233-240 are never composed
        {100, 100, 1, 0x1E, false},                              // only sprite 0 hits
        {100, 100, 0, 0x10, false},                              // no background
        {100, 100, 0, 0x08, false},                              // no sprites
        {100, 0, 0, 0x1A, false},                                // hidden in the left column
        {100, 3, 0, 0x1A, true},                                 // x 8-10 are outside it
        {0, 100, 0, 0x1E, true},                                 // lines 1-8: hits on line 8
    };
    for (const Case& c : cases) {
        Scene s;
        s.sprite(c.index, c.y, solid1, 0x00, c.x);
        s.ppu.writeRegister(0x2001, c.mask);
        s.runTo(preRenderScanline, 0);
        bool hit = false;
        int hitLine = -1;
        for (int dot = 0; dot < dotsPerFrame && !hit; ++dot) {
            s.ppu.step(true);
            if (s.fields.flagSpriteZeroHit) {
                hit = true;
                hitLine = s.ppu.currentScanline();
            }
        }
        EXPECT_EQ(hit, c.hit) << c.y << " " << c.x;
        if (c.hit) {
            EXPECT_GE(hitLine, 8);
        }
    }
}

// Runs to the end of the next picture either one dot at a time or in the batches a frame run uses.
void drawTo241(Scene& s, bool batched) {
    if (!batched) {
        s.runTo(vblankScanline, 1);
        return;
    }
    // Rendering is off at the hand-over in these tests, so the frame has its full length.
    s.ppu.catchUp();
    int left =
        (vblankStart - framePosition(s.ppu.currentScanline(), s.ppu.currentDot()) + dotsPerFrame - 1) % dotsPerFrame +
        1;
    while (left > 0) {
        const int dots = std::min(left, 1 + (left * 7) % 40);  // uneven batches
        s.ppu.advance(dots, true, false);
        left -= dots;
    }
    s.ppu.catchUp();
    ASSERT_EQ(s.ppu.currentScanline(), vblankScanline);
    ASSERT_EQ(s.ppu.currentDot(), 1);
}

TEST(PpuRenderingOff, EveryDrawnDotShowsTheBackdropOrThePaletteEntryVPointsAt) {
    struct Case {
        std::uint16_t v;
        int entry;
    };
    const Case cases[] = {
        {0x2345, 0},    {0x3EFF, 0},     // outside the palette: entry 0
        {0x3F05, 0x05}, {0x3F13, 0x13},  // a background and a sprite entry
        {0x3F10, 0x00}, {0x3F2C, 0x0C},  // $3F10 is $3F00; the palette repeats every 32
        {0x7F06, 0x06},                  // only 14 bits reach the address bus
    };
    for (const Case& c : cases) {
        for (bool batched : {false, true}) {
            Scene s;
            s.draw();  // a picture of tiles first: none of it may stay
            s.ppu.writeRegister(0x2001, 0x00);
            s.fields.v = c.v;
            s.fields.frontBuffer->fill(1);
            s.fields.backBuffer->fill(2);
            drawTo241(s, batched);
            const std::uint32_t expected = basePalette()[Scene::colourNumber(c.entry)];
            for (auto pixel : s.ppu.picture()) ASSERT_EQ(pixel, expected) << std::hex << c.v << " " << batched;
            EXPECT_EQ(s.fields.v, c.v);
        }
    }
}

TEST(PpuRenderingOff, LinesDrawnWhileOffShowTheBackdropAndTheRestTheTiles) {
    for (bool batched : {false, true}) {
        Scene s;
        s.ppu.writeRegister(0x2001, 0x0A);
        s.runTo(preRenderScanline, 0);
        s.runTo(100, 128);  // the pixel of dot 128 (x = 127) is the last drawn
        s.ppu.writeRegister(0x2001, 0x00);
        s.runTo(130, 0);
        s.ppu.writeRegister(0x2001, 0x0A);
        drawTo241(s, batched);
        EXPECT_EQ(s.colourAt(0, 99), 0x01);
        EXPECT_EQ(s.colourAt(127, 100), 0x02);
        for (int x : {128, 200, 255}) EXPECT_EQ(s.colourAt(x, 100), 0x00) << x;
        for (int line = 101; line < 130; ++line) {
            for (int x = 0; x < 256; ++x) ASSERT_EQ(s.colourAt(x, line), 0x00) << x << " " << line;
        }
        EXPECT_EQ(s.colourAt(0, 131), 0x01);
        EXPECT_EQ(s.colourAt(8, 131), 0x02);
    }
}

TEST(PpuColour, GrayscaleAndEmphasisApplyToEveryPixelAndTheBackdrop) {
    const std::uint8_t masks[] = {0x0A, 0x0B, 0x2A, 0x4A, 0x8A, 0xEB, 0x00, 0x01, 0xE0, 0x61};
    for (const std::uint8_t mask : masks) {
        Scene s;
        s.ppu.write(0x3F00, 0x16);  // a backdrop that grayscale changes
        s.draw(mask);
        const bool rendering = (mask & 0x18) != 0;
        const auto expected = [&](int entry) {
            const std::uint8_t number = s.ppu.read(static_cast<std::uint16_t>(0x3F00 + entry)) & 0x3F;
            return emphasisedColour(basePalette(), (mask & 1) ? number & 0x30 : number, mask >> 5);
        };
        const std::uint32_t* row = s.ppu.picture().data() + 92 * 256;  // line 100
        EXPECT_EQ(row[0], expected(rendering ? 1 : 0)) << int{mask};
        EXPECT_EQ(row[8], expected(rendering ? 2 : 0)) << int{mask};
    }
}

TEST(PpuColour, AMaskWriteChangesTheColoursFromTheNextDot) {
    Scene s;
    s.ppu.writeRegister(0x2001, 0x0A);
    s.runTo(preRenderScanline, 0);
    s.runTo(100, 256);
    s.ppu.writeRegister(0x2001, 0x0B);  // grayscale from line 101 on
    s.runTo(150, 256);
    s.ppu.writeRegister(0x2001, 0x4A);  // green emphasis from line 151 on
    s.runTo(vblankScanline, 1);
    const std::uint8_t number = Scene::colourNumber(1);
    EXPECT_EQ(s.ppu.picture()[92 * 256], basePalette()[number]);
    EXPECT_EQ(s.ppu.picture()[93 * 256], basePalette()[number & 0x30]);
    EXPECT_EQ(s.ppu.picture()[143 * 256], emphasisedColour(basePalette(), number, emphasisGreen));
    EXPECT_NE(basePalette()[number], basePalette()[number & 0x30]);
    EXPECT_NE(basePalette()[number], emphasisedColour(basePalette(), number, emphasisGreen));
}

TEST(PpuFetches, EachPatternFetchReadsTheBoardOnce) {
    Scene s;
    s.sprite(0, 99, solid1, 0x00, 10);
    s.ppu.writeRegister(0x2001, 0x18);
    s.runTo(100, 0);
    s.board().logReads = true;
    s.runTo(101, 0);
    // 34 tiles of two pattern bytes each, then one sprite row of two bytes at dot 257.
    ASSERT_EQ(s.board().reads.size(), 34u * 2 + 2);
    EXPECT_EQ(s.board().reads[0], solid1 * 16 + 4);  // line 100 is fine Y 4 of its tile row
    EXPECT_EQ(s.board().reads[1], solid1 * 16 + 4 + 8);
    EXPECT_EQ(s.board().reads[64], solid1 * 16 + 1);  // sprite row 1 (line 100 - Y 99)
    EXPECT_EQ(s.board().reads[65], solid1 * 16 + 9);
}

TEST(PpuScrollCounters, IncrementAndCopyDuringRendering) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2001, 0x08);
    p.runTo(preRenderScanline, 0);
    p.fields.t = 0x7BFF & ~0x0400;  // fine Y 7, coarse Y 31, coarse X 31, nametable 2
    p.runTo(preRenderScanline, 304);
    EXPECT_EQ(p.fields.v & 0x7BE0, p.fields.t & 0x7BE0);  // vertical bits copied
    p.fields.v = static_cast<std::uint16_t>((29 << 5) | 0x7000 | 31);
    p.fields.t = 0;
    p.runTo(0, 256);
    // Coarse Y 29 wraps into the other vertical nametable; coarse X 31 plus 34 tiles
    // (2 prefetched, 32 on the line) is 1, the horizontal nametable bit flipped twice.
    EXPECT_EQ(p.fields.v, 0x0800 + 1);
    p.runTo(0, 257);
    EXPECT_EQ(p.fields.v & 0x041F, 0);  // horizontal bits copied from t
}

}  // namespace
}  // namespace kestrel::testing
