// encode followed by decode gives the input back, over inputs chosen for the block-type
// thresholds and the LZFSE block limits.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "savestate/lzfse/lzfse.h"
#include "stream_rules.h"
#include "test_files.h"

namespace kestrel::lzfse::test {
namespace {

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Bytes randomBytes(std::size_t n, std::uint64_t seed) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(splitmix(seed));
    return b;
}

// Words from a small vocabulary: many short matches at many distances.
Bytes text(std::size_t n, std::uint64_t seed) {
    static const char* const words[] = {"the ",   "emulator ", "saves ",   "a ",     "state ", "of ", "console ",
                                        "watch ", "frame ",    "picture ", "sound ", "and ",   "to ", "phone "};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[splitmix(seed) % std::size(words)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// A short line repeated with a rare changed byte: long matches that must be split.
Bytes repetitive(std::size_t n) {
    const char line[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(line[i % 36]);
    for (std::size_t i = 5000; i < n; i += 10007) b[i] ^= 0x20;
    return b;
}

// Alternating short literal runs and short matches, so that a block fills its triple
// limit long before its literal limit.
Bytes manyTriples(std::size_t n, std::uint64_t seed) {
    Bytes b;
    Bytes base = randomBytes(64, seed);
    while (b.size() < n) {
        b.push_back(static_cast<std::uint8_t>(splitmix(seed)));
        std::size_t from = splitmix(seed) % 56;
        b.insert(b.end(), base.begin() + from, base.begin() + from + 5);
    }
    b.resize(n);
    return b;
}

struct Case {
    const char* name;
    std::function<Bytes()> make;
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, GivesTheInputBack) {
    Bytes input = GetParam().make();
    auto encoded = encode(input);
    ASSERT_TRUE(encoded.ok());
    for (const auto& problem : encoderRuleViolations(encoded.value(), input.size())) ADD_FAILURE() << problem;
    auto decoded = decode(encoded.value(), input.size());
    ASSERT_TRUE(decoded.ok()) << describe(decoded.error());
    EXPECT_TRUE(decoded.value() == input);
}

const Case cases[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x42}; }},
    {"seven_bytes", [] { return text(7, 1); }},
    {"eight_bytes", [] { return text(8, 1); }},
    {"eight_zeros", [] { return Bytes(8, 0); }},
    {"text_4095", [] { return text(4095, 2); }},
    {"text_4096", [] { return text(4096, 2); }},
    {"text_4097", [] { return text(4097, 2); }},
    {"random_4095", [] { return randomBytes(4095, 3); }},
    {"random_4096", [] { return randomBytes(4096, 3); }},
    {"zeros_4096", [] { return Bytes(4096, 0); }},
    {"random_39984", [] { return randomBytes(39984, 4); }},
    {"random_39985", [] { return randomBytes(39985, 4); }},
    {"random_40000", [] { return randomBytes(40000, 4); }},
    {"random_120001", [] { return randomBytes(120001, 5); }},
    {"text_1m", [] { return text(1 << 20, 6); }},
    {"many_triples_300k", [] { return manyTriples(300000, 7); }},
    {"repetitive_500k", [] { return repetitive(512000); }},
    {"zeros_3m", [] { return Bytes(3 << 20, 0); }},
    {"mixed_6m",
     [] {
         Bytes b = text(2 << 20, 8);
         Bytes r = randomBytes(1 << 20, 9);
         b.insert(b.end(), r.begin(), r.end());
         Bytes z(300000, 0);
         b.insert(b.end(), z.begin(), z.end());
         b.insert(b.end(), r.begin(), r.end());  // a repeat 1.3 MiB back, beyond every match distance
         Bytes t = repetitive(1 << 20);
         b.insert(b.end(), t.begin(), t.end());
         return b;
     }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The encoder's output for the shared raw inputs decodes back to them.
TEST(RoundTripVectors, EveryRawVector) {
    int checked = 0;
    for (const auto& info : loadManifest()) {
        if (!info.valid) continue;
        Bytes raw = readFile(vectorDir() + "/" + info.name + ".raw");
        auto encoded = encode(raw);
        ASSERT_TRUE(encoded.ok()) << info.name;
        for (const auto& problem : encoderRuleViolations(encoded.value(), raw.size()))
            ADD_FAILURE() << info.name << ": " << problem;
        auto decoded = decode(encoded.value(), raw.size());
        ASSERT_TRUE(decoded.ok()) << info.name << ": " << describe(decoded.error());
        EXPECT_TRUE(decoded.value() == raw) << info.name;
        ++checked;
    }
    EXPECT_GE(checked, 25);
}

// Size goals against the platform's encoder: within 5 % from 4 KiB up, and no larger on the
// property-list vector and on the phone's own save states (property lists too).
TEST(CompressionRatio, MatchesThePlatformsEncoder) {
    int compared = 0;
    for (const auto& info : loadManifest()) {
        if (!info.valid || info.name.rfind("hand_", 0) == 0 || info.rawSize < 4096) continue;
        auto encoded = encode(readFile(vectorDir() + "/" + info.name + ".raw"));
        ASSERT_TRUE(encoded.ok());
        const double limit = info.name.rfind("bplist", 0) == 0 ? 1.0 : 1.05;
        EXPECT_LE(encoded.value().size(), info.compressedSize * limit) << info.name;
        ++compared;
    }
    EXPECT_GE(compared, 8);
    for (const char* name : {"nrom-basic", "mmc1-optional", "nrom-xml", "missing-frontBuffer"}) {
        Bytes theirs = readFile(std::string(KESTREL_SHARED_DIR) + "/savestates/" + name + ".watchstate");
        auto list = decode(theirs, 16 << 20);
        ASSERT_TRUE(list.ok()) << name;
        auto ours = encode(list.value());
        ASSERT_TRUE(ours.ok());
        EXPECT_LE(ours.value().size(), theirs.size()) << name;
    }
}

// The rule check itself: the platform encoder's streams pass it (except that it keeps bvx2
// blocks larger than their content), and hand-made streams that break a rule are caught.
TEST(EncoderRules, HoldForThePlatformEncoderAndCatchBrokenStreams) {
    int reference = 0;
    for (const auto& info : loadManifest()) {
        if (!info.valid || info.name.rfind("hand_", 0) == 0) continue;
        Bytes stream = readFile(vectorDir() + "/" + info.name + ".lzfse");
        auto problems = encoderRuleViolations(stream, info.rawSize, {.compressedBlocksShrink = false});
        EXPECT_TRUE(problems.empty()) << info.name << ": " << (problems.empty() ? "" : problems.front());
        ++reference;
    }
    EXPECT_GE(reference, 15);
    for (const char* name : {"hand_v1_block", "hand_bvx2_no_lmd_prefix", "hand_mixed_blocks", "hand_trailing_bytes",
                             "hand_small_bvx2", "hand_lmd_payload_7_bytes"}) {
        Bytes stream = readFile(vectorDir() + "/" + name + ".lzfse");
        Bytes raw = readFile(vectorDir() + "/" + name + ".raw");
        EXPECT_FALSE(encoderRuleViolations(stream, raw.size()).empty()) << name;
    }
    Bytes reference10k = readFile(vectorDir() + "/random_10k.lzfse");
    EXPECT_FALSE(encoderRuleViolations(reference10k, 10240).empty()) << "bvx2 larger than its content";
}

}  // namespace
}  // namespace kestrel::lzfse::test
