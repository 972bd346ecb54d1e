/*
 * Supplies the 64-entry colour tables and darkens single colours for the emphasis bits. Every
 * table starts from baseRgb: basePalette packs it unchanged at compile time, and the others run it
 * through derive with a function that maps one colour. selectedPalette turns the stored setting
 * into a reference to one of these tables, which last until the program ends. emphasisedColour
 * works on whichever palette it is given.
 */
#include "video/palette.h"

#include <algorithm>
#include <bit>

namespace kestrel {

namespace {

// Red, green, blue of each NES colour number, sixteen to a row as in the colour chart.
// clang-format off
constexpr std::array<std::uint32_t, 64> baseRgb = {
    0x666666, 0x002A88, 0x1412A7, 0x3B00A4, 0x5C007E, 0x6E0040, 0x6C0600, 0x561D00, 0x333500, 0x0B4800, 0x005200, 0x004F08, 0x00404D, 0x000000, 0x000000, 0x000000,
    0xADADAD, 0x155FD9, 0x4240FF, 0x7527FE, 0xA01ACC, 0xB71E7B, 0xB53120, 0x994E00, 0x6B6D00, 0x388700, 0x0C9300, 0x008F32, 0x007C8D, 0x000000, 0x000000, 0x000000,
    0xFFFEFF, 0x64B0FF, 0x9290FF, 0xC676FF, 0xF36AFF, 0xFE6ECC, 0xFE8170, 0xEA9E22, 0xBCBE00, 0x88D800, 0x5CE430, 0x45E082, 0x48CDDE, 0x4F4F4F, 0x000000, 0x000000,
    0xFFFEFF, 0xC0DFFF, 0xD3D2FF, 0xE8C8FF, 0xFBC2FF, 0xFEC4EA, 0xFECCC5, 0xF7D8A5, 0xE4E594, 0xCFEF96, 0xBDF4AB, 0xB3F3CC, 0xB5EBF2, 0xB8B8B8, 0x000000, 0x000000,
};
// clang-format on

struct Rgb {
    // Components run from 0 to 255, not 0 to 1; functions that need fractions divide by 255
    // themselves.
    float r, g, b;
};

// The derived tables are defined in single precision with sums taken left to
// right; the build forbids contraction into fused multiply-adds, so every
// product below is rounded before it is added.
template <typename Derive>
Palette derive(Derive derivePixel) {
    Palette table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint32_t rgb = baseRgb[i];
        table[i] = derivePixel(Rgb{static_cast<float>((rgb >> 16) & 0xFF), static_cast<float>((rgb >> 8) & 0xFF),
                                   static_cast<float>(rgb & 0xFF)});
    }
    return table;
}

// Drops the fraction, so 89.25 gives 89. The value must already lie from 0 to 255: a negative one
// is undefined to convert, and a larger one would wrap.
std::uint8_t truncated(float value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value));
}

std::uint8_t limitedTo255(float value) {
    // The limit is applied before narrowing to a byte. A sum of 344.5 becomes 344 and then 255;
    // narrowed first it would wrap to 88.
    return static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(value), 255u));
}

std::uint32_t sepia(Rgb c) {
    return packPixel(limitedTo255((0.393f * c.r + 0.769f * c.g) + 0.189f * c.b),
                     limitedTo255((0.349f * c.r + 0.686f * c.g) + 0.168f * c.b),
                     limitedTo255((0.272f * c.r + 0.534f * c.g) + 0.131f * c.b));
}

std::uint32_t greenShade(Rgb c) {
    // A weighted brightness from 0 to 1 picks one of four fixed shades, and a value on a threshold
    // belongs to the brighter one. The grey 0x666666 gives about 0.4, hence the second shade.
    const float luminance = ((0.299f * c.r + 0.587f * c.g) + 0.114f * c.b) / 255.0f;
    if (luminance < 0.25f) return packPixel(0x0F, 0x38, 0x0F);
    if (luminance < 0.5f) return packPixel(0x30, 0x62, 0x30);
    if (luminance < 0.75f) return packPixel(0x8B, 0xAC, 0x0F);
    return packPixel(0x9B, 0xBC, 0x0F);
}

