#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "savestate/lzfse/block_encoders.h"
#include "savestate/lzfse/format.h"
#include "savestate/lzfse/frequency_codes.h"
#include "savestate/lzfse/fse_encoder.h"

namespace kestrel::lzfse::detail {

namespace {

// A block is closed before a unit (a match with the literals in front of it) would take it
// past these, a little under the decoder's limits.
constexpr std::size_t blockTripleLimit = 9992;
constexpr std::size_t blockLiteralLimit = 39984;
// Literals waiting longer than this go out as literal-only triples of the largest L.
constexpr std::size_t literalBacklog = 8 * maxL;
// Longest match in one unit: 100 triples of the largest M.
constexpr std::size_t maxUnitMatch = 100 * maxM;
// A match this long is taken at once, without looking for a longer one a byte later.
constexpr std::size_t goodMatch = 40;
constexpr std::size_t minMatch = 4;
// After 2^skipShift literals in a row, the search steps over bytes, more the longer the run.
constexpr int skipShift = 8;
constexpr std::size_t maxSkip = 32;

// Up to 2^13 buckets of 8 positions (512 KiB); fewer for small inputs, where a large table
// only costs its clearing. Eight candidates keep older matches that runs would push out.
constexpr int maxHashBits = 13;

int hashBitsFor(std::size_t n) {
    return std::clamp(floorLog2(static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30) | 1)) - 1, 8,
                      maxHashBits);
}
constexpr int bucketWays = 8;

std::uint32_t lSymbol(std::uint32_t v) {
    if (v < 16) return v;
    if (v < 20) return 16;
    if (v < 28) return 17;
    if (v < 60) return 18;
    return 19;
}

std::uint32_t mSymbol(std::uint32_t v) {
    if (v < 16) return v;
    if (v < 24) return 16;
    if (v < 56) return 17;
    if (v < 312) return 18;
    return 19;
}

std::uint32_t dSymbol(std::uint32_t v) {
    if (v < 4) return v;
    // Symbols 4k ... 4k+3 cover [2^(k+2) - 4, 2^(k+3) - 4) in four equal steps.
    std::uint32_t u = v + 4;
    int k = floorLog2(u) - 2;
    return 4 * static_cast<std::uint32_t>(k) + (u >> k) - 4;
}

struct Triple {
    std::uint32_t l;
    std::uint32_t m;
    std::uint32_t d;  // the distance itself, never the "repeat" 0
};

struct Bucket {
    std::array<std::uint32_t, bucketWays> pos;
    std::array<std::uint32_t, bucketWays> value;
};

class LzfseEncoder {
public:
    LzfseEncoder(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out)
        : in_(data.data()),
          n_(data.size()),
          out_(out),
          hashShift_(32 - hashBitsFor(data.size())),
          table_(std::size_t{1} << (32 - hashShift_)),
          heads_(table_.size(), 0) {
        for (auto& b : table_) {
            b.pos.fill(0);
            b.value.fill(0);
        }
        literals_.reserve(blockLiteralLimit + 4);
        triples_.reserve(blockTripleLimit);
    }

    void run();

private:
    struct Match {
        std::size_t length = 0;
        std::size_t source = 0;
    };

    static std::uint32_t hash(std::uint32_t x, int shift) { return (x * 2654435761u) >> shift; }
    std::uint32_t hash(std::uint32_t x) const { return hash(x, hashShift_); }

    std::size_t matchLength(std::size_t source, std::size_t at) const {
        std::size_t length = 0;
        const std::size_t limit = n_ - at;
        while (length + 8 <= limit) {
            std::uint64_t diff = load64(in_ + source + length) ^ load64(in_ + at + length);
            if (diff != 0) return length + (std::countr_zero(diff) >> 3);
            length += 8;
        }
        while (length < limit && in_[source + length] == in_[at + length]) ++length;
        return length;
    }

