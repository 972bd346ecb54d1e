// Every vector of the shared set, as listed by its manifest.

#include <gtest/gtest.h>

#include <map>

#include "savestate/lzfse/lzfse.h"
#include "test_files.h"

namespace kestrel::lzfse::test {
namespace {

// Why each invalid vector is invalid, as this decoder reports it.
const std::map<std::string, Error> invalidReasons = {
    {"invalid_bad_magic", Error::badMagic},
    {"invalid_freq_sum_too_large", Error::badHeader},
    {"invalid_header_size", Error::badHeader},
    {"invalid_lmd_payload_6_bytes", Error::badHeader},
    {"invalid_lzfse_distance", Error::badDistance},
    {"invalid_lzvn_distance", Error::badDistance},
    {"invalid_lzvn_empty_block", Error::badHeader},
    {"invalid_lzvn_raw_size", Error::badPayload},
    {"invalid_lzvn_undefined_opcode", Error::badPayload},
    {"invalid_missing_eos", Error::truncated},
    {"invalid_nonzero_padding", Error::badPayload},
    {"invalid_orphan_bvx2", Error::badDistance},
    {"invalid_repeat_distance_first", Error::badDistance},
    {"invalid_state_out_of_range", Error::badHeader},
    {"invalid_truncated_bvx2", Error::truncated},
    {"invalid_truncated_header", Error::truncated},
    {"invalid_truncated_lzvn", Error::truncated},
};

// The parameter is one manifest row; its name plus an extension, dot included, gives the file to
// read.
class VectorTest : public ::testing::TestWithParam<VectorInfo> {
protected:
    std::string path(const char* extension) const { return vectorDir() + "/" + GetParam().name + extension; }
};

// The parameterized tests are made from the same rows, so a lost row would just mean one test
// fewer. These lower bounds make such a loss visible while letting the set grow.
TEST(VectorManifest, ListsTheWholeSet) {
    auto rows = loadManifest();
    int valid = 0, invalid = 0;
    for (const auto& row : rows) (row.valid ? valid : invalid)++;
    EXPECT_GE(valid, 25);
    EXPECT_GE(invalid, 17);
}

TEST_P(VectorTest, DecodesAsTheManifestSays) {
    const VectorInfo& info = GetParam();
    Bytes stream = readFile(path(".lzfse"));
    // Comes before decoding, so that a file that differs in size from its manifest row is reported
    // as that and not as a decoder error.
    ASSERT_EQ(stream.size(), info.compressedSize);
    if (info.valid) {
        Bytes raw = readFile(path(".raw"));
        ASSERT_EQ(raw.size(), info.rawSize);
        auto decoded = decode(stream, raw.size());
        ASSERT_TRUE(decoded.ok()) << describe(decoded.error());
        EXPECT_TRUE(decoded.value() == raw);
        // A limit one byte too small must be reported as such. Empty vectors are left out because
        // 0 - 1 would wrap to a huge limit.
        if (!raw.empty()) {
            auto capped = decode(stream, raw.size() - 1);
            ASSERT_FALSE(capped.ok());
            EXPECT_EQ(capped.error(), Error::outputTooLarge);
        }
    } else {
        // The limit of 64 MiB is generous so that the error reported comes from the stream's own
        // defect.
        auto decoded = decode(stream, 64 << 20);
        ASSERT_FALSE(decoded.ok());
        auto reason = invalidReasons.find(info.name);
        // Must stay fatal, as the next line dereferences the iterator. A new invalid vector
        // therefore needs an entry in the table above.
        ASSERT_NE(reason, invalidReasons.end()) << "no expected reason for " << info.name;
        EXPECT_EQ(decoded.error(), reason->second) << describe(decoded.error());
    }
}

// The manifest is read while tests are being registered, before their bodies run. Names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shared, VectorTest, ::testing::ValuesIn(loadManifest()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kestrel::lzfse::test
