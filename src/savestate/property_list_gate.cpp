/*
 * Screens property list bytes against limits on size, nesting and number of values, and reports
 * the first limit broken. The size is checked first, then the value limit is derived from it, and
 * the bytes go either to the binary reader or to a single pass over the XML tags that builds no
 * tree. Both routes end in the same set of verdicts.
 */
#include "savestate/property_list_gate.h"

#include <algorithm>
#include <string_view>

namespace kestrel {

// The input's own size also caps the count, so a 200-byte list gets a limit of at most 200.
std::uint64_t propertyListValueLimit(std::size_t size) {
    return std::min<std::uint64_t>(maximumPropertyListValues, size);
}

PropertyListVerdict checkXmlPropertyList(std::span<const std::uint8_t> bytes, unsigned maxDepth,
                                         std::uint64_t maxValues) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Elements around a value: <plist>, then the value's containers, then the
    // value's own element.
    const std::uint64_t maxElementDepth = std::uint64_t{maxDepth} + 2;
    std::uint64_t depth = 0;
    std::uint64_t elements = 0;
    std::size_t at = 0;
    // Skips to just past `end`; false when it is missing or a '<' comes first.
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        if (found == std::string_view::npos) return false;
        // Every caller gives up on false, so no stretch of text is searched again and the pass
        // stays linear.
        if (text.substr(at, found - at).find('<') != std::string_view::npos) return false;
        at = found + end.size();
        return true;
    };
    for (;;) {
        at = text.find('<', at);
        if (at == std::string_view::npos) break;
        const std::string_view rest = text.substr(at);
        // The comment and CDATA tests must precede the plain "<!" one, which would match both.
        if (rest.starts_with("<!--")) {
            at += 4;
            if (!skipPast("-->")) return PropertyListVerdict::malformed;
        } else if (rest.starts_with("<![CDATA[")) {
            at += 9;
            if (!skipPast("]]>")) return PropertyListVerdict::malformed;
        } else if (rest.starts_with("<?")) {
            at += 2;
            if (!skipPast("?>")) return PropertyListVerdict::malformed;
        } else if (rest.starts_with("<!")) {
            // A document type declaration, without an internal subset.
            at += 2;
            if (!skipPast(">")) return PropertyListVerdict::malformed;
        } else if (rest.starts_with("</")) {
            at += 2;
            // Testing for zero before the decrement keeps the unsigned depth from wrapping on a
            // stray end tag.
            if (!skipPast(">") || depth == 0) return PropertyListVerdict::malformed;
            --depth;
        } else {
            at += 1;
            if (!skipPast(">")) return PropertyListVerdict::malformed;
            // Counts each start or empty tag, <plist> and keys included.
            if (++elements > maxValues) return PropertyListVerdict::tooManyValues;
            // `at` is just past the '>', so for "<true/>" this looks at the '/'.
            const bool empty = text[at - 2] == '/';
            if (!empty && ++depth > maxElementDepth) return PropertyListVerdict::tooDeep;
            // An empty element never changes depth, yet occupies one level: with maxDepth 1 the
            // limit is 3, and "<true/>" at depth 3 is refused.
            if (empty && depth + 1 > maxElementDepth) return PropertyListVerdict::tooDeep;
        }
    }
    // Elements still open at the end mean a cut-off document.
    return depth == 0 ? PropertyListVerdict::ok : PropertyListVerdict::malformed;
}

PropertyListVerdict checkPropertyList(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
    if (bytes.size() > maxBytes) return PropertyListVerdict::tooLarge;
    const std::uint64_t maxValues = propertyListValueLimit(bytes.size());
    if (!BinaryPlist::isBinary(bytes)) return checkXmlPropertyList(bytes, maximumPropertyListDepth, maxValues);
    // Preset so that the switch below has a defined value to read.
    BinaryPlistFault fault = BinaryPlistFault::malformed;
    if (BinaryPlist::open(bytes, maxValues, maximumPropertyListDepth, &fault)) return PropertyListVerdict::ok;
    switch (fault) {
        case BinaryPlistFault::tooDeep:
            return PropertyListVerdict::tooDeep;
        case BinaryPlistFault::tooManyValues:
            return PropertyListVerdict::tooManyValues;
        case BinaryPlistFault::malformed:
            break;
    }
    return PropertyListVerdict::malformed;
}

}  // namespace kestrel
