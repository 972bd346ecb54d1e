#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "savestate/lzfse/format.h"
#include "savestate/lzfse/frequency_codes.h"
#include "savestate/lzfse/lzfse.h"

namespace kestrel::lzfse {

using namespace detail;

const char* describe(Error error) {
    switch (error) {
        case Error::truncated:
            return "the stream is truncated";
        case Error::badMagic:
            return "the stream holds an unknown block magic";
        case Error::badHeader:
            return "a block header is invalid";
        case Error::badPayload:
            return "a block payload is invalid";
        case Error::badDistance:
            return "a match distance reaches outside the output";
        case Error::outputTooLarge:
            return "the decoded content exceeds the size limit";
        case Error::outOfMemory:
            return "out of memory";
    }
    return "unknown error";
}

namespace {

// Room past the end of the output and of the literal array, so that copies may move whole
// 16-byte chunks and write a little past the bytes they mean to produce.
constexpr std::size_t copySlack = 32;

// The output of the whole stream. Blocks grow it by their exact size (plus slack) before
// they decode, so that the inner loops check only against the block's own bound.
class Output {
public:
    explicit Output(std::size_t cap) : cap_(cap) {}

    // Makes room for n more bytes; returns the first of them.
    std::uint8_t* grow(std::size_t n) {
        bytes_.resize(size_ + n + copySlack);
        return bytes_.data() + size_;
    }
    void reserve(std::size_t n) { bytes_.reserve(std::min(n, cap_) + copySlack); }
    bool fits(std::uint64_t n) const { return n <= cap_ - size_; }
    void commit(std::size_t n) { size_ += n; }
    std::size_t size() const { return size_; }
    std::uint8_t* data() { return bytes_.data(); }
    Bytes take() {
        bytes_.resize(size_);
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
    std::size_t size_ = 0;
    std::size_t cap_;
};

// Appends m bytes at dst copied from d bytes back, byte order as if copied one at a time.
// May write up to 15 bytes past dst + m.
inline void copyMatch(std::uint8_t* dst, std::size_t d, std::size_t m) {
    const std::uint8_t* src = dst - d;
    if (d < 16) {
        // The content repeats with period d, so any multiple of d is a distance as good as d.
        // Produce bytes singly until a multiple of at least 16 lies inside the output.
        const std::size_t wide = d * ((16 + d - 1) / d);
        if (m <= wide - d) {
            for (std::size_t i = 0; i < m; ++i) dst[i] = src[i];
            return;
        }
        for (std::size_t i = 0; i < wide - d; ++i) dst[i] = src[i];
        dst += wide - d;
        m -= wide - d;
        src = dst - wide;
    }
    for (std::size_t i = 0; i < m; i += 16) std::memcpy(dst + i, src + i, 16);
}

// Reads a backward bit stream (the payload written forwards, read from its end). Bytes in
// front of the payload read as zero; unreadBits() turns negative if any of them was used.
class BackwardBits {
public:
    BackwardBits(const std::uint8_t* payload, std::size_t size) : payload_(payload), size_(size), next_(size) {}

    // Makes at least 56 bits available.
    void refill() {
        int bytes = (63 - avail_) >> 3;
        std::int64_t from = next_ - bytes;
        if (from >= 0 && from + 8 <= static_cast<std::int64_t>(size_)) {
            // The eight bytes hold every unread loaded bit at their bottom; bits above are
            // already read and masked off by read().
            acc_ = load64(payload_ + from);
        } else {
            for (std::int64_t i = next_ - 1; i >= from; --i) {
                std::uint8_t byte = (i >= 0 && i < static_cast<std::int64_t>(size_)) ? payload_[i] : 0;
                acc_ = (acc_ << 8) | byte;
            }
        }
        next_ = from;
        avail_ += 8 * bytes;
    }

    // k <= the available bits.
    std::uint32_t read(int k) {
        avail_ -= k;
        return static_cast<std::uint32_t>((acc_ >> avail_) & ((1ull << k) - 1));
    }

