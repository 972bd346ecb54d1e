// Decoder behaviour on damaged and hostile streams beyond the shared invalid vectors.

#include <gtest/gtest.h>

#include "savestate/lzfse/lzfse.h"
#include "test_files.h"

namespace kestrel::lzfse::test {
namespace {

Bytes vector(const std::string& name) { return readFile(vectorDir() + "/" + name + ".lzfse"); }

// A stream cut anywhere before its end-of-stream marker is complete is never a success.
TEST(Decoder, RejectsEveryTruncation) {
    for (const char* name : {"text_100", "hello_4200", "hand_mixed_blocks", "hand_lzvn_then_bvx1", "one_byte"}) {
        Bytes stream = vector(name);
        ASSERT_FALSE(stream.empty());
        std::size_t end = stream.size();
        for (std::size_t n = 0; n < end; ++n) {
            auto decoded = decode(std::span(stream.data(), n), 1 << 20);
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
    Bytes lzvn = {'b', 'v', 'x', 'n', 0x00, 0x00, 0x00, 0xC0, 0x08, 0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0,
                  'b', 'v', 'x', '$'};
    auto capped = decode(lzvn, 1 << 20);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error(), Error::outputTooLarge);
}

TEST(Decoder, EmptyInputIsTruncated) {
    auto decoded = decode({}, 1 << 20);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), Error::truncated);
}

}  // namespace
}  // namespace kestrel::lzfse::test
