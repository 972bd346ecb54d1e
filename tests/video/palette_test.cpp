/*
 * Checks the palette code from the packed pixel up to the tinted colour. The pixel layout and a
 * sample of base colours are pinned first; the derived tables are then held to fixed colours and
 * to formulas recomputed from the base entries. Palette choice is driven through an in-memory
 * settings store and judged by the address of the returned table, so each accessor must keep
 * handing out the same object. Emphasis is covered by worked examples and by a sweep over every
 * palette, index and non-zero bit combination.
 */
#include "video/palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "machine/settings_store.h"

namespace kestrel {
namespace {

// Drops alpha, giving 0xRRGGBB to compare with literals; tests that care about alpha check it
// separately.
std::uint32_t rgbOf(std::uint32_t pixel) {
    const PixelBytes bytes = unpackPixel(pixel);
    return static_cast<std::uint32_t>(bytes.red) << 16 | static_cast<std::uint32_t>(bytes.green) << 8 | bytes.blue;
}

// Returns the lowest index if a colour occurs more than once. A colour that is absent records a
// failure and yields 0, so the caller goes on with a valid index.
std::size_t indexOfRgb(std::uint32_t rgb) {
    for (std::size_t i = 0; i < 64; ++i) {
        if (rgbOf(basePalette()[i]) == rgb) return i;
    }
    ADD_FAILURE() << "no base colour " << std::hex << rgb;
    return 0;
}

TEST(PixelFormat, BytesInMemoryAreAlphaRedGreenBlue) {
    const std::uint32_t pixel = packPixel(0x12, 0x34, 0x56);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &pixel, 4);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0xFF, 0x12, 0x34, 0x56}));
    // The byte order above must hold on any host, but the integer value depends on endianness: on
    // a little-endian one the first byte, alpha, is the lowest, giving 0x563412FF.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(pixel, 0x563412FFu);
    }
}

TEST(BasePalette, HoldsTheTableColoursWithFullAlpha) {
    struct Case {
        std::size_t index;
        std::uint32_t rgb;
    };
    for (const Case c : {Case{0x00, 0x666666}, Case{0x01, 0x002A88}, Case{0x0F, 0x000000}, Case{0x16, 0xB53120},
                         Case{0x20, 0xFFFEFF}, Case{0x2D, 0x4F4F4F}, Case{0x3C, 0xB5EBF2}, Case{0x3D, 0xB8B8B8}}) {
        EXPECT_EQ(rgbOf(basePalette()[c.index]), c.rgb) << c.index;
    }
    for (std::uint32_t pixel : basePalette()) EXPECT_EQ(unpackPixel(pixel).alpha, 0xFF);
}

TEST(SelectedPalette, FollowsColorPaletteKeyWithTheBaseAsDefault) {
    struct Case {
        std::optional<int> key;
        const Palette* table;
    };
    // An unset key, 0, a negative number and one past the last palette all fall back to the base
    // table.
    const Case cases[] = {{std::nullopt, &basePalette()},
                          {0, &basePalette()},
                          {-1, &basePalette()},
                          {7, &basePalette()},
                          {1, &sepiaPalette()},
                          {2, &greenShadesPalette()},
                          {3, &highContrastPalette()},
                          {4, &palePalette()},
                          {5, &coolPalette()}};
    for (const Case& c : cases) {
        InMemorySettings settings;
        if (c.key) settings.setInteger("colorPaletteKey", *c.key);
        // Compares addresses, not contents; -99 only labels the unset key in a failure message.
        EXPECT_EQ(&selectedPalette(settings), c.table) << c.key.value_or(-99);
    }
    // The five derived tables differ from the base and from each other.
    const Palette* all[] = {&basePalette(),         &sepiaPalette(), &greenShadesPalette(),
                            &highContrastPalette(), &palePalette(),  &coolPalette()};
    // Compares contents, since distinct addresses alone would not reveal two tables with equal
    // colours.
    for (int a = 0; a < 6; ++a) {
        for (int b = a + 1; b < 6; ++b) EXPECT_NE(*all[a], *all[b]) << a << " " << b;
    }
}