    // Same, with mask = 2^k - 1 precomputed.
    std::uint32_t read(int k, std::uint32_t mask) {
        avail_ -= k;
        return static_cast<std::uint32_t>(acc_ >> avail_) & mask;
    }

    std::int64_t unreadBits() const { return next_ * 8 + avail_; }

private:
    const std::uint8_t* payload_;
    std::size_t size_;
    std::int64_t next_;  // bytes below this index are not loaded yet
    std::uint64_t acc_ = 0;
    int avail_ = 0;
};

// Starts a stream whose last `padding` bits are padding, which must be zero.
bool startStream(BackwardBits& bits, int padding) {
    bits.refill();
    return bits.read(padding) == 0;
}

// Table entries. A state without a symbol leads to the extra entry at index N, which leads
// to itself: a block whose coders end anywhere but at state 0 is rejected, so using such a
// state is caught at the end of the block without a test per symbol.
// Packed in one word so that a symbol costs one load: nbits | symbol << 8 | base << 16 |
// (2^nbits - 1) << 32.
using LiteralEntry = std::uint64_t;

constexpr LiteralEntry literalEntry(std::uint32_t nbits, std::uint32_t symbol, std::uint32_t base) {
    return nbits | symbol << 8 | base << 16 | std::uint64_t{(1u << nbits) - 1} << 32;
}

struct ValueEntry {
    std::uint8_t totalBits;
    std::uint8_t valueBits;
    std::uint16_t base;
    std::uint32_t valueBase;
    std::uint32_t totalMask;  // 2^totalBits - 1
    std::uint32_t valueMask;  // 2^valueBits - 1
};

// Frequencies already checked to sum to at most (1 << stateBits).
void buildLiteralTable(const std::uint16_t* freq, LiteralEntry* table) {
    constexpr int n = literalStates;
    int next = 0;
    for (int s = 0; s < literalSymbols; ++s) {
        int f = freq[s];
        if (f == 0) continue;
        int k = literalStateBits - floorLog2(static_cast<std::uint32_t>(f));
        int j0 = ((2 * n) >> k) - f;
        for (int j = 0; j < f; ++j) {
            table[next + j] =
                j < j0 ? literalEntry(k, s, ((f + j) << k) - n) : literalEntry(k - 1, s, (j - j0) << (k - 1));
        }
        next += f;
    }
    for (int x = next; x <= n; ++x) table[x] = literalEntry(0, 0, n);
}

void buildValueTable(int stateBits, int symbols, const std::uint16_t* freq, const std::uint8_t* extraBits,
                     const std::uint32_t* valueBase, ValueEntry* table) {
    const int n = 1 << stateBits;
    int next = 0;
    for (int s = 0; s < symbols; ++s) {
        int f = freq[s];
        if (f == 0) continue;
        int k = stateBits - floorLog2(static_cast<std::uint32_t>(f));
        int j0 = ((2 * n) >> k) - f;
        for (int j = 0; j < f; ++j) {
            ValueEntry& e = table[next + j];
            e.valueBits = extraBits[s];
            e.valueBase = valueBase[s];
            if (j < j0) {
                e.totalBits = static_cast<std::uint8_t>(k + extraBits[s]);
                e.base = static_cast<std::uint16_t>(((f + j) << k) - n);
            } else {
                e.totalBits = static_cast<std::uint8_t>(k - 1 + extraBits[s]);
                e.base = static_cast<std::uint16_t>((j - j0) << (k - 1));
            }
        }
        next += f;
    }
    for (int x = next; x <= n; ++x) table[x] = {0, 0, static_cast<std::uint16_t>(n), 0, 0, 0};
    for (int x = 0; x < next; ++x) {
        table[x].totalMask = (1u << table[x].totalBits) - 1;
        table[x].valueMask = (1u << table[x].valueBits) - 1;
    }
}

inline std::uint32_t decodeValue(BackwardBits& bits, const ValueEntry* table, std::uint32_t& state) {
    const ValueEntry e = table[state];
    std::uint32_t r = bits.read(e.totalBits, e.totalMask);
    state = e.base + (r >> e.valueBits);
    return e.valueBase + (r & e.valueMask);
}

// Decodes 4 * ceil(n / 4) literals into lit.
[[gnu::noinline]] void decodeLiterals(BackwardBits& stream, const LiteralEntry* table,
                                      std::array<std::uint32_t, 4>& state, std::uint8_t* lit, std::uint32_t n) {
    BackwardBits bits = stream;
    std::uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    const auto step = [&](std::uint32_t& s) {
        const LiteralEntry e = table[s];
        const std::uint32_t r = bits.read(static_cast<int>(e & 0xFF), static_cast<std::uint32_t>(e >> 32));
        s = static_cast<std::uint32_t>((e >> 16) & 0xFFFF) + r;
        return static_cast<std::uint8_t>(e >> 8);
    };
    for (std::uint32_t i = 0; i < n; i += 4) {
        bits.refill();
        lit[i] = step(s0);
        lit[i + 1] = step(s1);
        lit[i + 2] = step(s2);
        lit[i + 3] = step(s3);
    }
    state = {s0, s1, s2, s3};
    stream = bits;
}

// The fields common to both LZFSE header layouts.
struct LzfseHeader {
    std::uint32_t nRawBytes = 0;
    std::uint32_t nLiterals = 0;
    std::uint32_t nMatches = 0;
    std::uint32_t nLiteralPayloadBytes = 0;
    std::uint32_t nLmdPayloadBytes = 0;
    std::int32_t literalBits = 0;
    std::int32_t lmdBits = 0;
    std::array<std::uint32_t, 4> literalState{};
    std::uint32_t lState = 0;
    std::uint32_t mState = 0;
    std::uint32_t dState = 0;
    std::array<std::uint16_t, frequencyCount> freq{};  // L, M, D, literal tables in that order
};

bool sumWithin(const std::uint16_t* freq, int count, int limit) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += freq[i];
    return sum <= limit;
}

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> in, std::size_t cap) : in_(in), out_(cap) {}

