/*
 * Fixes the numbers that decoder and encoders must agree on: block magics, header sizes, per-block
 * limits and the symbol alphabets. An L, M or D value travels as a symbol plus extra bits, so that
 * value = base[symbol] + extra. The base and extra-bit tables must therefore match the ranges the
 * encoder uses to pick symbols. The load and store helpers move little-endian integers at any
 * alignment, on hosts of either byte order.
 */
#pragma once

// Constants and small helpers shared by the decoder and the encoders. Internal to the codec.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kestrel::lzfse::detail {

// Written by store32 with the low byte first, so 0x62, the letter b, leads in the stream.
inline constexpr std::uint32_t magicEndOfStream = 0x24787662;  // "bvx$"
inline constexpr std::uint32_t magicRaw = 0x2D787662;          // "bvx-"
inline constexpr std::uint32_t magicV1 = 0x31787662;           // "bvx1"
inline constexpr std::uint32_t magicV2 = 0x32787662;           // "bvx2"
inline constexpr std::uint32_t magicLzvn = 0x6E787662;         // "bvxn"

inline constexpr std::size_t v1HeaderSize = 772;
// Magic, decoded size and three packed 64-bit words: 4 + 4 + 3 * 8. The frequency codes follow.
inline constexpr std::size_t v2FixedHeaderSize = 32;

inline constexpr std::uint32_t maxLiteralsPerBlock = 40000;
inline constexpr std::uint32_t maxMatchesPerBlock = 10000;

inline constexpr int lSymbols = 20;
inline constexpr int mSymbols = 20;
inline constexpr int dSymbols = 64;
inline constexpr int literalSymbols = 256;
inline constexpr int lStateBits = 6;
inline constexpr int mStateBits = 6;
inline constexpr int dStateBits = 8;
inline constexpr int literalStateBits = 10;
inline constexpr int lStates = 1 << lStateBits;
inline constexpr int mStates = 1 << mStateBits;
inline constexpr int dStates = 1 << dStateBits;
inline constexpr int literalStates = 1 << literalStateBits;
// 20 + 20 + 64 + 256 = 360; the encoder lays the tables out in this order.
inline constexpr int frequencyCount = lSymbols + mSymbols + dSymbols + literalSymbols;

// The top of the last symbol's range: 60 + 2^8 - 1 = 315 for L, 312 + 2^11 - 1 = 2359 for M.
inline constexpr std::uint32_t maxL = 315;
inline constexpr std::uint32_t maxM = 2359;
inline constexpr std::uint32_t maxD = 262139;
inline constexpr std::uint32_t maxLzvnDistance = 65535;

// Ranges join without gaps: L symbol 17 has base 20 and 3 extra bits, so it covers 20 to 27, and
// symbol 18 starts at 28.
inline constexpr std::array<std::uint8_t, lSymbols> lExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::uint32_t, lSymbols> lBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                              10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr std::array<std::uint8_t, mSymbols> mExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::uint32_t, mSymbols> mBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                              10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// Four symbols share each width: 0 to 3 have no extra bits, 4 to 7 have one, 60 to 63 have
// fifteen.
constexpr std::array<std::uint8_t, dSymbols> makeDExtraBits() {
    std::array<std::uint8_t, dSymbols> bits{};
    for (int s = 4; s < dSymbols; ++s) bits[s] = static_cast<std::uint8_t>(s / 4);
    return bits;
}
inline constexpr std::array<std::uint8_t, dSymbols> dExtraBits = makeDExtraBits();

// Each range starts where the previous one ends: from symbol 4 on, the bases run 4, 6, 8, 10, 12,
// 16.
constexpr std::array<std::uint32_t, dSymbols> makeDBase() {
    std::array<std::uint32_t, dSymbols> base{};
    for (int s = 1; s < dSymbols; ++s) base[s] = base[s - 1] + (1u << dExtraBits[s - 1]);
    return base;
}
inline constexpr std::array<std::uint32_t, dSymbols> dBase = makeDBase();
// 229372 + 32768 - 1 = 262139.
static_assert(dBase[63] + (1u << dExtraBits[63]) - 1 == maxD);

// memcpy allows an unaligned p; the caller must have two readable bytes there.
inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    return v;
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    std::memcpy(p, &v, sizeof v);
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// Writes all eight bytes whatever v holds, which is why BitWriter needs spare room behind its
// output.
inline void store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// x must not be 0, which would give -1. For x = 20 there are 27 leading zeros, so the result is 4.
inline int floorLog2(std::uint32_t x) {
    return 31 - std::countl_zero(x);
}

}  // namespace kestrel::lzfse::detail