    // The longest match at `at` among the bucket's candidates; records `at` in the bucket.
    Match findAndInsert(std::size_t at) {
        const std::uint32_t x = load32(in_ + at);
        const std::uint32_t h = hash(x);
        Bucket& b = table_[h];
        Match best;
        const std::size_t longest = n_ - at;
        // Newest first, so that of equally long matches the nearest, cheapest to code, wins.
        const unsigned head = heads_[h];
        for (unsigned k = 0; k < bucketWays; ++k) {
            const unsigned c = (head + bucketWays - k) % bucketWays;
            const std::size_t p = b.pos[c];
            if (b.value[c] != x || at - p - 1 >= maxD) continue;
            // Only a candidate that also agrees one byte past the best so far can beat it.
            if (best.length > 0 && in_[p + best.length] != in_[at + best.length]) continue;
            std::size_t length = matchLength(p, at);
            if (length > best.length) {
                best = {length, p};
                if (length == longest) break;
            }
        }
        insert(b, heads_[h], at, x);
        return best.length >= minMatch ? best : Match{};
    }

    // Records the positions inside a match. Locals keep the byte stores to the ring heads
    // from forcing the members to be reloaded on every position.
    void insertRange(std::size_t from, std::size_t to) {
        const std::uint8_t* const in = in_;
        Bucket* const table = table_.data();
        std::uint8_t* const heads = heads_.data();
        const int shift = hashShift_;
        for (std::size_t at = from; at < to; ++at) {
            const std::uint32_t x = load32(in + at);
            const std::uint32_t h = hash(x, shift);
            insert(table[h], heads[h], at, x);
        }
    }

    // Each bucket is a ring: the newest entry replaces the oldest.
    static void insert(Bucket& b, std::uint8_t& head, std::size_t at, std::uint32_t x) {
        head = static_cast<std::uint8_t>((head + 1) % bucketWays);
        b.pos[head] = static_cast<std::uint32_t>(at);
        b.value[head] = x;
    }

    void addLiteralsAndMatch(std::size_t literalStart, std::size_t l, std::size_t m, std::size_t d);
    void addUnit(const std::uint8_t* literals, std::size_t l, std::size_t m, std::size_t d);
    void closeBlock();
    void encodeBlock(std::vector<std::uint8_t>& block);

    const std::uint8_t* in_;
    std::size_t n_;
    std::vector<std::uint8_t>& out_;
    int hashShift_;
    std::vector<Bucket> table_;
    std::vector<std::uint8_t> heads_;

    // The block being built.
    std::vector<std::uint8_t> literals_;
    std::vector<Triple> triples_;
    std::size_t blockStart_ = 0;  // input position of its first byte
    std::size_t blockSize_ = 0;   // bytes it decodes to
    std::vector<std::uint8_t> scratch_;
};

void LzfseEncoder::run() {
    const std::size_t searchEnd = n_ > 8 ? n_ - 8 : 0;  // the last bytes are left to literals
    std::size_t at = 0;
    std::size_t literalStart = 0;
    std::size_t inserted = 0;  // positions below this are in the hash table
    while (at < searchEnd) {
        Match match = findAndInsert(at);
        inserted = at + 1;
        if (match.length == 0) {
            // Long stretches without a match are likely incompressible: look at fewer places.
            // A match found late is extended backwards, so little is lost where one begins.
            at += std::min<std::size_t>(1 + ((at - literalStart) >> skipShift), maxSkip);
            continue;
        }
        // One byte later may start a longer match; then the byte here becomes a literal.
        while (match.length < goodMatch && at + 1 < searchEnd) {
            Match next = findAndInsert(at + 1);
            inserted = at + 2;
            if (next.length <= match.length) break;
            match = next;
            ++at;
        }
        // Literals in front of the match may belong to it.
        std::size_t start = at;
        std::size_t source = match.source;
        while (start > literalStart && source > 0 && in_[start - 1] == in_[source - 1]) {
            --start;
            --source;
        }
        std::size_t length = std::min(match.length + (at - start), maxUnitMatch);
        addLiteralsAndMatch(literalStart, start - literalStart, length, start - source);
        at = start + length;
        literalStart = at;
        const std::size_t insertEnd = std::min(at, searchEnd);
        insertRange(inserted, insertEnd);
        inserted = std::max(inserted, insertEnd);
    }
    addLiteralsAndMatch(literalStart, n_ - literalStart, 0, 0);
    closeBlock();
}

