/*
 * Walks an encoded stream from its first block to the bvx$ marker and collects a message for each
 * broken encoder rule, without decoding the payloads. A block's header gives its length, which
 * moves the offset to the next block, and its announced content size, which joins a running total.
 * Where the next block cannot be located, the walk ends at once with the messages so far; other
 * broken rules are noted and the walk goes on. The total and the list of block magics are judged
 * only after the marker, against the raw size from the caller.
 */
#include "stream_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "savestate/lzfse/format.h"
#include "savestate/lzfse/frequency_codes.h"

namespace kestrel::lzfse::test {

using namespace detail;

namespace {

// Bits that the variable-length code for one frequency takes, used to work out how short the
// header could be. The frequencies 0, 5 and 30 take 2 + 5 + 14 = 21 bits, for example.
int codeLength(std::uint32_t v) {
    if (v < 2) return 2;
    if (v < 4) return 3;
    if (v < 8) return 5;
    if (v < 24) return 8;
    return 14;
}

}  // namespace

std::vector<std::string> encoderRuleViolations(std::span<const std::uint8_t> stream, std::size_t rawSize,
                                               RuleOptions options) {
    std::vector<std::string> problems;
    // The offset in a message is where the block starts, not where the offending field lies.
    auto fail = [&](std::size_t at, const std::string& what) {
        problems.push_back("block at " + std::to_string(at) + ": " + what);
    };
    std::size_t at = 0;
    std::size_t blocks = 0;
    std::size_t produced = 0;
    std::vector<std::uint32_t> magics;
    for (;;) {
        if (stream.size() - at < 4) {
            fail(at, "stream ends without bvx$");
            return problems;
        }
        const std::uint8_t* b = stream.data() + at;
        const std::uint32_t magic = load32(b);
        if (magic == magicEndOfStream) {
            if (at + 4 != stream.size()) fail(at, "bytes after bvx$");
            break;
        }
        magics.push_back(magic);
        ++blocks;
        if (magic == magicRaw) {
            std::uint32_t n = load32(b + 4);
            // A stored block of 0 bytes is accepted only for an empty input, which has to be
            // written as exactly one stored block.
            if (n == 0 && rawSize != 0) fail(at, "empty stored block");
            produced += n;
            // Magic and size take 8 bytes, then the content follows as it is. With a 7-byte input
            // the marker is expected at offset 15 and the stream is 19 bytes long.
            at += 8 + std::size_t{n};
        } else if (magic == magicLzvn) {
            std::uint32_t nRaw = load32(b + 4);
            std::uint32_t nPayload = load32(b + 8);
            if (nRaw == 0) fail(at, "LZVN block of 0 bytes");
            // The lower bound also keeps the comparison of the last 8 payload bytes inside the
            // payload.
            if (nPayload < 8 || at + 12 + nPayload > stream.size()) {
                fail(at, "LZVN payload size");
                return problems;
            }
            static const std::uint8_t endOfBlock[8] = {0x06, 0, 0, 0, 0, 0, 0, 0};
            if (std::memcmp(b + 12 + nPayload - 8, endOfBlock, 8) != 0)
                fail(at, "LZVN payload does not end in 06 00*7");
            if (nPayload >= nRaw) fail(at, "LZVN payload not smaller than its content");
            produced += nRaw;
            at += 12 + std::size_t{nPayload};
        } else if (magic == magicV2) {
            if (stream.size() - at < v2FixedHeaderSize) {
                fail(at, "truncated header");
                return problems;
            }
            const std::uint32_t nRaw = load32(b + 4);
            const std::uint64_t p0 = load64(b + 8), p1 = load64(b + 16), p2 = load64(b + 24);
            // The first packed word holds, from the lowest bit up, three 20-bit fields, then 3
            // bits for literal_bits and one unused bit. literal_bits is stored with 7 added, so a
            // stored 7 means 0 and a stored 0 means -7.
            const std::uint32_t nLiterals = p0 & 0xFFFFF;
            const std::uint32_t nLiteralPayload = (p0 >> 20) & 0xFFFFF;
            const std::uint32_t nMatches = (p0 >> 40) & 0xFFFFF;
            const int literalBits = static_cast<int>((p0 >> 60) & 7) - 7;
            const std::uint32_t nLmdPayload = (p1 >> 40) & 0xFFFFF;
            const std::uint32_t headerSize = p2 & 0xFFFFFFFF;
            if ((p0 >> 63) != 0 || (p1 >> 63) != 0 || (p2 >> 62) != 0) fail(at, "unused header bits set");
            if (nLiterals % 4 != 0) fail(at, "literal count not a multiple of 4");
            if (nLiterals > maxLiteralsPerBlock) fail(at, "too many literals");
            if (nMatches == 0 || nMatches > maxMatchesPerBlock) fail(at, "triple count out of range");
            if (nLiteralPayload == 0 && literalBits != 0) fail(at, "empty literal payload with literal_bits != 0");
            // Must come before the reads below: it keeps the frequency codes and both payloads
            // inside the stream, and the subtraction of the fixed header size from wrapping
            // around.
            if (headerSize < v2FixedHeaderSize || at + headerSize + nLiteralPayload + nLmdPayload > stream.size()) {
                fail(at, "block sizes run past the stream");
                return problems;
            }
            std::array<std::uint16_t, frequencyCount> freq{};
            // Unreadable codes skip the checks on sums and header length, but the block sizes are
            // already known to fit, so the walk can still go on to the next block.
            if (!readFrequencyCodes(std::span(b + v2FixedHeaderSize, headerSize - v2FixedHeaderSize), freq)) {
                fail(at, "frequency codes do not fill the header");
            } else {
                int bits = 0;
                for (auto f : freq) bits += codeLength(f);
                // The bit count is rounded up to whole bytes: 721 bits need (721 + 7) / 8 = 91
                // bytes after the fixed header. A longer header decodes to the same frequencies
                // but breaks the rule.
                if (headerSize != v2FixedHeaderSize + static_cast<std::uint32_t>((bits + 7) / 8))
                    fail(at, "header_size is not the minimal one");
                // The four tables lie back to back in freq, in this order. The three arrays must
                // keep the same order, because first advances by each table's size.
                const int sizes[] = {lSymbols, mSymbols, dSymbols, literalSymbols};
                const int states[] = {lStates, mStates, dStates, literalStates};
                const char* names[] = {"L", "M", "D", "literal"};
                int first = 0;
                for (int t = 0; t < 4; ++t) {
                    int sum = 0;
                    for (int s = 0; s < sizes[t]; ++s) sum += freq[first + s];
                    if (sum != states[t])
                        fail(at, std::string(names[t]) + " frequencies sum to " + std::to_string(sum));
                    first += sizes[t];
                }
                // Bits past the last frequency code are zero.
                if (bits % 8 != 0 && (b[headerSize - 1] >> (bits % 8)) != 0) fail(at, "non-zero header padding");
            }
            const std::uint8_t* lmd = b + headerSize + nLiteralPayload;
            // The size is tested first, so a payload shorter than 8 bytes is never scanned past
            // its end.
            if (nLmdPayload < 8 || std::any_of(lmd, lmd + 8, [](std::uint8_t x) { return x != 0; }))
                fail(at, "L/M/D payload does not start with 8 zero bytes");
            // A stored block costs its content plus 8 bytes, and a tie counts as broken too. For
            // 4096 bytes of content the compressed block may take at most 4103 bytes.
            if (options.compressedBlocksShrink && headerSize + nLiteralPayload + nLmdPayload >= nRaw + 8)
                fail(at, "compressed block not smaller than a stored one");
            produced += nRaw;
            at += headerSize + std::size_t{nLiteralPayload} + nLmdPayload;
        } else {
            fail(at, "block type our encoder never writes");
            return problems;
        }
    }
    if (produced != rawSize) problems.push_back("blocks announce " + std::to_string(produced) + " bytes");
    // Block types by input size, as the platform chooses them.
    if (rawSize < 8) {
        // Testing the count first matters: a stream with nothing but the marker has no magics[0]
        // to look at.
        if (blocks != 1 || magics[0] != magicRaw) problems.push_back("input below 8 bytes not one stored block");
    } else if (rawSize < 4096) {
        if (blocks != 1 || (magics[0] != magicRaw && magics[0] != magicLzvn))
            problems.push_back("input below 4096 bytes not one LZVN or stored block");
    } else {
        // Larger inputs may mix bvx2 and stored blocks in any number; a stream without blocks is
        // caught by the total above.
        for (auto m : magics)
            if (m != magicV2 && m != magicRaw) problems.push_back("input of 4096 bytes or more has a non-bvx2 block");
    }
    return problems;
}

}  // namespace kestrel::lzfse::test