std::uint8_t contrasted(float component) {
    // Stretches the distance from mid-grey by 1.5: 102 is 0.4, becomes 0.35 and ends as 89.
    // Components below 42.5 go negative and give 0, while those above 212.5 are capped at 255.
    const float y = (component / 255.0f - 0.5f) * 1.5f + 0.5f;
    if (y < 0.0f) return 0;
    return truncated(std::min(y, 1.0f) * 255.0f);
}

std::uint32_t highContrast(Rgb c) {
    return packPixel(contrasted(c.r), contrasted(c.g), contrasted(c.b));
}

std::uint32_t pale(Rgb c) {
    const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
    // h is half the brightness. Added to half of each component it halves the colour's distance
    // from grey, and the 0.2 then lifts everything, so black becomes 51.
    const float h = ((0.299f * r + 0.587f * g) + 0.114f * b) * 0.5f;
    const auto lift = [h](float component) {
        return truncated(std::min((0.5f * component + h) + 0.2f, 1.0f) * 255.0f);
    };
    return packPixel(lift(r), lift(g), lift(b));
}

std::uint32_t cool(Rgb c) {
    // Only blue is capped, because its factor and offset can carry it past 1; the red and green
    // factors are below 1.
    return packPixel(truncated((c.r / 255.0f * 0.7f) * 255.0f), truncated((c.g / 255.0f * 0.85f) * 255.0f),
                     truncated(std::min(c.b / 255.0f * 1.2f + 0.1f, 1.0f) * 255.0f));
}

}  // namespace

std::uint32_t emphasisedColour(const Palette& palette, std::uint8_t index, unsigned emphasis) {
    index &= 0x3F;
    const std::uint32_t pixel = palette[index];
    emphasis &= 7;
    // The last two columns of each row, such as 0x0E and 0x1F, are left alone by emphasis.
    if (emphasis == 0 || (index & 0x0E) == 0x0E) return pixel;
    const PixelBytes bytes = unpackPixel(pixel);
    // Times 3^n / 4^n for the n emphasis bits that do not name the component.
    const auto darkened = [emphasis](std::uint8_t component, unsigned own) {
        const int n = std::popcount(emphasis & ~own);
        constexpr unsigned powersOfThree[] = {1, 3, 9, 27};
        // Multiplying before shifting keeps the precision, and the result never exceeds the
        // component. With one other bit set 200 becomes 150, with two it becomes 112.
        return static_cast<std::uint8_t>(component * powersOfThree[n] >> (2 * n));
    };
    return packPixel(darkened(bytes.red, emphasisRed), darkened(bytes.green, emphasisGreen),
                     darkened(bytes.blue, emphasisBlue), bytes.alpha);
}

const Palette& basePalette() {
    static constexpr Palette table = [] {
        Palette colours{};
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const std::uint32_t rgb = baseRgb[i];
            // The casts keep only the low byte, so the shifted values need no mask.
            colours[i] = packPixel(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb));
        }
        return colours;
    }();
    return table;
}

// Function-local statics: initialised exactly once, the first time they are
// asked for, and concurrent first callers wait for that one initialisation.
const Palette& sepiaPalette() {
    static const Palette table = derive(sepia);
    return table;
}

const Palette& greenShadesPalette() {
    static const Palette table = derive(greenShade);
    return table;
}

const Palette& highContrastPalette() {
    static const Palette table = derive(highContrast);
    return table;
}

const Palette& palePalette() {
    static const Palette table = derive(pale);
    return table;
}

const Palette& coolPalette() {
    static const Palette table = derive(cool);
    return table;
}

const Palette& selectedPalette(const SettingsStore& settings) {
    // A missing setting counts as 0, and like any number outside 1 to 5 it selects the base
    // palette.
    switch (settings.integer("colorPaletteKey").value_or(0)) {
        case 1:
            return sepiaPalette();
        case 2:
            return greenShadesPalette();
        case 3:
            return highContrastPalette();
        case 4:
            return palePalette();
        case 5:
            return coolPalette();
        default:
            return basePalette();
    }
}

}  // namespace kestrel
