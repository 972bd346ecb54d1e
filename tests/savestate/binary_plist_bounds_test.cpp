/*
 * Builds small binary property lists and asks binaryPlistExpandsWithin whether they unfold into no
 * more than a given number of nodes. The writer can share an object by reusing its Ref, so a short
 * file may describe a huge tree, and that is what the limit is about.
 */
#include "savestate/binary_plist_bounds.h"

#include <gtest/gtest.h>

#include <vector>

#include "savestate/binary_plist_writer.h"
#include "savestate/state_codec.h"

namespace kestrel {
namespace {

using Ref = BinaryPlistWriter::Ref;

TEST(BinaryPlistBounds, CountsEveryKeyAndValue) {
    BinaryPlistWriter writer;
    const Ref one = writer.integer(1);
    // One stored integer is used three times and counts three times: 1 + 1 + 1 + 3 = 6 nodes. The
    // limit is inclusive, so 6 passes and 5 fails.
    const std::vector<Ref> items = {one, one, one};
    const std::pair<Ref, Ref> entry = {*writer.string("k"), writer.array(items)};
    const auto bytes = writer.finish(writer.dictionary({&entry, 1}));
    // dictionary, key, array and three integers
    EXPECT_TRUE(binaryPlistExpandsWithin(bytes, 6));
    EXPECT_FALSE(binaryPlistExpandsWithin(bytes, 5));
}

// Two hundred bytes of arrays that each hold the one below fifteen times would
// expand into 15^8 nodes.
std::vector<std::uint8_t> nestedSharedArrays() {
    BinaryPlistWriter writer;
    Ref level = writer.integer(1);
    for (int depth = 0; depth < 8; ++depth) {
        // Each round adds one array object but multiplies the expanded size by 15.
        const std::vector<Ref> items(15, level);
        level = writer.array(items);
    }
    const std::pair<Ref, Ref> entry = {*writer.string("cpuState"), level};
    return writer.finish(writer.dictionary({&entry, 1}));
}

TEST(BinaryPlistBounds, SharedObjectsCountAtEveryUse) {
    const auto bytes = nestedSharedArrays();
    EXPECT_LT(bytes.size(), 400u);
    EXPECT_FALSE(binaryPlistExpandsWithin(bytes, maximumStatePropertyListNodes));
    EXPECT_FALSE(decodeStatePropertyList(bytes).has_value());
}

TEST(BinaryPlistBounds, CyclesAndDanglingReferencesAreRefused) {
    BinaryPlistWriter cyclic;
    // Refs are indexes in order of creation, so the first array is object 0 and contains itself.
    const std::vector<Ref> self = {0};
    EXPECT_FALSE(binaryPlistExpandsWithin(cyclic.finish(cyclic.array(self)), 100));

    BinaryPlistWriter dangling;
    // The file holds a single object, so index 7 points at nothing.
    const std::vector<Ref> missing = {7};
    EXPECT_FALSE(binaryPlistExpandsWithin(dangling.finish(dangling.array(missing)), 100));
}

TEST(BinaryPlistBounds, BrokenTrailersAreRefusedAndOtherFormatsPass) {
    BinaryPlistWriter writer;
    auto bytes = writer.finish(writer.integer(3));
    EXPECT_TRUE(binaryPlistExpandsWithin(bytes, 1));
    // The trailer is the last 32 bytes, so size - 25 is its byte 7.
    bytes[bytes.size() - 25] = 0;  // object reference size
    EXPECT_FALSE(binaryPlistExpandsWithin(bytes, 1));
    // Twenty bytes keep the header but cannot hold a trailer.
    bytes.resize(20);
    EXPECT_FALSE(binaryPlistExpandsWithin(bytes, 1));
    // Text without the binary header is let through uncounted, even under a limit of 1.
    const std::string xml = "<?xml version=\"1.0\"?><plist><dict/></plist>";
    EXPECT_TRUE(binaryPlistExpandsWithin({reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()}, 1));
}

}  // namespace
}  // namespace kestrel
