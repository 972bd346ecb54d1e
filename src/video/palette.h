#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "machine/settings_store.h"

namespace kestrel {

// 64 colours indexed by the 6-bit NES colour number, in the picture's pixel format.
using Palette = std::array<std::uint32_t, 64>;

// A pixel whose bytes in memory order are alpha, red, green, blue, whatever the host's byte order.
constexpr std::uint32_t packPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 0xFF) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint32_t>(blue) << 24 | static_cast<std::uint32_t>(green) << 16 |
               static_cast<std::uint32_t>(red) << 8 | alpha;
    } else {
        return static_cast<std::uint32_t>(alpha) << 24 | static_cast<std::uint32_t>(red) << 16 |
               static_cast<std::uint32_t>(green) << 8 | blue;
    }
}

// The colour bytes of a pixel made by packPixel.
struct PixelBytes {
    std::uint8_t alpha, red, green, blue;
};
constexpr PixelBytes unpackPixel(std::uint32_t pixel) {
    const auto byte = [pixel](int shift) { return static_cast<std::uint8_t>(pixel >> shift); };
    if constexpr (std::endian::native == std::endian::little) {
        return {byte(0), byte(8), byte(16), byte(24)};
    } else {
        return {byte(24), byte(16), byte(8), byte(0)};
    }
}

// PPUMASK's emphasis bits 5-7 moved down to bits 0-2: red, green, blue.
constexpr unsigned emphasisRed = 1;
constexpr unsigned emphasisGreen = 2;
constexpr unsigned emphasisBlue = 4;

// The colour `palette` shows for NES colour number `index` (0-63) under the
// emphasis bits: each emphasis bit that does not name a component darkens that
// component to three quarters (the product truncated once). The black columns
// $xE and $xF are driven at a fixed level and keep their colour. Works on the
// RGB values, so it holds for every palette of the setting.
std::uint32_t emphasisedColour(const Palette& palette, std::uint8_t index, unsigned emphasis);

const Palette& basePalette();
const Palette& sepiaPalette();
const Palette& greenShadesPalette();
const Palette& highContrastPalette();
const Palette& palePalette();
const Palette& coolPalette();

// The table chosen by "colorPaletteKey" (1 sepia, 2 four green shades, 3 high
// contrast, 4 pale, 5 cool; missing, 0 or anything else: the base palette).
// Each derived table is computed once, on first use, even under concurrent first calls.
const Palette& selectedPalette(const SettingsStore& settings);

}  // namespace kestrel
