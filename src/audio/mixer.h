#pragma once

#include <array>
#include <cstdint>

namespace kestrel {

// What each channel currently puts out: pulses, triangle and noise 0-15, DMC 0-127.
struct ChannelLevels {
    std::uint8_t pulse1 = 0;
    std::uint8_t pulse2 = 0;
    std::uint8_t triangle = 0;
    std::uint8_t noise = 0;
    std::uint8_t dmc = 0;
};

namespace detail {

// Each step is rounded to single precision on its own, as the tables are defined.
constexpr std::array<float, 31> makePulseTable() {
    std::array<float, 31> table{};
    for (int i = 1; i < 31; ++i) {
        const float quotient = 8128.0f / static_cast<float>(i);
        const float denominator = quotient + 100.0f;
        table[i] = 95.52f / denominator;
    }
    return table;
}

constexpr std::array<float, 203> makeTndTable() {
    std::array<float, 203> table{};
    for (int i = 1; i < 203; ++i) {
        const float quotient = 24329.0f / static_cast<float>(i);
        const float denominator = quotient + 100.0f;
        table[i] = 163.67f / denominator;
    }
    return table;
}

}  // namespace detail

// Non-linear mixing of the two pulses, indexed by their summed level.
inline constexpr std::array<float, 31> pulseTable = detail::makePulseTable();
// Non-linear mixing of triangle, noise and DMC, indexed by 3·t + 2·n + d.
inline constexpr std::array<float, 203> tndTable = detail::makeTndTable();

// Valid channel levels keep both indices inside the tables; levels from a damaged
// save state are clamped to the last entry instead of reading past it.
inline float mixLevels(const ChannelLevels& levels) {
    unsigned pulseIndex = static_cast<std::uint8_t>(levels.pulse1 + levels.pulse2);
    unsigned tndIndex = static_cast<std::uint8_t>(3 * levels.triangle + 2 * levels.noise + levels.dmc);
    if (pulseIndex >= pulseTable.size()) pulseIndex = pulseTable.size() - 1;
    if (tndIndex >= tndTable.size()) tndIndex = tndTable.size() - 1;
    return pulseTable[pulseIndex] + tndTable[tndIndex];
}

}  // namespace kestrel
