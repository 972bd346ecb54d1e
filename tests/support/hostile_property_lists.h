#pragma once

// Property lists built to hurt a parser that builds a tree first: shared
// references that expand enormously, and nesting far deeper than any real list.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "savestate/binary_plist_writer.h"

namespace kestrel::fixture {

// A dictionary whose "body" is `levels` arrays, each holding `fanout`
// references to the one below, over one integer: fanout^levels values in a
// list of under two hundred bytes.
inline std::vector<std::uint8_t> referenceBomb(int levels = 8, int fanout = 10) {
    BinaryPlistWriter writer;
    BinaryPlistWriter::Ref level = writer.integer(1);
    for (int k = 0; k < levels; ++k) {
        const std::vector<BinaryPlistWriter::Ref> items(static_cast<std::size_t>(fanout), level);
        level = writer.array(items);
    }
    const std::pair<BinaryPlistWriter::Ref, BinaryPlistWriter::Ref> entry = {*writer.string("body"), level};
    return writer.finish(writer.dictionary({&entry, 1}));
}

// `depth` arrays inside each other, the innermost holding one integer, which so
// sits under `depth` containers.
inline std::vector<std::uint8_t> nestedBinaryArrays(int depth) {
    BinaryPlistWriter writer;
    BinaryPlistWriter::Ref level = writer.integer(1);
    for (int k = 0; k < depth; ++k) level = writer.array({&level, 1});
    return writer.finish(level);
}

// The same nesting in XML.
inline std::string nestedXmlArrays(int depth) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">";
    xml.reserve(xml.size() + static_cast<std::size_t>(depth) * 15 + 40);
    for (int k = 0; k < depth; ++k) xml += "<array>";
    xml += "<integer>1</integer>";
    for (int k = 0; k < depth; ++k) xml += "</array>";
    xml += "</plist>\n";
    return xml;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace kestrel::fixture