void LzfseEncoder::addLiteralsAndMatch(std::size_t literalStart, std::size_t l, std::size_t m, std::size_t d) {
    const std::uint8_t* literals = in_ + literalStart;
    while (l > literalBacklog) {
        addUnit(literals, maxL, 0, 0);
        literals += maxL;
        l -= maxL;
    }
    if (l > 0 || m > 0) addUnit(literals, l, m, d);
}

// d = 0 for a unit of literals only.
void LzfseEncoder::addUnit(const std::uint8_t* literals, std::size_t l, std::size_t m, std::size_t d) {
    std::size_t unitTriples = (l + maxL - 1) / maxL;
    if (m > 0) unitTriples = (l > 0 ? (l - 1) / maxL : 0) + (m + maxM - 1) / maxM;
    if (triples_.size() + unitTriples > blockTripleLimit || literals_.size() + l > blockLiteralLimit) closeBlock();

    literals_.insert(literals_.end(), literals, literals + l);
    blockSize_ += l + m;
    // A literal-only triple may carry any distance the output allows; repeating the last one
    // costs the fewest bits.
    const auto literalDistance = [&] { return triples_.empty() ? 1u : triples_.back().d; };
    const std::uint32_t distance = m > 0 ? static_cast<std::uint32_t>(d) : 0;
    while (l > maxL || (m == 0 && l > 0)) {
        std::uint32_t piece = static_cast<std::uint32_t>(std::min(l, std::size_t{maxL}));
        triples_.push_back({piece, 0, literalDistance()});
        l -= piece;
    }
    while (m > 0) {
        std::uint32_t piece = static_cast<std::uint32_t>(std::min(m, std::size_t{maxM}));
        triples_.push_back({static_cast<std::uint32_t>(l), piece, distance});
        l = 0;
        m -= piece;
    }
}

void LzfseEncoder::closeBlock() {
    if (triples_.empty()) return;
    scratch_.clear();
    encodeBlock(scratch_);
    if (scratch_.size() < blockSize_ + 8) {
        out_.insert(out_.end(), scratch_.begin(), scratch_.end());
    } else {
        std::size_t at = out_.size();
        out_.resize(at + 8 + blockSize_);
        store32(out_.data() + at, magicRaw);
        store32(out_.data() + at + 4, static_cast<std::uint32_t>(blockSize_));
        std::memcpy(out_.data() + at + 8, in_ + blockStart_, blockSize_);
    }
    blockStart_ += blockSize_;
    blockSize_ = 0;
    literals_.clear();
    triples_.clear();
}

