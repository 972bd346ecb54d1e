/*
 * Packs header frequencies into a bit string and unpacks them, with shorter codes for smaller
 * values. Both directions use a 64-bit accumulator whose lowest bit is the oldest, so bits are
 * filled and drained from the low end. The value ranges in the two functions must stay in step, or
 * a round trip fails.
 */
#include "savestate/lzfse/frequency_codes.h"

#include <vector>

namespace kestrel::lzfse::detail {

bool readFrequencyCodes(std::span<const std::uint8_t> area, std::array<std::uint16_t, frequencyCount>& freq) {
    std::uint64_t acc = 0;
    int accBits = 0;
    std::size_t next = 0;
    for (auto& f : freq) {
        // Leaves at least 57 bits unless the area is used up; the longest code takes 14.
        while (accBits <= 56 && next < area.size()) {
            acc |= std::uint64_t{area[next++]} << accBits;
            accBits += 8;
        }
        int length;
        std::uint32_t value;
        // The low bits 0, 01, 011, 0111 and 1111 select the ranges 0-1, 2-3, 4-7, 8-23 and
        // 24-1047.
        if ((acc & 1) == 0) {
            length = 2;
            value = (acc >> 1) & 1;
        } else if ((acc & 3) == 1) {
            length = 3;
            value = 2 + ((acc >> 2) & 1);
        } else if ((acc & 7) == 3) {
            length = 5;
            value = 4 + ((acc >> 3) & 3);
        } else if ((acc & 15) == 7) {
            length = 8;
            value = 8 + ((acc >> 4) & 15);
        } else {
            length = 14;
            value = 24 + ((acc >> 4) & 1023);
        }
        // Beyond the end the accumulator reads as zeros, which look like valid codes; only the bit
        // count exposes them.
        if (length > accBits) return false;
        acc >>= length;
        accBits -= length;
        f = static_cast<std::uint16_t>(value);
    }
    // Up to seven leftover bits count as padding, whatever their values.
    return accBits + 8 * (area.size() - next) < 8;
}

void appendFrequencyCodes(const std::array<std::uint16_t, frequencyCount>& freq, std::vector<std::uint8_t>& out) {
    std::uint64_t acc = 0;
    int accBits = 0;
    for (std::uint32_t v : freq) {
        std::uint32_t code;
        int length;
        if (v < 2) {
            code = v << 1;
            length = 2;
        } else if (v < 4) {
            code = 1 | ((v - 2) << 2);
            length = 3;
        } else if (v < 8) {
            code = 3 | ((v - 4) << 3);
            length = 5;
        } else if (v < 24) {
            // For v = 10 this is 7 | (2 << 4) = 39; the reader sees 0111 and returns 8 + 2.
            code = 7 | ((v - 8) << 4);
            length = 8;
        } else {
            code = 15 | ((v - 24) << 4);
            length = 14;
        }
        acc |= std::uint64_t{code} << accBits;
        accBits += length;
        while (accBits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            accBits -= 8;
        }
    }
    if (accBits > 0) out.push_back(static_cast<std::uint8_t>(acc));
}

}  // namespace kestrel::lzfse::detail
