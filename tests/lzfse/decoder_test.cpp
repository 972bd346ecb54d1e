// Decoder behaviour on damaged and hostile streams beyond the shared invalid vectors.

#include <gtest/gtest.h>

#include <cstdint>

#include "savestate/lzfse/lzfse.h"
#include "test_files.h"

namespace kestrel::lzfse::test {
namespace {

Bytes vector(const std::string& name) {
    return readFile(vectorDir() + "/" + name + ".lzfse");
}

// A stream cut anywhere before its end-of-stream marker is complete is never a success.
// Each cut is copied into a buffer of its own size, so that the sanitizer build catches any
// read past it.
TEST(Decoder, RejectsEveryTruncation) {
    for (const char* name : {"text_100", "hello_4200", "hand_mixed_blocks", "hand_lzvn_then_bvx1", "one_byte"}) {
        Bytes stream = vector(name);
        ASSERT_FALSE(stream.empty());
        for (std::size_t n = 0; n < stream.size(); ++n) {
            Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            auto decoded = decode(cut, 1 << 20);
            EXPECT_FALSE(decoded.ok()) << name << " cut to " << n << " bytes";
        }
    }
}

TEST(Decoder, IgnoresBytesAfterTheEndMarker) {
    Bytes stream = vector("text_100");
    Bytes raw = readFile(vectorDir() + "/text_100.raw");
    stream.insert(stream.end(), {0xFF, 0x00, 'b', 'v', 'x', '2'});
    auto decoded = decode(stream, 1 << 20);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), raw);
}

// Flipping any single bit of a valid stream either still decodes (the flipped bit was
// unused) or fails; it must never make the decoder touch memory outside its buffers, which
// the sanitizer build checks.
TEST(Decoder, SurvivesEverySingleBitFlip) {
    for (const char* name : {"text_100", "hello_4200", "hand_lzvn_all_opcodes"}) {
        Bytes stream = vector(name);
        std::size_t step = stream.size() > 4096 ? 7 : 1;
        int rejected = 0;
        for (std::size_t bit = 0; bit < stream.size() * 8; bit += step) {
            Bytes damaged = stream;
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            if (!decode(damaged, 1 << 20).ok()) ++rejected;
        }
        EXPECT_GT(rejected, 0) << name;
    }
}

TEST(Decoder, CapAppliesBeforeAllocation) {
    // An uncompressed block header announcing 3 GiB with no data behind it.
    Bytes stream = {'b', 'v', 'x', '-', 0x00, 0x00, 0x00, 0xC0};
    auto decoded = decode(stream, 1 << 20);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), Error::truncated);
    // An LZVN block announcing 3 GiB: refused by the cap, whatever its payload.
    Bytes lzvn = {'b',  'v', 'x', 'n', 0x00, 0x00, 0x00, 0xC0, 0x08, 0x00, 0x00, 0x00,
                  0x06, 0,   0,   0,   0,    0,    0,    0,    'b',  'v',  'x',  '$'};
    auto capped = decode(lzvn, 1 << 20);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error(), Error::outputTooLarge);
}

Bytes lzvnStream(std::uint32_t nRaw, std::initializer_list<std::uint8_t> instructions) {
    Bytes payload(instructions);
    payload.insert(payload.end(), {0x06, 0, 0, 0, 0, 0, 0, 0});
    Bytes s = {'b', 'v', 'x', 'n'};
    for (std::uint32_t v : {nRaw, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    s.insert(s.end(), payload.begin(), payload.end());
    s.insert(s.end(), {'b', 'v', 'x', '$'});
    return s;
}

Bytes withByte(Bytes stream, std::size_t at, std::uint8_t value) {
    stream[at] = value;
    return stream;
}

TEST(Decoder, BuildsLzvnStreamsByHand) {
    // 'a', then 3 bytes from 1 back, then 2 more at the same distance.
    auto decoded = decode(lzvnStream(6, {0xE1, 'a', 0x00, 0x01, 0xF2}), 1 << 20);
    ASSERT_TRUE(decoded.ok()) << describe(decoded.error());
    EXPECT_EQ(decoded.value(), Bytes(6, 'a'));
}

// Streams the platform's decoder would accept or misreport but that no correct encoder
// writes; each is a single change to a valid stream.
struct Damage {
    const char* name;
    Bytes stream;
    Error error;
    std::size_t cap = 1 << 20;
};

class DamagedStream : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStream, IsRejected) {
    auto decoded = decode(GetParam().stream, GetParam().cap);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), GetParam().error) << describe(decoded.error());
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DamagedStream,
    ::testing::Values(
        Damage{"lzvn_match_before_any_distance", lzvnStream(2, {0xE1, 'a', 0xF1}), Error::badDistance},
        Damage{"lzvn_previous_distance_first", lzvnStream(4, {0x46, 'a'}), Error::badDistance},
        Damage{"lzvn_distance_zero", lzvnStream(4, {0xE1, 'a', 0x00, 0x00}), Error::badDistance},
        Damage{"lzvn_output_short", lzvnStream(7, {0xE1, 'a', 0x00, 0x01, 0xF2}), Error::badPayload},
        Damage{"lzvn_output_long", lzvnStream(5, {0xE1, 'a', 0x00, 0x01, 0xF2}), Error::badPayload},
        Damage{"lzvn_end_of_block_not_zero", withByte(vector("text_100"), 91, 0x01), Error::badPayload},
        Damage{"lzvn_payload_after_end_of_block", withByte(vector("text_100"), 8, 0x51), Error::badPayload},
        Damage{"lzfse_raw_size_short", withByte(vector("hello_4200"), 4, 0x67), Error::badPayload},
        Damage{"lzfse_raw_size_long", withByte(vector("hello_4200"), 4, 0x69), Error::badPayload},
        Damage{"lzfse_raw_size_over_cap", withByte(vector("hello_4200"), 7, 0xFF), Error::outputTooLarge},
        Damage{"lzfse_raw_size_impossible", withByte(vector("hello_4200"), 7, 0xFF), Error::badHeader, SIZE_MAX},
        Damage{"literal_state_unfinished", withByte(vector("hello_4200"), 16, 0x0C), Error::badPayload}),
    [](const auto& row) { return std::string(row.param.name); });

// A bvx2 header whose fields are all zero announces a block of no bytes at all; found by fuzzing,
// it once kept the decoder's size planning from ever moving on.
TEST(Decoder, RejectsAZeroSizedLzfseHeaderPromptly) {
    Bytes stream = {'b', 'v', 'x', '2'};
    stream.resize(64, 0);
    const char tail[] = "bvx$";
    stream.insert(stream.end(), tail, tail + 4);
    auto decoded = decode(stream, 1 << 20);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), Error::badHeader);
}

TEST(Decoder, EmptyInputIsTruncated) {
    auto decoded = decode({}, 1 << 20);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), Error::truncated);
}

}  // namespace
}  // namespace kestrel::lzfse::test