void LzfseEncoder::encodeBlock(std::vector<std::uint8_t>& block) {
    // The literal coders work in groups of four; the padding is coded like any literal.
    while (literals_.size() % 4 != 0) literals_.push_back(0);
    const std::size_t nLiterals = literals_.size();
    const std::size_t nMatches = triples_.size();

    std::array<std::uint32_t, literalSymbols> literalCounts{};
    std::array<std::uint32_t, lSymbols> lCounts{};
    std::array<std::uint32_t, mSymbols> mCounts{};
    std::array<std::uint32_t, dSymbols> dCounts{};
    for (std::uint8_t c : literals_) ++literalCounts[c];
    std::vector<std::uint32_t> dValues(nMatches);
    for (std::size_t t = 0; t < nMatches; ++t) {
        const Triple& tr = triples_[t];
        dValues[t] = (t > 0 && tr.d == triples_[t - 1].d) ? 0 : tr.d;
        ++lCounts[lSymbol(tr.l)];
        ++mCounts[mSymbol(tr.m)];
        ++dCounts[dSymbol(dValues[t])];
    }

    std::array<std::uint16_t, frequencyCount> freq{};
    std::uint16_t* lFreq = freq.data();
    std::uint16_t* mFreq = lFreq + lSymbols;
    std::uint16_t* dFreq = mFreq + mSymbols;
    std::uint16_t* literalFreq = dFreq + dSymbols;
    normalizeFrequencies(lCounts.data(), lSymbols, lStateBits, lFreq);
    normalizeFrequencies(mCounts.data(), mSymbols, mStateBits, mFreq);
    normalizeFrequencies(dCounts.data(), dSymbols, dStateBits, dFreq);
    normalizeFrequencies(literalCounts.data(), literalSymbols, literalStateBits, literalFreq);

    std::array<FseSymbolCoder, lSymbols> lCoder;
    std::array<FseSymbolCoder, mSymbols> mCoder;
    std::array<FseSymbolCoder, dSymbols> dCoder;
    std::array<FseSymbolCoder, literalSymbols> literalCoder;
    buildEncoderTable(lFreq, lSymbols, lStateBits, lCoder.data());
    buildEncoderTable(mFreq, mSymbols, mStateBits, mCoder.data());
    buildEncoderTable(dFreq, dSymbols, dStateBits, dCoder.data());
    buildEncoderTable(literalFreq, literalSymbols, literalStateBits, literalCoder.data());

    // Header, then the frequency codes, then both payloads; the fixed header is filled last.
    block.resize(v2FixedHeaderSize);
    appendFrequencyCodes(freq, block);
    const std::size_t headerSize = block.size();

    // Literals, last group first, so that the decoder meets the first one first.
    block.resize(headerSize + nLiterals * literalStateBits / 8 + 16);
    BitWriter literalBits(block.data() + headerSize);
    std::array<std::uint32_t, 4> literalState{};
    for (std::size_t i = nLiterals; i > 0; i -= 4) {
        const std::uint8_t* group = literals_.data() + i - 4;
        encodeSymbol(literalBits, literalCoder[group[3]], literalState[3]);
        encodeSymbol(literalBits, literalCoder[group[2]], literalState[2]);
        encodeSymbol(literalBits, literalCoder[group[1]], literalState[1]);
        encodeSymbol(literalBits, literalCoder[group[0]], literalState[0]);
        literalBits.flush();
    }
    const int literalFinalBits = literalBits.finish();
    const std::size_t literalPayload = literalBits.size();

    // Triples, last first, after the 8 zero bytes every L/M/D payload starts with.
    const std::size_t lmdStart = headerSize + literalPayload;
    block.resize(lmdStart + 8 + nMatches * 7 + 16);
    std::memset(block.data() + lmdStart, 0, 8);
    BitWriter lmdBits(block.data() + lmdStart + 8);
    std::uint32_t lState = 0, mState = 0, dState = 0;
    for (std::size_t t = nMatches; t-- > 0;) {
        const Triple& tr = triples_[t];
        const std::uint32_t ds = dSymbol(dValues[t]);
        lmdBits.write(dValues[t] - dBase[ds], dExtraBits[ds]);
        encodeSymbol(lmdBits, dCoder[ds], dState);
        const std::uint32_t ms = mSymbol(tr.m);
        lmdBits.write(tr.m - mBase[ms], mExtraBits[ms]);
        encodeSymbol(lmdBits, mCoder[ms], mState);
        const std::uint32_t ls = lSymbol(tr.l);
        lmdBits.write(tr.l - lBase[ls], lExtraBits[ls]);
        encodeSymbol(lmdBits, lCoder[ls], lState);
        lmdBits.flush();
    }
    const int lmdFinalBits = lmdBits.finish();
    const std::size_t lmdPayload = 8 + lmdBits.size();
    block.resize(lmdStart + lmdPayload);

    std::uint64_t p0 = nLiterals | (std::uint64_t{literalPayload} << 20) | (std::uint64_t{nMatches} << 40) |
                       (std::uint64_t(literalFinalBits + 7) << 60);
    std::uint64_t p1 = literalState[0] | (std::uint64_t{literalState[1]} << 10) |
                       (std::uint64_t{literalState[2]} << 20) | (std::uint64_t{literalState[3]} << 30) |
                       (std::uint64_t{lmdPayload} << 40) | (std::uint64_t(lmdFinalBits + 7) << 60);
    std::uint64_t p2 =
        headerSize | (std::uint64_t{lState} << 32) | (std::uint64_t{mState} << 42) | (std::uint64_t{dState} << 52);
    std::uint8_t* h = block.data();
    store32(h, magicV2);
    store32(h + 4, static_cast<std::uint32_t>(blockSize_));
    store64(h + 8, p0);
    store64(h + 16, p1);
    store64(h + 24, p2);
}

}  // namespace

void appendLzfseBlocks(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    auto encoder = std::make_unique<LzfseEncoder>(data, out);
    encoder->run();
}

}  // namespace kestrel::lzfse::detail