TEST(DerivedPalettes, EdgeCaseColours) {
    struct Case {
        const char* table;
        const Palette& palette;
        std::uint32_t from, to;
    };
    // For example, sepia turns 0x666666 (102 in each channel) into red 102 * 1.351 = 137.8, cut to
    // 0x89, and high contrast turns it into (0.4 - 0.5) * 1.5 + 0.5 = 0.35, which is 89.25, cut to
    // 0x59.
    const Case cases[] = {
        {"sepia", sepiaPalette(), 0xFFFEFF, 0xFFFFEE},
        {"sepia", sepiaPalette(), 0x666666, 0x897A5F},
        {"sepia", sepiaPalette(), 0x002A88, 0x3A3328},
        {"green", greenShadesPalette(), 0x000000, 0x0F380F},
        {"green", greenShadesPalette(), 0x002A88, 0x0F380F},
        {"green", greenShadesPalette(), 0x666666, 0x306230},  // L = 0.4
        {"green", greenShadesPalette(), 0xADADAD, 0x8BAC0F},  // L = 0.68
        {"green", greenShadesPalette(), 0xFFFEFF, 0x9BBC0F},
        {"cool", coolPalette(), 0x002A88, 0x0023BC},
        {"cool", coolPalette(), 0x000000, 0x000019},  // blue lifted by 0.1: 25.5 truncated
        {"high contrast", highContrastPalette(), 0x000000, 0x000000},
        {"high contrast", highContrastPalette(), 0xFFFEFF, 0xFFFFFF},
        {"high contrast", highContrastPalette(), 0x666666, 0x595959},
        {"pale", palePalette(), 0x000000, 0x333333},
        {"pale", palePalette(), 0xFFFEFF, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        // Derived tables keep the base table's order, so the index of the source colour also finds
        // its derived colour.
        const std::size_t index = indexOfRgb(c.from);
        EXPECT_EQ(rgbOf(c.palette[index]), c.to) << c.table << " " << std::hex << c.from;
        EXPECT_EQ(unpackPixel(c.palette[index]).alpha, 0xFF);
    }
}

// The tables follow single-precision arithmetic with left-to-right sums and
// truncation; recomputing every entry here in the same way must agree exactly.
TEST(DerivedPalettes, EveryEntryMatchesSinglePrecisionFormulas) {
    const auto trunc = [](float value) { return static_cast<std::uint32_t>(value); };
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t rgb = rgbOf(basePalette()[i]);
        // volatile makes each use below a real load of a float.
        volatile float r = static_cast<float>(rgb >> 16), g = static_cast<float>((rgb >> 8) & 0xFF),
                       b = static_cast<float>(rgb & 0xFF);
        float sr = 0.393f * r;
        sr = sr + 0.769f * g;
        sr = sr + 0.189f * b;
        float sb = 0.272f * r;
        sb = sb + 0.534f * g;
        sb = sb + 0.131f * b;
        // White sums to about 344 in red, so the clamp to 255 is needed before the value can fit a
        // byte.
        EXPECT_EQ(unpackPixel(sepiaPalette()[i]).red, std::min(trunc(sr), 255u)) << i;
        EXPECT_EQ(unpackPixel(sepiaPalette()[i]).blue, std::min(trunc(sb), 255u)) << i;

        float nb = b / 255.0f;
        nb = nb * 1.2f;
        nb = nb + 0.1f;
        EXPECT_EQ(unpackPixel(coolPalette()[i]).blue, trunc(std::min(nb, 1.0f) * 255.0f)) << i;

        float y = r / 255.0f - 0.5f;
        y = y * 1.5f;
        y = y + 0.5f;
        // Black gives y = -0.25, and converting a negative product to unsigned would be undefined,
        // so the sign is tested before the cast.
        EXPECT_EQ(unpackPixel(highContrastPalette()[i]).red, y < 0.0f ? 0u : trunc(std::min(y, 1.0f) * 255.0f)) << i;

        // Half the channel plus half the weighted brightness plus 0.2: black becomes 0.2 * 255 =
        // 51, while white reaches about 1.2 and is clamped to 1.
        const float nr = r / 255.0f, ng = g / 255.0f, nbb = b / 255.0f;
        float h = 0.299f * nr;
        h = h + 0.587f * ng;
        h = h + 0.114f * nbb;
        h = h * 0.5f;
        float pg = 0.5f * ng;
        pg = pg + h;
        pg = pg + 0.2f;
        EXPECT_EQ(unpackPixel(palePalette()[i]).green, trunc(std::min(pg, 1.0f) * 255.0f)) << i;
    }
}

