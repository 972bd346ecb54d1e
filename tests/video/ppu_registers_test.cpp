/*
 * Drives a PPU on a fake board through its registers and memory calls, then checks the outcome in
 * the PPU's fields, in the board's memory or by reading back. A typical test starts from a fresh
 * fixture, plants state that would be slow to reach by running dots, makes a few accesses and
 * compares exact values. The order of accesses matters in many of them, because the scroll and
 * address registers share a write toggle, and data accesses move the address on. The tests go from
 * creation through registers, scrolling, memory mapping and sprite memory to reset.
 */
#include <gtest/gtest.h>

#include "ppu_fixture.h"
#include "video/screen_timing.h"

namespace kestrel::testing {
namespace {

TEST(PpuCreation, StartsBeforeVerticalBlankWithBlankMemoriesAndBoardFlagsCopied) {
    PpuOnFakeBoard plain;
    // The last dot of the idle line, so the first step already moves on to the following line.
    EXPECT_EQ(plain.ppu.currentDot(), lastDot);
    EXPECT_EQ(plain.ppu.currentScanline(), postRenderScanline);
    EXPECT_EQ(plain.ppu.frameCount(), 0u);
    EXPECT_FALSE(plain.fields.mapperHasStep);
    EXPECT_FALSE(plain.fields.mapperHasExtendedNametableMapping);
    for (auto pixel : plain.ppu.picture()) ASSERT_EQ(pixel, 0u);
    for (auto pixel : plain.ppu.pictureInProgress()) ASSERT_EQ(pixel, 0u);
    EXPECT_EQ(plain.fields.paletteColors, basePalette());

    // Both options are the opposite of the default board's, so a flag that ignored the board would
    // fail one half of the test.
    PpuOnFakeBoard stepping({.hasStep = true, .extendedNametables = true});
    EXPECT_TRUE(stepping.fields.mapperHasStep);
    EXPECT_TRUE(stepping.fields.mapperHasExtendedNametableMapping);
}

TEST(PpuCreation, TakesThePaletteChosenBySettings) {
    InMemorySettings settings;
    settings.setInteger("colorPaletteKey", 5);
    // Built without the fixture, which passes empty settings to its PPU and so cannot choose a
    // palette.
    PPU ppu(std::make_unique<FakeBoard>(), settings);
    EXPECT_EQ(PpuFields(ppu).paletteColors, coolPalette());
}

TEST(PpuRegisters, ControlWriteSetsFlagsAndNametableBitsOfT) {
    PpuOnFakeBoard p;
    // Starts with all fifteen bits set so that cleared bits show. The write's low two bits are 2
    // and replace bits 10-11: 0x7FFF without 0x0C00 is 0x73FF, and adding 2 << 10 gives 0x7BFF.
    p.fields.t = 0x7FFF;
    p.ppu.writeRegister(0x2000, 0b1010'1110);
    EXPECT_EQ(p.fields.register_, 0b1010'1110);
    EXPECT_EQ(p.fields.flagNameTable, 2);
    EXPECT_TRUE(p.fields.flagIncrement);
    EXPECT_TRUE(p.fields.flagSpriteTable);
    EXPECT_FALSE(p.fields.flagBackgroundTable);
    EXPECT_TRUE(p.fields.flagSpriteSize);
    EXPECT_FALSE(p.fields.flagMasterSlave);
    EXPECT_TRUE(p.ppu.nmiEnabled());
    EXPECT_EQ(p.fields.t, 0x7BFF);

    // The exact complement of the first value, so each flag is seen both set and clear. The
    // nametable bits are now 1, which makes t 0x73FF + 0x0400 = 0x77FF.
    p.ppu.writeRegister(0x2000, 0b0101'0001);
    EXPECT_EQ(p.fields.flagNameTable, 1);
    EXPECT_FALSE(p.fields.flagIncrement);
    EXPECT_FALSE(p.fields.flagSpriteTable);
    EXPECT_TRUE(p.fields.flagBackgroundTable);
    EXPECT_FALSE(p.fields.flagSpriteSize);
    EXPECT_TRUE(p.fields.flagMasterSlave);
    EXPECT_FALSE(p.ppu.nmiEnabled());
    EXPECT_EQ(p.fields.t, 0x77FF);
}

TEST(PpuRegisters, MaskWriteSetsEachFlagFromItsBit) {
    PpuOnFakeBoard p;
    PPU& ppu = p.ppu;
    // The order is the register's bit order: the index of a pointer is the number of the bit that
    // sets its flag.
    const std::array<bool*, 8> flags = {&p.fields.flagGrayscale,       &p.fields.flagShowLeftBackground,
                                        &p.fields.flagShowLeftSprites, &p.fields.flagShowBackground,
                                        &p.fields.flagShowSprites,     &p.fields.flagRedTint,
                                        &p.fields.flagGreenTint,       &p.fields.flagBlueTint};
    for (int bit = 0; bit < 8; ++bit) {
        // Nothing is reset between writes, so each round also proves that the flag set by the
        // previous bit is cleared again.
        ppu.writeRegister(0x2001, static_cast<std::uint8_t>(1 << bit));
        for (int other = 0; other < 8; ++other) EXPECT_EQ(*flags[other], other == bit) << bit << " " << other;
    }
}

TEST(PpuRegisters, StatusReadReportsFlagsAndLowBitsOfLastWriteThenClearsVblankAndToggle) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2003, 0xB5);  // any register write lands in register_
    // The flags and the toggle are planted directly, which saves drawing a picture that would
    // raise them.
    p.fields.flagSpriteOverflow = 1;
    p.fields.flagSpriteZeroHit = 1;
    p.fields.nmiOccurred = true;
    p.fields.w = true;
    EXPECT_EQ(p.ppu.readRegister(0x2002), 0x80 | 0x40 | 0x20 | 0x15);
    EXPECT_FALSE(p.fields.nmiOccurred);
    EXPECT_FALSE(p.fields.w);
    // The sprite flags survive a status read. The result is 0x75 although bit 7 of the last
    // written value, 0xB5, is set: only its low five bits, 0x15, show through.
    EXPECT_EQ(p.ppu.readRegister(0x2002), 0x40 | 0x20 | 0x15);
}

TEST(PpuRegisters, WriteOnlyRegistersReadAsZero) {
    PpuOnFakeBoard p;
    // Leaves 0xFF as the last value written, so a read that merely echoed it would not give zero.
    p.ppu.writeRegister(0x2000, 0xFF);
    for (std::uint16_t address : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x4014}) {
        EXPECT_EQ(p.ppu.readRegister(address), 0) << std::hex << address;
    }
}

TEST(PpuScroll, ScrollAndAddressWritesFollowTheToggle) {
    PpuOnFakeBoard p;
    PPU& ppu = p.ppu;
    // Nametable bits 3 land in bits 10-11 of t: 3 << 10 is 0x0C00. Later scroll writes must leave
    // them alone.
    ppu.writeRegister(0x2000, 0x03);
    EXPECT_EQ(p.fields.t, 0x0C00);

    ppu.writeRegister(0x2005, 0b01111'101);  // coarse X 15, fine X 5
    EXPECT_EQ(p.fields.t, 0x0C0F);
    EXPECT_EQ(p.fields.x, 5);
    EXPECT_TRUE(p.fields.w);
    // Coarse Y goes to bits 5-9 and fine Y to bits 12-14. 22 << 5 is 0x02C0 and 3 << 12 is 0x3000,
    // so t becomes 0x3ECF with the earlier 0x0C0F kept.
    ppu.writeRegister(0x2005, 0b10110'011);  // coarse Y 22, fine Y 3
    EXPECT_EQ(p.fields.t, 0x3C0F | (22 << 5));
    EXPECT_FALSE(p.fields.w);
    EXPECT_EQ(p.fields.v, 0);  // scroll writes never touch v

    // The first address write replaces the high part of t and keeps the low byte, 0xCF, giving
    // 0x3FCF. v must wait for the second write.
    ppu.writeRegister(0x2006, 0xFF);  // only six bits, and bit 14 cleared
    EXPECT_EQ(p.fields.t, 0x3F00 | ((0x3C0F | (22 << 5)) & 0x00FF));
    EXPECT_TRUE(p.fields.w);
    EXPECT_EQ(p.fields.v, 0);
    // The second write fills the low byte and copies the finished t into v.
    ppu.writeRegister(0x2006, 0x42);
    EXPECT_EQ(p.fields.t, 0x3F42);
    EXPECT_EQ(p.fields.v, 0x3F42);
    EXPECT_FALSE(p.fields.w);

    // $2005 and $2006 share the toggle, and a status read resets it.
    ppu.writeRegister(0x2005, 0x00);
    // Without this read the toggle would still be set by the single $2005 write, and 0x21 would be
    // taken as the low half of the address instead of the high half.
    ppu.readRegister(0x2002);
    ppu.writeRegister(0x2006, 0x21);
    ppu.writeRegister(0x2006, 0x08);
    EXPECT_EQ(p.fields.v, 0x2108);
}

TEST(PpuData, ReadsAreBufferedOutsideThePaletteAndIncrementByOneOr32) {
    PpuOnFakeBoard p;
    p.setAddress(0x2108);
    p.ppu.writeRegister(0x2007, 0xAB);
    p.ppu.writeRegister(0x2007, 0xCD);
    EXPECT_EQ(p.fields.v, 0x210A);

    // A value that is nowhere in memory, so the first read can only have taken it from the buffer.
    // Setting the address does not refill the buffer, and each read returns what the one before it
    // fetched.
    p.fields.bufferedData = 0x77;
    p.setAddress(0x2108);
    EXPECT_EQ(p.ppu.readRegister(0x2007), 0x77);  // the previous buffer
    EXPECT_EQ(p.ppu.readRegister(0x2007), 0xAB);
    EXPECT_EQ(p.ppu.readRegister(0x2007), 0xCD);
    EXPECT_EQ(p.fields.v, 0x210B);

    // Bit 2 selects steps of 32, one nametable row. The read moves v from 0x2000 to 0x2020 and the
    // write moves it on to 0x2040.
    p.ppu.writeRegister(0x2000, 0x04);
    p.setAddress(0x2000);
    p.ppu.readRegister(0x2007);
    EXPECT_EQ(p.fields.v, 0x2020);
    p.ppu.writeRegister(0x2007, 1);
    EXPECT_EQ(p.fields.v, 0x2040);
}

TEST(PpuData, PaletteReadsAreDirectAndLoadTheNametableByteUnderneath) {
    PpuOnFakeBoard p;
    // This nametable byte lies 0x1000 below the palette address 0x3F05, and is the one a palette
    // read puts in the buffer.
    p.setAddress(0x2F05);
    p.ppu.writeRegister(0x2007, 0x5A);
    p.setAddress(0x3F05);
    p.ppu.writeRegister(0x2007, 0xE7);  // all eight bits are kept
    // The address is set again because the palette write moved v on.
    p.setAddress(0x3F05);
    EXPECT_EQ(p.ppu.readRegister(0x2007), 0xE7);
    EXPECT_EQ(p.fields.bufferedData, 0x5A);
}

TEST(PpuData, PatternAccessesGoToTheBoard) {
    PpuOnFakeBoard p;
    p.setAddress(0x1234);
    p.ppu.writeRegister(0x2007, 0x99);
    EXPECT_EQ(p.board().chr[0x1234], 0x99);
    // Placed straight into the board's memory, so the reads below must fetch it from there.
    p.board().chr[0x0040] = 0x3C;
    EXPECT_EQ(p.ppu.read(0x0040), 0x3C);
    EXPECT_EQ(p.ppu.read(0x4040), 0x3C);  // only 14 address bits count
}

TEST(PpuMemory, PaletteEntryZeroOfEachSpritePaletteIsTheBackgroundEntry) {
    struct Case {
        std::uint16_t written, readBack;
    };
    // Entries 0, 4, 8 and 12 are shared, tried in both directions. The last two cases check that
    // the palette repeats every 32 bytes: 0x3F21 is entry 1 and 0x3FFF is entry 0x1F.
    for (const Case c : {Case{0x3F10, 0x3F00}, Case{0x3F14, 0x3F04}, Case{0x3F18, 0x3F08}, Case{0x3F1C, 0x3F0C},
                         Case{0x3F04, 0x3F14}, Case{0x3F00, 0x3F10}, Case{0x3F21, 0x3F01}, Case{0x3FFF, 0x3F1F}}) {
        PpuOnFakeBoard p;
        p.ppu.write(c.written, 0x2A);
        EXPECT_EQ(p.ppu.read(c.readBack), 0x2A) << std::hex << c.written;
    }
    PpuOnFakeBoard p;
    p.ppu.write(0x3F11, 0x11);
    EXPECT_EQ(p.ppu.read(0x3F01), 0);  // the other sprite entries are their own
    EXPECT_EQ(p.fields.paletteData[0x11], 0x11);
}

TEST(PpuMemory, NametableMirroringPlacesEachLogicalTable) {
    using M = MirroringMode;
    struct Case {
        M mode;
        // Where each of the four logical tables starts in the PPU's 2 KB of nametable memory.
        std::array<std::uint16_t, 4> offsets;
    };
    const Case cases[] = {{M::horizontal, {0x000, 0x000, 0x400, 0x400}},
                          {M::vertical, {0x000, 0x400, 0x000, 0x400}},
                          {M::single0, {0x000, 0x000, 0x000, 0x000}},
                          {M::single1, {0x400, 0x400, 0x400, 0x400}},
                          {M::fourScreen, {0x000, 0x400, 0x000, 0x400}}};  // folded into 2 KB
    for (const Case& c : cases) {
        for (int table = 0; table < 4; ++table) {
            for (std::uint16_t base : {0x2000, 0x3000}) {  // $3000-$3EFF mirrors $2000-$2EFF
                // A fresh PPU for each address, so the only nonzero byte can come from this one
                // write.
                PpuOnFakeBoard p({.mirroring = c.mode});
                // The highest address tried is 0x3000 + 3 * 0x400 + 0x123 = 0x3D23, still below
                // the palette at 0x3F00.
                const auto address = static_cast<std::uint16_t>(base + table * 0x400 + 0x123);
                p.ppu.write(address, 0xA5);
                // With horizontal mirroring, for example, table 2 starts at 0x400, so the byte
                // belongs at 0x523.
                const std::size_t expected = c.offsets[table] + 0x123;
                // The whole memory is scanned, so a second copy of the byte elsewhere fails as
                // well.
                for (std::size_t i = 0; i < p.fields.nameTableData.size(); ++i) {
                    ASSERT_EQ(p.fields.nameTableData[i], i == expected ? 0xA5 : 0)
                        << static_cast<int>(c.mode) << " " << std::hex << address;
                }
                EXPECT_EQ(p.ppu.read(address), 0xA5);
            }
        }
    }
}

TEST(PpuMemory, SameByteExamples) {
    PpuOnFakeBoard vertical({.mirroring = MirroringMode::vertical});
    vertical.ppu.write(0x2000, 1);
    EXPECT_EQ(vertical.ppu.read(0x2800), 1);
    EXPECT_EQ(vertical.ppu.read(0x2400), 0);

    PpuOnFakeBoard horizontal({.mirroring = MirroringMode::horizontal});
    horizontal.ppu.write(0x2000, 2);
    EXPECT_EQ(horizontal.ppu.read(0x2400), 2);
    EXPECT_EQ(horizontal.ppu.read(0x2800), 0);

    PpuOnFakeBoard four({.mirroring = MirroringMode::fourScreen});
    four.ppu.write(0x2000, 3);
    EXPECT_EQ(four.ppu.read(0x2800), 3);
}

TEST(PpuMemory, MirroringIsAskedOnEveryAccessSoBoardSwitchesApplyAtOnce) {
    PpuOnFakeBoard p({.mirroring = MirroringMode::single0});
    p.ppu.write(0x2000, 7);
    // Taken after the write, which may ask for the mirroring itself, so that only the two reads
    // are counted.
    const long before = p.board().mirroringQueries;
    // Changed on the board without telling the PPU. The read must look in the other 1 KB, which is
    // still empty, so a remembered mode would wrongly return 7.
    p.board().mirroring = MirroringMode::single1;
    EXPECT_EQ(p.ppu.read(0x2000), 0);
    p.board().mirroring = MirroringMode::single0;
    EXPECT_EQ(p.ppu.read(0x2C00), 7);
    EXPECT_EQ(p.board().mirroringQueries, before + 2);
}

TEST(PpuMemory, AnUnknownMirroringValueStaysInsideNametableMemory) {
    PpuOnFakeBoard p;
    // 200 lies outside the modes tested above. Where the byte lands is left open; the write and
    // the read must only agree.
    p.board().mirroring = static_cast<MirroringMode>(200);
    p.ppu.write(0x2C00, 9);
    EXPECT_EQ(p.ppu.read(0x2C00), 9);
}

TEST(PpuMemory, BoardNametablesReplaceTheOwnOnesOnlyBelow3000) {
    PpuOnFakeBoard p({.mirroring = MirroringMode::fourScreen, .extendedNametables = true});
    p.ppu.write(0x2C01, 0x44);
    // The offset 0xC01 lies past the end of the PPU's own 2 KB, so the byte needs the board's
    // larger memory.
    EXPECT_EQ(p.board().ownNametables[0xC01], 0x44);
    EXPECT_EQ(p.ppu.read(0x2C01), 0x44);
    for (auto byte : p.fields.nameTableData) ASSERT_EQ(byte, 0);
    p.ppu.write(0x3001, 0x55);  // $3000-$3EFF always uses the PPU's own memory
    EXPECT_EQ(p.fields.nameTableData[0x001], 0x55);
    EXPECT_EQ(p.board().ownNametables[0x001], 0);
}

TEST(PpuOam, DataWritesAdvanceTheAddressAndReadsMaskAttributeBytes) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2003, 0xFE);
    p.ppu.writeRegister(0x2004, 0xFF);
    p.ppu.writeRegister(0x2004, 0xFF);
    p.ppu.writeRegister(0x2004, 0xFF);  // wraps to 0
    EXPECT_EQ(p.fields.oamAddress, 1);
    EXPECT_EQ(p.fields.oamData[0xFE], 0xFF);
    EXPECT_EQ(p.fields.oamData[0x00], 0xFF);

    // With all bits set, whatever a read masks off shows up as zeros.
    p.fields.oamData.fill(0xFF);
    for (int address = 0; address < 256; ++address) {
        p.ppu.writeRegister(0x2003, static_cast<std::uint8_t>(address));
        // The third byte of each four-byte sprite holds its attributes, and bits 2-4 read as zero
        // there: 0xFF becomes 0xE3.
        ASSERT_EQ(p.ppu.readRegister(0x2004), address % 4 == 2 ? 0xE3 : 0xFF) << address;
        ASSERT_EQ(p.fields.oamAddress, address);  // reads do not advance
    }
}

TEST(PpuOam, TheAddressIsZeroAfterDots257To320OfRenderedLinesWhileRendering) {
    // A scenario on one line: the sprite address is written at dot writtenAt and looked at once
    // dot checkedAt is reached, with cleared telling whether it should be zero by then. checkedAt
    // must be greater than writtenAt, since their difference is the number of dots run.
    struct Case {
        std::uint8_t mask;
        int line, writtenAt, checkedAt;
        bool cleared;
    };
    const Case cases[] = {
        {0x18, 50, 256, 257, true},                 // the first dot of the range
        {0x10, 50, 300, 301, true},                 // sprites alone are enough; a write inside the range lasts a dot
        {0x08, preRenderScanline, 256, 257, true},  // the pre-render line
        {0x08, preRenderScanline, 319, 320, true},  // the last dot of the range
        {0x18, 50, 320, lastDot, false},            // written after the range
        {0x18, 50, 100, 256, false},                // before it
        {0x18, postRenderScanline, 256, lastDot, false},  // the idle line after the picture
        {0x18, 250, 256, lastDot, false},                 // vertical blank
        {0x00, 50, 256, lastDot, false},                  // rendering off
    };
    for (const Case& c : cases) {
        // Each case runs both dot by dot and as one batch, which must clear the address just the
        // same.
        for (bool batched : {false, true}) {
            PpuOnFakeBoard p;
            // Different bytes at address 0 and at 0x55, so a $2004 read reveals which address the
            // PPU holds.
            p.fields.oamData[0x00] = 0x11;
            p.fields.oamData[0x55] = 0xAA;
            p.ppu.writeRegister(0x2001, c.mask);
            // A new PPU stands at the end of the post-render line, so the case on that line runs
            // almost a whole frame to come back to it.
            p.runTo(c.line, c.writtenAt);
            p.ppu.writeRegister(0x2003, 0x55);
            if (batched) {
                p.ppu.advance(c.checkedAt - c.writtenAt, true, false);
            } else {
                p.runTo(c.line, c.checkedAt);
            }
            // Read through the register before catching up: the read itself must take account of
            // dots the batch may have left for later.
            EXPECT_EQ(p.ppu.readRegister(0x2004), c.cleared ? 0x11 : 0xAA);
            // The field view looks at storage directly and does not make the PPU run waiting dots,
            // so they are run here first.
            p.ppu.catchUp();
            EXPECT_EQ(p.fields.oamAddress, c.cleared ? 0 : 0x55) << c.line << " " << c.writtenAt << " " << batched;
        }
    }
}

TEST(PpuOam, DmaStartsAtTheOamAddressAndWraps) {
    PpuOnFakeBoard p;
    std::array<std::uint8_t, 256> bytes{};
    // Each byte holds its own index, so a value in sprite memory tells which source byte landed
    // there.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    p.ppu.writeRegister(0x2003, 0xF0);
    p.ppu.writeDMA(bytes);
    // Source bytes 0-15 fill 0xF0-0xFF, byte 16 continues at 0, and byte 255 ends at 0xEF. After
    // 256 steps the address is back where it began.
    EXPECT_EQ(p.fields.oamData[0xF0], 0);
    EXPECT_EQ(p.fields.oamData[0x00], 16);
    EXPECT_EQ(p.fields.oamData[0xEF], 255);
    EXPECT_EQ(p.fields.oamAddress, 0xF0);
}

TEST(PpuReset, RewindsPositionAndControlButKeepsMemoriesAndScroll) {
    PpuOnFakeBoard p;
    p.ppu.writeRegister(0x2000, 0xFF);
    p.ppu.writeRegister(0x2001, 0xFF);
    p.ppu.writeRegister(0x2003, 0x40);
    // The low three bits of 0x3D are 5, the fine X that must outlive the reset.
    p.ppu.writeRegister(0x2005, 0x3D);
    p.ppu.write(0x3F00, 0x21);
    p.fields.oamData[5] = 6;
    // The position is moved directly, away from its power-on values, so the checks below can tell
    // that the reset rewinds it.
    p.fields.cycle = 17;
    p.fields.scanline = 100;
    p.fields.frame = 12;
    p.fields.nmiOccurred = true;
    (*p.fields.frontBuffer)[9] = 1;
    (*p.fields.backBuffer)[10] = 1;

    p.ppu.reset();
    EXPECT_EQ(p.ppu.currentDot(), lastDot);
    EXPECT_EQ(p.ppu.currentScanline(), postRenderScanline);
    EXPECT_EQ(p.ppu.frameCount(), 0u);
    EXPECT_EQ(p.fields.register_, 0);
    EXPECT_FALSE(p.ppu.nmiEnabled());
    EXPECT_FALSE(p.fields.flagSpriteSize);
    EXPECT_FALSE(p.fields.flagShowBackground);
    EXPECT_FALSE(p.fields.flagShowLeftSprites);
    // Only the nametable bits of t are looked at; the control write of 0xFF had set both of them.
    EXPECT_EQ(p.fields.t & 0x0C00, 0);
    EXPECT_EQ(p.fields.oamAddress, 0);
    // Both pictures had one pixel planted before the reset, and both must come back blank.
    EXPECT_EQ(p.ppu.picture()[9], 0u);
    EXPECT_EQ(p.ppu.pictureInProgress()[10], 0u);
    EXPECT_EQ(p.fields.x, 5);  // scroll, memories and vertical blank stay
    EXPECT_EQ(p.fields.paletteData[0], 0x21);
    EXPECT_EQ(p.fields.oamData[5], 6);
    EXPECT_TRUE(p.fields.nmiOccurred);
}

}  // namespace
}  // namespace kestrel::testing
