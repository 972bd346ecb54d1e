#pragma once

// Finite-state-entropy coding on the encoder side: frequency normalization, encoder tables
// and the forward bit writer whose stream the decoder reads backwards. Internal to the codec.

#include <cstdint>

#include "savestate/lzfse/format.h"

namespace kestrel::lzfse::detail {

// Scales occurrence counts to frequencies that sum to exactly 1 << stateBits, keeping every
// symbol that occurs at 1 or more. Same rounding as the platform's encoder, so that equal
// counts give equal headers.
void normalizeFrequencies(const std::uint32_t* counts, int symbols, int stateBits, std::uint16_t* freq);

struct FseSymbolCoder {
    std::uint16_t s0 = 0;  // states at or above this write k bits, the others k - 1
    std::uint8_t k = 0;
    std::int16_t deltaHi = 0;
    std::int16_t deltaLo = 0;
};

void buildEncoderTable(const std::uint16_t* freq, int symbols, int stateBits, FseSymbolCoder* table);

// Appends bit groups at increasing bit indices; whole bytes go to the output in order. The
// output needs 8 bytes of room past the last byte written.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : start_(out), next_(out) {}

    // v < 2^k, and at most 56 bits written between two flush() calls.
    void write(std::uint64_t v, int k) {
        acc_ |= v << count_;
        count_ += k;
    }

    void flush() {
        store64(next_, acc_);
        int bytes = count_ >> 3;
        next_ += bytes;
        acc_ = bytes == 8 ? 0 : acc_ >> (8 * bytes);
        count_ &= 7;
    }

    // Writes the last partial byte; returns the stream's final bit count (0 or -1 ... -7).
    int finish() {
        flush();
        if (count_ == 0) return 0;
        *next_++ = static_cast<std::uint8_t>(acc_);
        int bits = count_ - 8;
        acc_ = 0;
        count_ = 0;
        return bits;
    }

    std::size_t size() const { return static_cast<std::size_t>(next_ - start_); }

private:
    std::uint8_t* start_;
    std::uint8_t* next_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

inline void encodeSymbol(BitWriter& bits, const FseSymbolCoder& c, std::uint32_t& state) {
    if (state >= c.s0) {
        bits.write(state & ((1u << c.k) - 1), c.k);
        state = static_cast<std::uint32_t>(c.deltaHi + static_cast<std::int32_t>(state >> c.k));
    } else {
        bits.write(state & ((1u << (c.k - 1)) - 1), c.k - 1);
        state = static_cast<std::uint32_t>(c.deltaLo + static_cast<std::int32_t>(state >> (c.k - 1)));
    }
}

}  // namespace kestrel::lzfse::detail