    Result<Bytes> run() {
        try {
            out_.reserve(plannedSize());
            for (;;) {
                if (remaining() < 4) return Error::truncated;
                std::uint32_t magic = load32(in_.data() + pos_);
                Error error;
                switch (magic) {
                    case magicEndOfStream:
                        return out_.take();
                    case magicRaw:
                        error = rawBlock();
                        break;
                    case magicLzvn:
                        error = lzvnBlock();
                        break;
                    case magicV1:
                        error = v1Block();
                        break;
                    case magicV2:
                        error = v2Block();
                        break;
                    default:
                        return Error::badMagic;
                }
                if (error != ok) return error;
            }
        } catch (const std::bad_alloc&) {
            return Error::outOfMemory;
        }
    }

private:
    // Marks success in the block functions; never returned to callers.
    static constexpr Error ok = static_cast<Error>(0xFF);

    std::size_t remaining() const { return in_.size() - pos_; }

    // What the block headers announce, up to the first block that is not wholly present or
    // claims more than its payload can produce; sizes the output once instead of growing it.
    std::uint64_t plannedSize() const {
        std::uint64_t total = 0;
        std::size_t at = 0;
        const std::uint8_t* base = in_.data();
        for (;;) {
            const std::size_t left = in_.size() - at;
            if (left < 12) return total;
            const std::uint8_t* b = base + at;
            const std::uint32_t nRaw = load32(b + 4);
            std::uint64_t blockSize;
            std::uint64_t mostRaw;
            switch (load32(b)) {
                case magicRaw:
                    blockSize = 8 + std::uint64_t{nRaw};
                    mostRaw = nRaw;
                    break;
                case magicLzvn:
                    blockSize = 12 + std::uint64_t{load32(b + 8)};
                    mostRaw = std::uint64_t{load32(b + 8)} * 136;
                    break;
                case magicV1:
                    if (left < v1HeaderSize) return total;
                    blockSize = v1HeaderSize + std::uint64_t{load32(b + 20)} + load32(b + 24);
                    mostRaw = load32(b + 12) + std::uint64_t{load32(b + 16)} * maxM;
                    break;
                case magicV2: {
                    if (left < v2FixedHeaderSize) return total;
                    const std::uint64_t p0 = load64(b + 8), p1 = load64(b + 16), p2 = load64(b + 24);
                    // A header shorter than its fixed part is invalid, and would not move us forward.
                    if ((p2 & 0xFFFFFFFF) < v2FixedHeaderSize) return total;
                    blockSize = (p2 & 0xFFFFFFFF) + ((p0 >> 20) & 0xFFFFF) + ((p1 >> 40) & 0xFFFFF);
                    mostRaw = (p0 & 0xFFFFF) + ((p0 >> 40) & 0xFFFFF) * maxM;
                    break;
                }
                default:
                    return total;
            }
            if (blockSize > left || nRaw > mostRaw) return total;
            total += nRaw;
            at += blockSize;
        }
    }

