/*
 * Compresses a short buffer into one LZVN block and keeps the result only if it is smaller than
 * the input. The encoder walks forward, looks up earlier copies of the current bytes in a hash
 * table of positions, and writes each find as pending literals plus a length and distance. Search
 * and output share the last distance written, because repeating it is cheaper. That memory and the
 * table carry over between calls, so an encoder serves a single run.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "savestate/lzfse/block_encoders.h"
#include "savestate/lzfse/format.h"

namespace kestrel::lzfse::detail {

namespace {

// LZVN is only used below 4096 bytes.
constexpr int hashBits = 12;
constexpr int bucketWays = 4;
constexpr std::size_t minMatch = 3;
constexpr std::size_t goodMatch = 40;

// The table takes 4096 buckets of 4 slots of 4 bytes, 64 KiB, so the object belongs on the heap.
// Input and payload are only referred to and must outlive it.
class LzvnEncoder {
public:
    LzvnEncoder(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& payload)
        : in_(data.data()), n_(data.size()), out_(payload) {
        // An empty slot reads as position 0 and needs no marker: at position 0 the distance check
        // rejects it, and later it is a candidate whose bytes get compared.
        for (auto& b : table_) b.fill(0);
    }

    void run();

private:
    struct Match {
        std::size_t length = 0;
        std::size_t distance = 0;
    };

    // Hashes three bytes, not four, so that matches of the minimum length 3 share a bucket
    // whatever byte follows.
    static std::uint32_t hash(std::uint32_t x) { return ((x & 0xFFFFFF) * 2654435761u) >> (32 - hashBits); }

    std::size_t matchLength(std::size_t source, std::size_t at) const {
        std::size_t length = 0;
        const std::size_t limit = n_ - at;
        while (length + 8 <= limit) {
            std::uint64_t diff = load64(in_ + source + length) ^ load64(in_ + at + length);
            // Equal bytes XOR to zero, so the trailing zero bits divided by 8 count them: 19 zero
            // bits mean 2 equal bytes.
            if (diff != 0) return length + (std::countr_zero(diff) >> 3);
            length += 8;
        }
        while (length < limit && in_[source + length] == in_[at + length]) ++length;
        return length;
    }

    Match findAndInsert(std::size_t at, std::size_t previousDistance) {
        auto& bucket = table_[hash(load32(in_ + at))];
        Match best;
        for (std::uint32_t p : bucket) {
            // Unsigned wraparound turns distance 0 into a huge value, so one comparison rejects
            // both zero and too distant positions.
            if (at - p - 1 >= maxLzvnDistance) continue;
            std::size_t length = matchLength(p, at);
            if (length > best.length) best = {length, at - p};
        }
        for (int c = bucketWays - 1; c > 0; --c) bucket[c] = bucket[c - 1];
        bucket[0] = static_cast<std::uint32_t>(at);
        // The previous distance needs no operand, so it wins unless clearly shorter.
        if (previousDistance != 0 && previousDistance <= at) {
            std::size_t length = matchLength(at - previousDistance, at);
            // A repeat one byte shorter still wins: against a best of 6, a repeat of 5 is taken
            // and one of 4 is not.
            if (length >= minMatch && length + 1 >= best.length) best = {length, previousDistance};
        }
        return best.length >= minMatch ? best : Match{};
    }

    void insert(std::size_t at) {
        auto& bucket = table_[hash(load32(in_ + at))];
        for (int c = bucketWays - 1; c > 0; --c) bucket[c] = bucket[c - 1];
        bucket[0] = static_cast<std::uint32_t>(at);
    }

    void put(std::uint8_t b) { out_.push_back(b); }

    void emitLiterals(const std::uint8_t* p, std::size_t l) {
        while (l > 0) {
            // One instruction covers at most 16 + 255 = 271 literals. A run of 300 goes out as 271
            // and 29, with length bytes 255 and 13.
            std::size_t piece = std::min<std::size_t>(l, 271);
            if (piece >= 16) {
                put(0xE0);
                put(static_cast<std::uint8_t>(piece - 16));
            } else {
                put(static_cast<std::uint8_t>(0xE0 | piece));
            }
            out_.insert(out_.end(), p, p + piece);
            p += piece;
            l -= piece;
        }
    }

    void emitMatchOnly(std::size_t m) {
        while (m > 15) {
            std::size_t piece = std::min<std::size_t>(m, 271);
            put(0xF0);
            put(static_cast<std::uint8_t>(piece - 16));
            m -= piece;
        }
        if (m > 0) put(static_cast<std::uint8_t>(0xF0 | m));
    }

    // l literals at p, then m >= 3 bytes from d back.
    void emit(const std::uint8_t* p, std::size_t l, std::size_t m, std::size_t d) {
        if (l > 3) {
            // Leave at most 3 literals for the match instruction to carry.
            while (l > 15) {
                std::size_t piece = std::min<std::size_t>(l, 271);
                put(0xE0);
                put(static_cast<std::uint8_t>(piece - 16));
                out_.insert(out_.end(), p, p + piece);
                p += piece;
                l -= piece;
            }
            if (l >= 4) {
                put(static_cast<std::uint8_t>(0xE0 | l));
                out_.insert(out_.end(), p, p + l);
                p += l;
                l = 0;
            }
        }
        // Here l is 0 to 3, which leaves room for 10, 8, 6 or 4 match bytes. This keeps x - 3
        // within three bits and, for l = 2, the opcode below 0xA0, where another form starts.
        std::size_t x = std::min(m, 10 - 2 * l);
        m -= x;
        const auto ll = static_cast<std::uint8_t>(l << 6);
        const auto mmm = static_cast<std::uint8_t>((x - 3) << 3);
        if (d == previousDistance_) {
            if (l == 0) {
                // With l = 0 and x = 3 the form below would give 0x06, the byte that ends the
                // block.
                put(static_cast<std::uint8_t>(0xF0 | x));
            } else {
                put(static_cast<std::uint8_t>(ll | mmm | 6));
            }
        } else if (d < 1536) {
            // The high part of such a distance is 0 to 5, which leaves 6 and 7 to mark the other
            // forms.
            put(static_cast<std::uint8_t>(ll | mmm | (d >> 8)));
            put(static_cast<std::uint8_t>(d));
        } else if (d >= 16384 || m == 0 || x + m > 34) {
            put(static_cast<std::uint8_t>(ll | mmm | 7));
            put(static_cast<std::uint8_t>(d));
            put(static_cast<std::uint8_t>(d >> 8));
        } else {
            // For l = 1 and 20 bytes from 2000 back, total is 17, the opcode 0xAC and w 8001. The
            // distance has 14 bits, hence the 16384 bound.
            std::size_t total = x + m - 3;  // 0..31
            m = 0;
            put(static_cast<std::uint8_t>(0xA0 | (l << 3) | (total >> 2)));
            std::uint16_t w = static_cast<std::uint16_t>((d << 2) | (total & 3));
            put(static_cast<std::uint8_t>(w));
            put(static_cast<std::uint8_t>(w >> 8));
        }
        out_.insert(out_.end(), p, p + l);
        // Must be set before the rest of the match is written, as those instructions carry no
        // distance of their own.
        previousDistance_ = d;
        emitMatchOnly(m);
    }

    const std::uint8_t* in_;
    std::size_t n_;
    std::vector<std::uint8_t>& out_;
    std::array<std::array<std::uint32_t, bucketWays>, std::size_t{1} << hashBits> table_;
    std::size_t previousDistance_ = 0;
};

void LzvnEncoder::run() {
    // No match starts in the last 8 bytes, which keeps the four-byte loads inside the input. A
    // match may still run into them.
    const std::size_t searchEnd = n_ > 8 ? n_ - 8 : 0;
    std::size_t at = 0;
    std::size_t literalStart = 0;
    std::size_t inserted = 0;
    while (at < searchEnd) {
        Match match = findAndInsert(at, previousDistance_);
        inserted = at + 1;
        if (match.length == 0) {
            ++at;
            continue;
        }
        while (match.length < goodMatch && at + 1 < searchEnd) {
            // A strictly longer match one byte later replaces this one. The byte skipped becomes a
            // literal unless the backward step below takes it in.
            Match next = findAndInsert(at + 1, previousDistance_);
            inserted = at + 2;
            if (next.length <= match.length) break;
            match = next;
            ++at;
        }
        std::size_t start = at;
        // The distance test keeps the earlier index from dropping below 0, and literalStart
        // protects bytes already written.
        while (start > literalStart && start > match.distance && in_[start - 1] == in_[start - 1 - match.distance])
            --start;
        std::size_t length = match.length + (at - start);
        emit(in_ + literalStart, start - literalStart, length, match.distance);
        at = start + length;
        literalStart = at;
        const std::size_t insertEnd = std::min(at, searchEnd);
        // Covered positions are entered too, so later data can match into the middle of this
        // stretch.
        for (std::size_t p = inserted; p < insertEnd; ++p) insert(p);
        inserted = std::max(inserted, insertEnd);
    }
    emitLiterals(in_ + literalStart, n_ - literalStart);
    static constexpr std::uint8_t endOfBlock[8] = {0x06, 0, 0, 0, 0, 0, 0, 0};
    out_.insert(out_.end(), std::begin(endOfBlock), std::end(endOfBlock));
}

}  // namespace

bool appendLzvnBlock(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> payload;
    payload.reserve(data.size() + data.size() / 8 + 16);
    auto encoder = std::make_unique<LzvnEncoder>(data, payload);
    encoder->run();
    // The payload includes the 8-byte end marker but not the header. Empty input therefore gives 8
    // >= 0 and false, and out stays untouched.
    if (payload.size() >= data.size()) return false;
    std::size_t at = out.size();
    out.resize(at + 12);
    store32(out.data() + at, magicLzvn);
    store32(out.data() + at + 4, static_cast<std::uint32_t>(data.size()));
    store32(out.data() + at + 8, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

}  // namespace kestrel::lzfse::detail
