#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace kestrel {

// Output sample rates; the raw value is the rate in Hz.
enum class SampleRate : int {
    _12000Hz = 12000,
    _16000Hz = 16000,
    _22050Hz = 22050,
    _32000Hz = 32000,
    _44100Hz = 44100
};

inline constexpr std::array<SampleRate, 5> allSampleRates = {
    SampleRate::_12000Hz, SampleRate::_16000Hz, SampleRate::_22050Hz, SampleRate::_32000Hz, SampleRate::_44100Hz};

// The NES CPU clock the output rate is measured against.
inline constexpr double cpuClockRate = 1789773.0;

constexpr int rawValue(SampleRate rate) {
    return static_cast<int>(rate);
}

// One video frame's worth of samples.
constexpr std::size_t audioBufferLength(SampleRate rate) {
    return static_cast<std::size_t>(rawValue(rate) / 60);
}

// CPU cycles per output sample.
constexpr double cyclesPerSample(SampleRate rate) {
    return cpuClockRate / rawValue(rate);
}

// Only the five listed rates have a case.
constexpr std::optional<SampleRate> sampleRateFromRawValue(int value) {
    for (SampleRate rate : allSampleRates) {
        if (rawValue(rate) == value) return rate;
    }
    return std::nullopt;
}

}  // namespace kestrel