    Error rawBlock() {
        if (remaining() < 8) return Error::truncated;
        std::uint32_t n = load32(in_.data() + pos_ + 4);
        if (remaining() - 8 < n) return Error::truncated;
        if (!out_.fits(n)) return Error::outputTooLarge;
        std::uint8_t* dst = out_.grow(n);
        if (n > 0) std::memcpy(dst, in_.data() + pos_ + 8, n);
        out_.commit(n);
        pos_ += 8 + std::size_t{n};
        return ok;
    }

    Error lzvnBlock();
    Error v1Block();
    Error v2Block();
    Error lzfseBlock(const LzfseHeader& h, std::size_t headerSize);

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    Output out_;
    std::array<std::uint8_t, maxLiteralsPerBlock + copySlack> literals_;
    std::array<LiteralEntry, literalStates + 1> literalTable_;
    std::array<ValueEntry, lStates + 1> lTable_;
    std::array<ValueEntry, mStates + 1> mTable_;
    std::array<ValueEntry, dStates + 1> dTable_;
};

Error Decoder::v1Block() {
    if (remaining() < v1HeaderSize) return Error::truncated;
    const std::uint8_t* p = in_.data() + pos_;
    LzfseHeader h;
    h.nRawBytes = load32(p + 4);
    std::uint32_t nPayloadBytes = load32(p + 8);
    h.nLiterals = load32(p + 12);
    h.nMatches = load32(p + 16);
    h.nLiteralPayloadBytes = load32(p + 20);
    h.nLmdPayloadBytes = load32(p + 24);
    h.literalBits = static_cast<std::int32_t>(load32(p + 28));
    for (int i = 0; i < 4; ++i) h.literalState[i] = load16(p + 32 + 2 * i);
    h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (int i = 0; i < frequencyCount; ++i) h.freq[i] = load16(p + 50 + 2 * i);
    if (h.literalBits < -8 || h.literalBits > 0 || h.lmdBits < -8 || h.lmdBits > 0) return Error::badHeader;
    if (std::uint64_t{h.nLiteralPayloadBytes} + h.nLmdPayloadBytes != nPayloadBytes) return Error::badHeader;
    return lzfseBlock(h, v1HeaderSize);
}

