#include "savestate/property_list_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "savestate/binary_plist_writer.h"
#include "savestate/lzfse/lzfse.h"
#include "savestate/state_codec.h"
#include "support/hostile_property_lists.h"

namespace kestrel {
namespace {

using fixture::bytesOf;
using Ref = BinaryPlistWriter::Ref;

PropertyListVerdict check(const std::vector<std::uint8_t>& bytes) {
    return checkPropertyList(bytes, maximumStatePropertyListSize);
}

PropertyListVerdict checkXml(const std::string& xml) {
    return check(bytesOf(xml));
}

TEST(PropertyListGate, NestingIsBoundedAtTheSameDepthInBothForms) {
    struct Case {
        int depth;
        PropertyListVerdict verdict;
    };
    const Case cases[] = {
        {0, PropertyListVerdict::ok},
        {1, PropertyListVerdict::ok},
        {32, PropertyListVerdict::ok},
        {33, PropertyListVerdict::tooDeep},
        {200'000, PropertyListVerdict::tooDeep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(fixture::nestedBinaryArrays(c.depth)), c.verdict) << "binary, depth " << c.depth;
        EXPECT_EQ(checkXml(fixture::nestedXmlArrays(c.depth)), c.verdict) << "XML, depth " << c.depth;
    }
}

// One array used at depth 1 and again under 31 more arrays: the second use is
// what makes it too deep, though the walk meets the array first at depth 1.
TEST(PropertyListGate, ASharedObjectFitsAtEveryDepthItIsUsed) {
    for (const int chain : {30, 31}) {
        BinaryPlistWriter writer;
        const Ref one = writer.integer(1);
        const Ref shared = writer.array({&one, 1});
        Ref deep = shared;
        for (int k = 0; k < chain; ++k) deep = writer.array({&deep, 1});
        const std::vector<Ref> top = {shared, deep};
        // The integer sits under the top, `chain` arrays and the shared one.
        const PropertyListVerdict expected = chain + 2 <= 32 ? PropertyListVerdict::ok : PropertyListVerdict::tooDeep;
        EXPECT_EQ(check(writer.finish(writer.array(top))), expected) << chain;
    }
}

TEST(PropertyListGate, ValuesAreCountedAtEveryUseAndBoundedBySize) {
    const std::vector<std::uint8_t> bomb = fixture::referenceBomb();
    EXPECT_LT(bomb.size(), 200u);
    EXPECT_EQ(check(bomb), PropertyListVerdict::tooManyValues);
    // Ten uses of a ten-element array: 111 values and an integer, more than
    // the list has bytes, but far below the absolute limit.
    const std::vector<std::uint8_t> small = fixture::referenceBomb(2, 10);
    ASSERT_LT(small.size(), 113u);
    EXPECT_EQ(check(small), PropertyListVerdict::tooManyValues);
    EXPECT_EQ(propertyListValueLimit(small.size()), small.size());
    EXPECT_EQ(propertyListValueLimit(64u << 20), maximumPropertyListValues);

    // The same values written out without sharing pass.
    BinaryPlistWriter writer;
    std::vector<Ref> rows;
    for (int row = 0; row < 10; ++row) {
        std::vector<Ref> items;
        for (int k = 0; k < 10; ++k) items.push_back(writer.integer(1));
        rows.push_back(writer.array(items));
    }
    const std::pair<Ref, Ref> entry = {*writer.string("body"), writer.array(rows)};
    EXPECT_EQ(check(writer.finish(writer.dictionary({&entry, 1}))), PropertyListVerdict::ok);
}

TEST(PropertyListGate, XmlScanIsStricterThanAParserWhereTheyCouldDisagree) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    struct Case {
        std::string body;
        PropertyListVerdict verdict;
    };
    const Case cases[] = {
        {"<dict><key>a</key><string>x &lt; y &gt; z</string><true/></dict>", PropertyListVerdict::ok},
        {"<array><!-- a comment > with a bracket --><string><![CDATA[a > b]]></string></array>",
         PropertyListVerdict::ok},
        // Anything a parser might read as a tag where the scan skipped text.
        {"<array><!-- <array> --></array>", PropertyListVerdict::malformed},
        {"<array><string><![CDATA[<array>]]></string></array>", PropertyListVerdict::malformed},
        {"<array a=\"<\"></array>", PropertyListVerdict::malformed},
        // A '>' inside quotes ends the tag for the scan, which counts it as
        // open and the list as unbalanced.
        {"<array a=\">\"/>", PropertyListVerdict::malformed},
        {"<array><array>", PropertyListVerdict::malformed},
        {"</array>", PropertyListVerdict::malformed},
        {"<array><!-- never closed", PropertyListVerdict::malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(checkXml(head + c.body + "</plist>"), c.verdict) << c.body;
    EXPECT_EQ(checkXml("<!DOCTYPE plist [<!ENTITY a \"b\">]><plist/>"), PropertyListVerdict::malformed);

    std::string many = head + "<array>";
    for (int k = 0; k < 100; ++k) many += "<true/>";
    many += "</array></plist>";
    EXPECT_EQ(checkPropertyList(bytesOf(many), many.size()), PropertyListVerdict::ok);
    EXPECT_EQ(checkPropertyList(bytesOf(many), many.size() - 1), PropertyListVerdict::tooLarge);
    EXPECT_EQ(checkXmlPropertyList(bytesOf(many), 32, 100), PropertyListVerdict::tooManyValues);
}

// What used to crash every program that read it: a two-kilobyte save-state
// file whose XML list is nested 200 000 arrays deep.
TEST(PropertyListGate, DeepStatesAreRefusedInEveryFormAndByEveryReader) {
    const std::vector<std::uint8_t> xml = bytesOf(fixture::nestedXmlArrays(200'000));
    const lzfse::Result<lzfse::Bytes> file = lzfse::encode(xml);
    ASSERT_TRUE(file);
    EXPECT_LT(file.value().size(), 4096u);
    EXPECT_FALSE(decodeState(file.value()).has_value());

    const std::vector<std::vector<std::uint8_t>> lists = {xml, fixture::nestedBinaryArrays(200'000),
                                                          fixture::referenceBomb()};
    for (const auto& list : lists) {
        EXPECT_FALSE(decodeStatePropertyList(list).has_value());
        EXPECT_FALSE(decodeStatePropertyListWithLibplist(list).has_value());
    }
}

}  // namespace
}  // namespace kestrel
