/*
 * Prepares the tables the entropy coder runs on. Counts are first scaled to a number of states per
 * symbol; from these, each symbol gets the thresholds and deltas with which encodeSymbol emits
 * bits and picks the next state. The table step relies on the normalized sum, since it hands out
 * states in consecutive runs.
 */
#include "savestate/lzfse/fse_encoder.h"

#include <algorithm>

namespace kestrel::lzfse::detail {

void normalizeFrequencies(const std::uint32_t* counts, int symbols, int stateBits, std::uint16_t* freq) {
    const std::uint32_t n = 1u << stateBits;
    std::uint32_t total = 0;
    for (int s = 0; s < symbols; ++s) total += counts[s];
    const std::uint32_t step = total == 0 ? 0 : (1u << 31) / total;
    const int shift = 30 - stateBits;

    std::int32_t remaining = static_cast<std::int32_t>(n);
    int largest = 0;
    std::uint32_t largestFreq = 0;
    for (int s = 0; s < symbols; ++s) {
        // The shift keeps one extra bit for rounding. With counts 1 and 2 and 64 states, 42 and 85
        // become 21 and 43.
        std::uint32_t f = (((counts[s] * step) >> shift) + 1) >> 1;
        if (f == 0 && counts[s] > 0) f = 1;
        freq[s] = static_cast<std::uint16_t>(f);
        remaining -= static_cast<std::int32_t>(f);
        if (f > largestFreq) {
            largestFreq = f;
            largest = s;
        }
    }
    // The most frequent symbol absorbs a shortfall or a small excess. If all counts are zero,
    // symbol 0 gets every state.
    if (-remaining < static_cast<std::int32_t>(largestFreq >> 2)) {
        freq[largest] = static_cast<std::uint16_t>(static_cast<std::int32_t>(freq[largest]) + remaining);
        return;
    }
    // Rounding up many rare symbols overshot: take states back, from the frequent ones first.
    std::int32_t overrun = -remaining;
    // Passes take up to an eighth, a quarter, a half, then all of freq - 1, so no symbol falls
    // below 1.
    for (int shift2 = 3; shift2 >= 0; --shift2) {
        for (int s = 0; s < symbols; ++s) {
            if (freq[s] <= 1) continue;
            std::int32_t take = std::min<std::int32_t>((freq[s] - 1) >> shift2, overrun);
            freq[s] = static_cast<std::uint16_t>(freq[s] - take);
            overrun -= take;
            if (overrun == 0) return;
        }
    }
}

void buildEncoderTable(const std::uint16_t* freq, int symbols, int stateBits, FseSymbolCoder* table) {
    const int n = 1 << stateBits;
    int offset = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        FseSymbolCoder& c = table[s];
        if (f == 0) {
            c = {};
            continue;
        }
        const int k = stateBits - floorLog2(static_cast<std::uint32_t>(f));
        c.k = static_cast<std::uint8_t>(k);
        // With f = 5 and 64 states, k = 4 and s0 = 16: states 16 to 63 lead to offset + 0 to 2,
        // states 0 to 15 to offset + 3 and 4.
        c.s0 = static_cast<std::uint16_t>((f << k) - n);
        c.deltaHi = static_cast<std::int16_t>(offset - f + (n >> k));
        // k is 0 only when one symbol owns all states; s0 is then 0 and deltaLo is not used.
        c.deltaLo = k >= 1 ? static_cast<std::int16_t>(offset - f + (n >> (k - 1))) : 0;
        offset += f;
    }
}

}  // namespace kestrel::lzfse::detail