Error Decoder::v2Block() {
    if (remaining() < v2FixedHeaderSize) return Error::truncated;
    const std::uint8_t* p = in_.data() + pos_;
    LzfseHeader h;
    h.nRawBytes = load32(p + 4);
    std::uint64_t p0 = load64(p + 8);
    std::uint64_t p1 = load64(p + 16);
    std::uint64_t p2 = load64(p + 24);
    h.nLiterals = static_cast<std::uint32_t>(p0 & 0xFFFFF);
    h.nLiteralPayloadBytes = static_cast<std::uint32_t>((p0 >> 20) & 0xFFFFF);
    h.nMatches = static_cast<std::uint32_t>((p0 >> 40) & 0xFFFFF);
    h.literalBits = static_cast<std::int32_t>((p0 >> 60) & 7) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = static_cast<std::uint32_t>((p1 >> (10 * i)) & 0x3FF);
    h.nLmdPayloadBytes = static_cast<std::uint32_t>((p1 >> 40) & 0xFFFFF);
    h.lmdBits = static_cast<std::int32_t>((p1 >> 60) & 7) - 7;
    std::uint32_t headerSize = static_cast<std::uint32_t>(p2);
    h.lState = static_cast<std::uint32_t>((p2 >> 32) & 0x3FF);
    h.mState = static_cast<std::uint32_t>((p2 >> 42) & 0x3FF);
    h.dState = static_cast<std::uint32_t>((p2 >> 52) & 0x3FF);
    if (headerSize < v2FixedHeaderSize) return Error::badHeader;
    if (remaining() < headerSize) return Error::truncated;
    if (headerSize > v2FixedHeaderSize) {
        if (!readFrequencyCodes(std::span(p + v2FixedHeaderSize, headerSize - v2FixedHeaderSize), h.freq))
            return Error::badHeader;
    }
    return lzfseBlock(h, headerSize);
}

Error Decoder::lzfseBlock(const LzfseHeader& h, std::size_t headerSize) {
    std::uint64_t blockSize = std::uint64_t{headerSize} + h.nLiteralPayloadBytes + h.nLmdPayloadBytes;
    if (remaining() < blockSize) return Error::truncated;

    if (h.nLiterals > maxLiteralsPerBlock || h.nMatches > maxMatchesPerBlock) return Error::badHeader;
    for (std::uint32_t s : h.literalState)
        if (s >= literalStates) return Error::badHeader;
    if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates) return Error::badHeader;
    const std::uint16_t* lFreq = h.freq.data();
    const std::uint16_t* mFreq = lFreq + lSymbols;
    const std::uint16_t* dFreq = mFreq + mSymbols;
    const std::uint16_t* literalFreq = dFreq + dSymbols;
    if (!sumWithin(lFreq, lSymbols, lStates) || !sumWithin(mFreq, mSymbols, mStates) ||
        !sumWithin(dFreq, dSymbols, dStates) || !sumWithin(literalFreq, literalSymbols, literalStates))
        return Error::badHeader;
    // An empty payload cannot end in padding bits.
    if (h.nLiteralPayloadBytes == 0 && h.literalBits != 0) return Error::badHeader;
    if (h.nLmdPayloadBytes < (h.lmdBits == 0 ? 7u : 8u)) return Error::badHeader;
    if (!out_.fits(h.nRawBytes)) return Error::outputTooLarge;
    if (h.nRawBytes > h.nLiterals + std::uint64_t{h.nMatches} * maxM) return Error::badHeader;

    const std::uint8_t* literalPayload = in_.data() + pos_ + headerSize;
    const std::uint8_t* lmdPayload = literalPayload + h.nLiteralPayloadBytes;

    // Literals, in whole groups of four.
    if (h.nLiterals > 0) {
        buildLiteralTable(literalFreq, literalTable_.data());
        BackwardBits bits(literalPayload, h.nLiteralPayloadBytes);
        if (!startStream(bits, -h.literalBits)) return Error::badPayload;
        std::array<std::uint32_t, 4> state = h.literalState;
        decodeLiterals(bits, literalTable_.data(), state, literals_.data(), h.nLiterals);
        // Our encoder, like the platform's, starts every coder at state 0 and writes exactly
        // the bits the decoder reads; anything else is damage.
        if ((state[0] | state[1] | state[2] | state[3]) != 0 || bits.unreadBits() != 0) return Error::badPayload;
    } else if (h.nLiteralPayloadBytes != 0) {
        return Error::badPayload;
    }

    std::uint8_t* block = out_.grow(h.nRawBytes);
    std::uint8_t* const outStart = out_.data();
    std::uint8_t* dst = block;
    std::uint8_t* const blockEnd = block + h.nRawBytes;
    const std::uint8_t* lit = literals_.data();
    const std::uint8_t* const litEnd = lit + h.nLiterals;

    if (h.nMatches > 0) {
        buildValueTable(lStateBits, lSymbols, lFreq, lExtraBits.data(), lBase.data(), lTable_.data());
        buildValueTable(mStateBits, mSymbols, mFreq, mExtraBits.data(), mBase.data(), mTable_.data());
        buildValueTable(dStateBits, dSymbols, dFreq, dExtraBits.data(), dBase.data(), dTable_.data());
        BackwardBits bits(lmdPayload, h.nLmdPayloadBytes);
        if (!startStream(bits, -h.lmdBits)) return Error::badPayload;
        std::uint32_t ls = h.lState, ms = h.mState, ds = h.dState;
        std::size_t d = 0;  // 0: no distance yet in this block
        for (std::uint32_t t = 0; t < h.nMatches; ++t) {
            bits.refill();
            std::size_t l = decodeValue(bits, lTable_.data(), ls);
            std::size_t m = decodeValue(bits, mTable_.data(), ms);
            std::size_t dv = decodeValue(bits, dTable_.data(), ds);
            if (dv != 0) d = dv;
            if (d == 0) return Error::badDistance;
            if (l > static_cast<std::size_t>(litEnd - lit) || l + m > static_cast<std::size_t>(blockEnd - dst))
                return Error::badPayload;
            for (std::size_t i = 0; i < l; i += 16) std::memcpy(dst + i, lit + i, 16);
            dst += l;
            lit += l;
            if (d > static_cast<std::size_t>(dst - outStart)) return Error::badDistance;
            copyMatch(dst, d, m);
            dst += m;
        }
        if ((ls | ms | ds) != 0 || bits.unreadBits() < 0) return Error::badPayload;
    }
    if (dst != blockEnd) return Error::badPayload;
    out_.commit(h.nRawBytes);
    pos_ += blockSize;
    return ok;
}