TEST(Emphasis, DarkensEachComponentToThreeQuartersPerBitThatDoesNotNameIt) {
    struct Case {
        const Palette* palette;
        std::uint8_t index;
        unsigned emphasis;
        std::uint32_t rgb;
    };
    const unsigned all = emphasisRed | emphasisGreen | emphasisBlue;
    // With all three bits set, each component is spared by its own bit and darkened by the other
    // two, so red goes from 100 to 100 * 9 / 16 = 56 (0x38).
    const Case cases[] = {
        {&basePalette(), 0x21, 0, 0x64B0FF},
        {&basePalette(), 0x21, emphasisRed, 0x6484BF},  // green 176 -> 132, blue 255 -> 191
        {&basePalette(), 0x21, emphasisGreen, 0x4BB0BF},
        {&basePalette(), 0x21, emphasisBlue, 0x4B84FF},
        {&basePalette(), 0x21, emphasisRed | emphasisGreen, 0x4B848F},  // blue darkened twice: 255 * 9 / 16
        {&basePalette(), 0x21, all, 0x38638F},
        {&basePalette(), 0x30, emphasisGreen | emphasisBlue, 0x8FBEBF},
        {&sepiaPalette(), 0x30, emphasisRed, 0xFFBFB2},  // #FFFFEE
        {&coolPalette(), 0x01, emphasisBlue, 0x001ABC},  // #0023BC
        // The black columns keep their colour, also where a derived palette makes them grey.
        {&palePalette(), 0x0E, all, rgbOf(palePalette()[0x0E])},
        {&palePalette(), 0x3F, emphasisRed, rgbOf(palePalette()[0x3F])},
        {&palePalette(), 0x0D, all, 0x1C1C1C},  // #333333
    };
    for (const Case& c : cases) {
        const std::uint32_t pixel = emphasisedColour(*c.palette, c.index, c.emphasis);
        EXPECT_EQ(rgbOf(pixel), c.rgb) << std::hex << int{c.index} << " " << c.emphasis;
        EXPECT_EQ(unpackPixel(pixel).alpha, 0xFF);
    }
    // The 0x0E case above takes its expected value from the table itself; pinning that entry to
    // grey shows that the colour was really exempt, as black would look unchanged either way.
    EXPECT_EQ(rgbOf(palePalette()[0x0E]), 0x333333u);
}

TEST(Emphasis, NeverBrightensAndDarkensEveryLitColourOfEveryPalette) {
    const Palette* palettes[] = {&basePalette(),         &sepiaPalette(), &greenShadesPalette(),
                                 &highContrastPalette(), &palePalette(),  &coolPalette()};
    for (const Palette* palette : palettes) {
        for (std::uint8_t index = 0; index < 64; ++index) {
            const PixelBytes plain = unpackPixel((*palette)[index]);
            // Starts at 1 because emphasis 0 changes nothing and would fail the strict comparison
            // below.
            for (unsigned emphasis = 1; emphasis < 8; ++emphasis) {
                const PixelBytes tinted = unpackPixel(emphasisedColour(*palette, index, emphasis));
                EXPECT_LE(tinted.red, plain.red);
                EXPECT_LE(tinted.green, plain.green);
                EXPECT_LE(tinted.blue, plain.blue);
                // The mask matches the last two columns of each row of 16: 0x3F gives 0x0E,
                // whereas 0x0D gives 0x0C and is still darkened.
                const bool blackColumn = (index & 0x0E) == 0x0E;
                // All three components must be lit: a colour with only green would stay the same
                // under green emphasis. From 4 upwards, three quarters is at least one less (4
                // becomes 3).
                const bool lit = plain.red >= 4 && plain.green >= 4 && plain.blue >= 4;
                if (!blackColumn && lit) {
                    // Some component is darkened by any emphasis: the two it does not name.
                    EXPECT_LT(int{tinted.red} + tinted.green + tinted.blue, int{plain.red} + plain.green + plain.blue)
                        << int{index} << " " << emphasis;
                }
            }
        }
    }
}

TEST(DerivedPalettes, ConcurrentFirstCallersShareOneTable) {
    const Palette& (*getters[])() = {sepiaPalette, greenShadesPalette, highContrastPalette, palePalette, coolPalette};
    for (auto getter : getters) {
        std::vector<const Palette*> seen(8);
        std::vector<std::thread> threads;
        // Each thread writes only its own element of a vector that is already full size, so the
        // writes do not race; i is captured by value because the loop goes on changing it.
        for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &getter(); });
        // Joining first makes every stored address visible to the comparisons that follow.
        for (auto& thread : threads) thread.join();
        for (const Palette* table : seen) EXPECT_EQ(table, &getter());
    }
}

}  // namespace
}  // namespace kestrel
