#pragma once

// The prefix code that packs the 360 frequencies of a "bvx2" header. Internal to the codec.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "savestate/lzfse/format.h"

namespace kestrel::lzfse::detail {

// Reads all codes from the area after the fixed header. False when a code runs past the
// area or whole bytes are left over after the last one.
bool readFrequencyCodes(std::span<const std::uint8_t> area, std::array<std::uint16_t, frequencyCount>& freq);

// Appends the codes of freq (each value at most 1047), padded to a whole byte with zeros.
void appendFrequencyCodes(const std::array<std::uint16_t, frequencyCount>& freq, std::vector<std::uint8_t>& out);

}  // namespace kestrel::lzfse::detail
