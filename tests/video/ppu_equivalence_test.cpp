// The PPU's dot is built for speed (tables for pattern bits, the sprite pixels
// of a line prepared once, runs of dots in specialised loops). These tests run
// it side by side with the plain form of the rules, on random pictures, sprites
// and register traffic, and require every field, every board call and every
// picture to be the same.
#include <gtest/gtest.h>

#include <random>

#include "ppu_fixture.h"
#include "reference_ppu.h"

namespace kestrel::testing {
namespace {

#define EXPECT_SAME_FIELD(field) EXPECT_EQ(a.field, b.field) << what << ": " #field
void expectSameFields(const PpuFields& a, const PpuFields& b, const std::string& what) {
    EXPECT_SAME_FIELD(cycle);
    EXPECT_SAME_FIELD(scanline);
    EXPECT_SAME_FIELD(frame);
    EXPECT_SAME_FIELD(boardIrq);
    EXPECT_SAME_FIELD(vblankSuppressed);
    EXPECT_SAME_FIELD(paletteData);
    EXPECT_SAME_FIELD(nameTableData);
    EXPECT_SAME_FIELD(oamData);
    EXPECT_SAME_FIELD(v);
    EXPECT_SAME_FIELD(t);
    EXPECT_SAME_FIELD(x);
    EXPECT_SAME_FIELD(w);
    EXPECT_SAME_FIELD(f);
    EXPECT_SAME_FIELD(register_);
    EXPECT_SAME_FIELD(nmiOccurred);
    EXPECT_SAME_FIELD(nmiOutput);
    EXPECT_SAME_FIELD(nmiDelay);
    EXPECT_SAME_FIELD(nameTableByte);
    EXPECT_SAME_FIELD(attributeTableByte);
    EXPECT_SAME_FIELD(lowTileByte);
    EXPECT_SAME_FIELD(highTileByte);
    EXPECT_SAME_FIELD(tileData);
    EXPECT_SAME_FIELD(spriteCount);
    EXPECT_SAME_FIELD(spritePatterns);
    EXPECT_SAME_FIELD(spritePositions);
    EXPECT_SAME_FIELD(spritePriorities);
    EXPECT_SAME_FIELD(spriteIndexes);
    EXPECT_SAME_FIELD(flagNameTable);
    EXPECT_SAME_FIELD(flagIncrement);
    EXPECT_SAME_FIELD(flagSpriteTable);
    EXPECT_SAME_FIELD(flagBackgroundTable);
    EXPECT_SAME_FIELD(flagSpriteSize);
    EXPECT_SAME_FIELD(flagShowBackground);
    EXPECT_SAME_FIELD(flagShowSprites);
    EXPECT_SAME_FIELD(flagShowLeftBackground);
    EXPECT_SAME_FIELD(flagShowLeftSprites);
    EXPECT_SAME_FIELD(flagSpriteZeroHit);
    EXPECT_SAME_FIELD(flagSpriteOverflow);
    EXPECT_SAME_FIELD(oamAddress);
    EXPECT_SAME_FIELD(bufferedData);
}
#undef EXPECT_SAME_FIELD

void expectSamePictures(const PPU& a, const PPU& b, const std::string& what) {
    EXPECT_TRUE(a.picture() == b.picture()) << what << ": front buffer";
    EXPECT_TRUE(a.pictureInProgress() == b.pictureInProgress()) << what << ": back buffer";
}

struct Scenario {
    unsigned seed;
    bool boardSteps;
    bool boardNametables;
    int requestPeriod = 0;  // see FakeBoard::Options
    bool tellsNextEvent = false;
    bool readPages = false;
    bool patternsOffPages = false;
    std::uint8_t patternPagesOff = 0;  // see FakeBoard::Options
    bool offReadsMovePages = false;
};

class PpuEquivalence : public ::testing::TestWithParam<Scenario> {};

// The CPU's rule for a request: nmi and none replace the pending one; irq only when not masked.
void fold(InterruptRequest& pending, InterruptRequest request, bool irqMasked) {
    // An empty request leaves the pending one alone, so the last request that counts wins: irq at
    // one dot and nmi at a later one give nmi. The test for an empty request comes first because
    // the next part dereferences it.
    if (request && !(irqMasked && *request == Interrupt::irq)) pending = request;
}

TEST_P(PpuEquivalence, BatchedAndSingleDotsMatchThePlainRules) {
    const Scenario scenario = GetParam();
    std::mt19937 random(scenario.seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    FakeBoard::Options options{.mirroring = MirroringMode::vertical,
                               .hasStep = scenario.boardSteps,
                               .extendedNametables = scenario.boardNametables,
                               .requestLine = 100,
                               .requestCycle = 200,
                               .request = Interrupt::irq,
                               .requestPeriod = scenario.requestPeriod,
                               .tellsNextEvent = scenario.tellsNextEvent,
                               .readPages = scenario.readPages,
                               .patternsOffPages = scenario.patternsOffPages,
                               .patternPagesOff = scenario.patternPagesOff,
                               .offReadsMovePages = scenario.offReadsMovePages};
    PpuOnFakeBoard reference(options), single(options), batched(options), deferred(options);
    ReferencePpu plain(reference.ppu);
    PpuOnFakeBoard* all[] = {&reference, &single, &batched, &deferred};
    LeftUntilEvent clock{deferred.ppu};
    // The deferred PPU is compared only now and then, after catching up, so that dots pile up.
    std::vector<std::uint16_t> readsSinceCheck;
    std::vector<FakeBoard::StepCall> stepsSinceCheck;

    // Shared random memories: patterns, nametables, palette, sprites crowded on a few lines.
    std::array<std::uint8_t, 0x2000> chr{};
    for (auto& byte : chr) byte = static_cast<std::uint8_t>(random());
    std::array<std::uint8_t, 2048> names{};
    for (auto& byte : names) byte = static_cast<std::uint8_t>(random());
    std::array<std::uint8_t, 32> palette{};
    for (auto& byte : palette) byte = static_cast<std::uint8_t>(random());
    std::array<std::uint8_t, 256> oam{};
    for (auto& byte : oam) byte = static_cast<std::uint8_t>(random());
    const std::uint8_t crowdedLines[] = {20, 21, 100, 180};
    for (int sprite = 0; sprite < 64; ++sprite) {
        if (below(3) != 0) oam[sprite * 4] = static_cast<std::uint8_t>(crowdedLines[below(4)] + below(6));
        if (below(4) == 0) oam[sprite * 4 + 3] = static_cast<std::uint8_t>(248 + below(8));  // off the right edge
    }
    for (PpuOnFakeBoard* p : all) {
        p->board().chr = chr;
        p->fields.nameTableData = names;
        for (std::size_t i = 0; i < p->board().ownNametables.size(); ++i)
            p->board().ownNametables[i] = names[i & 0x7FF];
        p->fields.paletteData = palette;
        p->fields.oamData = oam;
        p->board().logReads = true;
        p->board().logSteps = true;
    }

    const MirroringMode modes[] = {MirroringMode::horizontal, MirroringMode::vertical, MirroringMode::single0,
                                   MirroringMode::single1, MirroringMode::fourScreen};
    // Rendering on and off, with grayscale (bit 0) and emphasis (bits 5-7) now and then.
    const std::uint8_t masks[] = {0x1E, 0x1E, 0x1E, 0x18, 0x08, 0x10, 0x00, 0x0E, 0x16, 0x00, 0x1F, 0xBE, 0x61, 0xE0};
    long dots = 0;
    long lagging = 0;
    std::uint64_t lastFrame = 0;
    while (reference.ppu.frameCount() < 5) {
        // Register traffic between batches, the same for all three.
        const int operations = below(3);
        for (int op = 0; op < operations; ++op) {
            const int kind = below(15);
            const auto value = static_cast<std::uint8_t>(random());
            const auto mirroring = modes[below(5)];
            std::array<std::uint8_t, 256> dma{};
            if (kind == 13) {
                for (auto& byte : dma) byte = static_cast<std::uint8_t>(random() % 200);
            }
            clock.touch();
            for (PpuOnFakeBoard* p : all) {
                PPU& ppu = p->ppu;
                switch (kind) {
                    case 0:
                        ppu.writeRegister(0x2000, value);
                        break;
                    case 1:
                        ppu.writeRegister(0x2001, masks[value % std::size(masks)]);
                        break;
                    case 2:
                        ppu.writeRegister(0x2001, value);
                        break;
                    case 3:
                        ppu.writeRegister(0x2005, value);
                        break;
                    case 4:
                        ppu.writeRegister(0x2006, value);
                        break;
                    case 5:
                        ppu.writeRegister(0x2007, value);
                        break;
                    case 6:
                        ppu.readRegister(0x2007);
                        break;
                    case 7:
                        ppu.readRegister(0x2002);
                        break;
                    case 8:
                        ppu.writeRegister(0x2003, value);
                        break;
                    case 9:
                        ppu.writeRegister(0x2004, value);
                        break;
                    case 10:
                        ppu.readRegister(0x2004);
                        break;
                    case 11:
                        p->ppu.catchUp();  // as the CPU does before it writes to the board
                        p->board().setMirroring(mirroring);
                        break;
                    case 12:
                        ppu.writeRegister(0x2000, static_cast<std::uint8_t>(value | 0x80));
                        break;
                    case 13:
                        ppu.writeDMA(dma);
                        break;
                    case 14:
                        // v into the palette, where it picks the colour shown while rendering is off.
                        p->setAddress(static_cast<std::uint16_t>(0x3F00 | (value & 0x1F)));
                        break;
                }
            }
        }

        const int count = 1 + below(below(8) == 0 ? 400 : 24);
        const bool render = below(5) != 0;
        const bool irqMasked = below(2) != 0;
        InterruptRequest expected, bySingle;
        for (int i = 0; i < count; ++i) {
            fold(expected, plain.step(render), irqMasked);
            fold(bySingle, single.ppu.step(render), irqMasked);
        }
        const InterruptRequest byBatch = batched.ppu.stepMany(count, render, irqMasked);
        const InterruptRequest byDeferred = clock.run(count, render, irqMasked);
        dots += count;

        const std::string what = "seed " + std::to_string(scenario.seed) + " after dot " + std::to_string(dots);
        EXPECT_EQ(bySingle, expected) << what;
        EXPECT_EQ(byBatch, expected) << what;
        EXPECT_EQ(byDeferred, expected) << what;
        EXPECT_EQ(deferred.ppu.frameCount(), reference.ppu.frameCount()) << what;  // never late
        readsSinceCheck.insert(readsSinceCheck.end(), reference.board().reads.begin(), reference.board().reads.end());
        stepsSinceCheck.insert(stepsSinceCheck.end(), reference.board().steps.begin(), reference.board().steps.end());
        const bool frameChanged = reference.ppu.frameCount() != lastFrame;
        if (frameChanged) {
            // A batch that ends a frame leaves nothing for later, so a frame run ends caught up.
            EXPECT_EQ(deferred.ppu.currentScanline(), reference.ppu.currentScanline()) << what;
            EXPECT_EQ(deferred.ppu.currentDot(), reference.ppu.currentDot()) << what;
        }
        if (below(20) == 0 || frameChanged) {
            lagging += deferred.ppu.currentDot() != reference.ppu.currentDot() ||
                       deferred.ppu.currentScanline() != reference.ppu.currentScanline();
            clock.touch();
            deferred.ppu.catchUp();
            expectSameFields(reference.fields, deferred.fields, what + " (deferred)");
            EXPECT_EQ(readsSinceCheck, deferred.board().reads) << what;
            EXPECT_TRUE(stepsSinceCheck == deferred.board().steps) << what;
            EXPECT_EQ(reference.board().mirroringQueries, deferred.board().mirroringQueries) << what;
            readsSinceCheck.clear();
            stepsSinceCheck.clear();
            deferred.board().reads.clear();
            deferred.board().steps.clear();
            if (frameChanged) expectSamePictures(reference.ppu, deferred.ppu, what + " (deferred)");
        }
        expectSameFields(reference.fields, single.fields, what + " (single)");
        expectSameFields(reference.fields, batched.fields, what + " (batched)");
        EXPECT_EQ(reference.board().reads, single.board().reads) << what;
        EXPECT_EQ(reference.board().reads, batched.board().reads) << what;
        EXPECT_TRUE(reference.board().steps == single.board().steps) << what;
        EXPECT_TRUE(reference.board().steps == batched.board().steps) << what;
        EXPECT_EQ(reference.board().mirroringQueries, batched.board().mirroringQueries) << what;
        for (PpuOnFakeBoard* p : {&reference, &single, &batched}) {
            p->board().reads.clear();
            p->board().steps.clear();
        }
        if (reference.ppu.frameCount() != lastFrame) {
            lastFrame = reference.ppu.frameCount();
            expectSamePictures(reference.ppu, single.ppu, what + " (single)");
            expectSamePictures(reference.ppu, batched.ppu, what + " (batched)");
        }
        if (::testing::Test::HasFailure()) return;
    }
    expectSamePictures(reference.ppu, batched.ppu, "end");

    // The scenario must have exercised what it is meant to check.
    bool drewSomething = false;
    for (auto pixel : reference.ppu.picture()) drewSomething |= pixel != 0;
    EXPECT_TRUE(drewSomething);
    // Without a stepping board the deferred PPU must really have fallen behind at times.
    // So must one whose board tells of rare requests; one stepped on many dots never may.
    if (!scenario.boardSteps || (scenario.tellsNextEvent && scenario.requestPeriod == 0)) {
        EXPECT_GT(lagging, 10);
    } else if (!scenario.tellsNextEvent) {
        EXPECT_EQ(lagging, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomPictures, PpuEquivalence,
    ::testing::Values(Scenario{1, false, false}, Scenario{2, false, false}, Scenario{3, true, false},
                      Scenario{4, false, true}, Scenario{5, true, true}, Scenario{6, false, false},
                      // Requests on many dots, so that some fall inside every kind of run.
                      Scenario{7, true, false, 97}, Scenario{8, true, true, 53},
                      // A board whose steps before its next request are left out.
                      Scenario{9, true, false, 0, true}, Scenario{10, true, true, 0, true},
                      Scenario{11, true, false, 331, true}, Scenario{12, true, true, 97, true},
                      // Fetches through read pages, which some runs may leave out.
                      Scenario{13, false, false, 0, false, true}, Scenario{14, false, false, 0, false, true},
                      Scenario{15, true, false, 97, false, true}, Scenario{16, false, true, 0, false, true},
                      Scenario{17, false, false, 0, false, true, true},
                      // Some pattern pages off the table, whose reads runs must still make in order;
                      // the last two with reads that move them, and with the board's own nametables.
                      Scenario{18, false, false, 0, false, true, false, 0x88},
                      Scenario{19, false, false, 0, false, true, false, 0x21, true},
                      Scenario{20, false, false, 0, false, true, false, 0x09, true},
                      Scenario{21, false, true, 0, false, true, false, 0x21, true}));

// Dots nobody sees leave their last background fetches to be made when something
// looks; whatever changes what those fetches read must have them made first. Each
// change comes after a few unseen dots whose fetches are still wanted, and the
// fields must then be those of the plain rules.
TEST(PpuUnseenFetches, AreMadeBeforeWhatTheyReadChanges) {
    struct Change {
        const char* name;
        void (*apply)(PpuOnFakeBoard& p, std::uint16_t fetchedAt);
    };
    const Change changes[] = {
        {"the background's pattern table", [](PpuOnFakeBoard& p, std::uint16_t) { p.ppu.writeRegister(0x2000, 0x10); }},
        {"the nametable byte fetched",
         [](PpuOnFakeBoard& p, std::uint16_t fetchedAt) {
             p.setAddress(static_cast<std::uint16_t>(0x2000 | (fetchedAt & 0x0FFF)));
             p.ppu.writeRegister(0x2007, 0xA5);
         }},
        {"a board read that renews the pattern pages",
         [](PpuOnFakeBoard& p, std::uint16_t) { p.ppu.readBoard(0x6000); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const FakeBoard::Options options{.readPages = true, .cpuReadsSwapPatternTables = true};
        PpuOnFakeBoard reference(options), lazy(options);
        ReferencePpu plain(reference.ppu);
        for (PpuOnFakeBoard* p : {&reference, &lazy}) {
            std::mt19937 random(7);
            auto& chr = p->board().chr;
            for (auto& byte : chr) byte = static_cast<std::uint8_t>(random());
            // Every byte of one pattern table unlike the same byte of the other.
            for (std::size_t i = 0; i < 0x1000; ++i) chr[0x1000 + i] = static_cast<std::uint8_t>(~chr[i]);
            for (auto& byte : p->fields.nameTableData) byte = static_cast<std::uint8_t>(random());
            p->ppu.writeRegister(0x2001, 0x1E);
        }
        // To dot 8 of line 10: the next dots fetch the first bytes of a tile.
        while (reference.ppu.currentScanline() != 10 || reference.ppu.currentDot() != 8) plain.step(false);
        while (lazy.ppu.currentScanline() != 10 || lazy.ppu.currentDot() != 8) lazy.ppu.step(false);
        const std::uint16_t fetchedAt = lazy.fields.v;
        for (int dot = 0; dot < 5; ++dot) plain.step(false);
        lazy.ppu.runQuietDots(5, false);
        change.apply(reference, fetchedAt);
        change.apply(lazy, fetchedAt);
        lazy.ppu.catchUp();
        expectSameFields(reference.fields, lazy.fields, change.name);
    }
}

// Unseen dots over whole lines find the sprites of each: a line without any after
// lines with one shows none.
TEST(PpuUnseenFetches, WholeLinesFindTheirSprites) {
    const FakeBoard::Options options{.readPages = true};
    PpuOnFakeBoard reference(options), lazy(options);
    ReferencePpu plain(reference.ppu);
    for (PpuOnFakeBoard* p : {&reference, &lazy}) {
        p->fields.oamData.fill(0xF0);  // below the picture
        p->fields.oamData[4] = 20;     // sprite 1 on lines 20-27
        p->ppu.writeRegister(0x2001, 0x1E);
    }
    while (reference.ppu.currentScanline() != 19 || reference.ppu.currentDot() != 300) plain.step(false);
    while (lazy.ppu.currentScanline() != 19 || lazy.ppu.currentDot() != 300) lazy.ppu.step(false);
    const int dots = 11 * 341 - 200;  // to dot 100 of line 30: lines 28 and 29 whole
    for (int dot = 0; dot < dots; ++dot) plain.step(false);
    lazy.ppu.runQuietDots(dots, false);
    lazy.ppu.catchUp();
    EXPECT_EQ(reference.fields.spriteCount, 0);
    expectSameFields(reference.fields, lazy.fields, "after the sprite's lines");
}

}  // namespace
}  // namespace kestrel::testing
