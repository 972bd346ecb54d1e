/*
 * Checks the pixel format, the base colour table, the five tables derived from it and the choice
 * among them by the settings key. Colours are compared as 24-bit RGB through rgbOf, and alpha is
 * tested apart. The derived tables are checked from two sides: chosen colours against fixed
 * results, then channels of all 64 entries against formulas recomputed here. Each getter is
 * expected to hand out one shared table, so some tests compare addresses and not contents.
 */
#include "video/palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "machine/settings_store.h"

namespace kestrel {
namespace {

// Alpha is dropped here, so a wrong alpha cannot show up in a comparison made through this helper.
std::uint32_t rgbOf(std::uint32_t pixel) {
    const PixelBytes bytes = unpackPixel(pixel);
    return static_cast<std::uint32_t>(bytes.red) << 16 | static_cast<std::uint32_t>(bytes.green) << 8 | bytes.blue;
}

// A derived table keeps the index of the base colour, so an entry is found by searching the base
// first. With duplicate colours the lowest index wins. A miss records a failure and returns 0, so
// the caller still has a valid index to go on with.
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
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0xFF, 0x12, 0x34, 0x56}));
    // A little-endian machine keeps the lowest byte first in memory, so alpha has to sit in the
    // low eight bits of the integer there.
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
    // An unset key and values outside 1 to 5 fall back to the base table.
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
        // Comparing addresses requires a reference to the shared table; an equal copy would fail.
        // In the message -99 stands for an unset key.
        EXPECT_EQ(&selectedPalette(settings), c.table) << c.key.value_or(-99);
    }
    // The five derived tables differ from the base and from each other.
    const Palette* all[] = {&basePalette(),         &sepiaPalette(), &greenShadesPalette(),
                            &highContrastPalette(), &palePalette(),  &coolPalette()};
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
    // High contrast turns 0x66 into 0x59 like this: 102 / 255 = 0.4, (0.4 - 0.5) * 1.5 + 0.5 =
    // 0.35, and 0.35 * 255 = 89.25, truncated to 89.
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
        // Reads of a volatile must really happen, so the sums below run on loaded floats instead
        // of being folded into constants.
        volatile float r = static_cast<float>(rgb >> 16), g = static_cast<float>((rgb >> 8) & 0xFF),
                       b = static_cast<float>(rgb & 0xFF);
        float sr = 0.393f * r;
        sr = sr + 0.769f * g;
        sr = sr + 0.189f * b;
        float sb = 0.272f * r;
        sb = sb + 0.534f * g;
        sb = sb + 0.131f * b;
        // The sepia weights for red add up to 1.351, so bright colours pass 255 and the integer
        // result has to be capped.
        EXPECT_EQ(unpackPixel(sepiaPalette()[i]).red, std::min(trunc(sr), 255u)) << i;
        EXPECT_EQ(unpackPixel(sepiaPalette()[i]).blue, std::min(trunc(sb), 255u)) << i;

        float nb = b / 255.0f;
        nb = nb * 1.2f;
        nb = nb + 0.1f;
        EXPECT_EQ(unpackPixel(coolPalette()[i]).blue, trunc(std::min(nb, 1.0f) * 255.0f)) << i;

        float y = r / 255.0f - 0.5f;
        y = y * 1.5f;
        y = y + 0.5f;
        // Black gives y = -0.25. Casting the scaled negative value to an unsigned type would be
        // undefined, so it is replaced by 0 before the cast.
        EXPECT_EQ(unpackPixel(highContrastPalette()[i]).red, y < 0.0f ? 0u : trunc(std::min(y, 1.0f) * 255.0f)) << i;

        const float nr = r / 255.0f, ng = g / 255.0f, nbb = b / 255.0f;
        float h = 0.299f * nr;
        h = h + 0.587f * ng;
        h = h + 0.114f * nbb;
        // The pale green channel is half its own value plus half the weighted brightness plus 0.2,
        // so white reaches 1.2 and is capped at 1.
        h = h * 0.5f;
        float pg = 0.5f * ng;
        pg = pg + h;
        pg = pg + 0.2f;
        EXPECT_EQ(unpackPixel(palePalette()[i]).green, trunc(std::min(pg, 1.0f) * 255.0f)) << i;
    }
}

TEST(DerivedPalettes, ConcurrentFirstCallersShareOneTable) {
    const Palette& (*getters[])() = {sepiaPalette, greenShadesPalette, highContrastPalette, palePalette, coolPalette};
    for (auto getter : getters) {
        std::vector<const Palette*> seen(8);
        std::vector<std::thread> threads;
        // Each thread writes its own element of a vector that is already full size, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &getter(); });
        // Joining first makes the threads' writes visible to the comparison below.
        for (auto& thread : threads) thread.join();
        for (const Palette* table : seen) EXPECT_EQ(table, &getter());
    }
}

}  // namespace
}  // namespace kestrel