enum class Op : std::uint8_t {
    smallDistance,
    mediumDistance,
    largeDistance,
    previousDistance,
    smallMatch,
    largeMatch,
    smallLiteral,
    largeLiteral,
    nop,
    endOfBlock,
    undefined
};

constexpr std::array<Op, 256> makeOpTable() {
    std::array<Op, 256> ops{};
    for (int b = 0; b < 256; ++b) {
        int low = b & 7;
        Op op;
        if (b == 0x06) {
            op = Op::endOfBlock;
        } else if (b == 0x0E || b == 0x16) {
            op = Op::nop;
        } else if (b >= 0x70 && b <= 0x7F) {
            op = Op::undefined;
        } else if (b >= 0xA0 && b <= 0xBF) {
            op = Op::mediumDistance;
        } else if (b >= 0xD0 && b <= 0xDF) {
            op = Op::undefined;
        } else if (b == 0xE0) {
            op = Op::largeLiteral;
        } else if (b >= 0xE1 && b <= 0xEF) {
            op = Op::smallLiteral;
        } else if (b == 0xF0) {
            op = Op::largeMatch;
        } else if (b >= 0xF1) {
            op = Op::smallMatch;
        } else if (low == 7) {
            op = Op::largeDistance;
        } else if (low == 6) {
            op = b < 0x40 ? Op::undefined : Op::previousDistance;
        } else {
            op = Op::smallDistance;
        }
        ops[b] = op;
    }
    return ops;
}
constexpr std::array<Op, 256> opTable = makeOpTable();

Error Decoder::lzvnBlock() {
    if (remaining() < 12) return Error::truncated;
    const std::uint8_t* header = in_.data() + pos_;
    std::uint32_t nRaw = load32(header + 4);
    std::uint32_t nPayload = load32(header + 8);
    if (remaining() - 12 < nPayload) return Error::truncated;
    if (nRaw == 0) return Error::badHeader;
    if (!out_.fits(nRaw)) return Error::outputTooLarge;
    // No instruction yields more than 271 bytes from 2 payload bytes: a larger claim is false,
    // and refusing it keeps the allocation in proportion to the input.
    if (nRaw > std::uint64_t{nPayload} * 136) return Error::badHeader;

    const std::uint8_t* p = header + 12;
    const std::uint8_t* const end = p + nPayload;
    std::uint8_t* dst = out_.grow(nRaw);
    std::uint8_t* const outStart = out_.data();
    std::uint8_t* const blockEnd = dst + nRaw;
    std::size_t d = 0;  // 0: no distance yet in this block

    for (;;) {
        if (p >= end) return Error::badPayload;
        const std::uint8_t op = *p;
        std::size_t l = 0, m = 0, size = 1;
        switch (opTable[op]) {
            case Op::smallDistance:
                if (end - p < 2) return Error::badPayload;
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                d = (std::size_t{op & 7u} << 8) | p[1];
                size = 2;
                if (d == 0) return Error::badDistance;
                break;
            case Op::mediumDistance: {
                if (end - p < 3) return Error::badPayload;
                std::uint16_t w = load16(p + 1);
                l = (op >> 3) & 3;
                m = ((op & 7u) << 2 | (w & 3u)) + 3;
                d = w >> 2;
                size = 3;
                if (d == 0) return Error::badDistance;
                break;
            }
            case Op::largeDistance:
                if (end - p < 3) return Error::badPayload;
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                d = load16(p + 1);
                size = 3;
                if (d == 0) return Error::badDistance;
                break;
            case Op::previousDistance:
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                if (d == 0) return Error::badDistance;
                break;
            case Op::smallMatch:
                m = op & 15;
                if (d == 0) return Error::badDistance;
                break;
            case Op::largeMatch:
                if (end - p < 2) return Error::badPayload;
                m = std::size_t{p[1]} + 16;
                size = 2;
                if (d == 0) return Error::badDistance;
                break;
            case Op::smallLiteral:
                l = op & 15;
                break;
            case Op::largeLiteral:
                if (end - p < 2) return Error::badPayload;
                l = std::size_t{p[1]} + 16;
                size = 2;
                break;
            case Op::nop:
                break;
            case Op::endOfBlock: {
                // Exactly the last 8 payload bytes, the 7 after the opcode zero.
                if (end - p != 8 || load64(p) != 0x06) return Error::badPayload;
                if (dst != blockEnd) return Error::badPayload;
                out_.commit(nRaw);
                pos_ += 12 + std::size_t{nPayload};
                return ok;
            }
            case Op::undefined:
                return Error::badPayload;
        }
        // The instruction and its literals, followed by at least the end-of-block instruction.
        if (static_cast<std::size_t>(end - p) < size + l + 1) return Error::badPayload;
        if (l + m > static_cast<std::size_t>(blockEnd - dst)) return Error::badPayload;
        p += size;
        if (l > 0) {
            std::memcpy(dst, p, l);
            dst += l;
            p += l;
        }
        if (m > 0) {
            if (d > static_cast<std::size_t>(dst - outStart)) return Error::badDistance;
            copyMatch(dst, d, m);
            dst += m;
        }
    }
}

}  // namespace

Result<Bytes> decode(std::span<const std::uint8_t> stream, std::size_t maxDecodedSize) {
    // The tables and the literal array are too large for a thread's stack.
    std::unique_ptr<Decoder> decoder;
    try {
        decoder = std::make_unique<Decoder>(stream, maxDecodedSize);
    } catch (const std::bad_alloc&) {
        return Error::outOfMemory;
    }
    return decoder->run();
}

}  // namespace kestrel::lzfse
