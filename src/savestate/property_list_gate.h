#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "savestate/binary_plist_bounds.h"

namespace kestrel {

// Most values (keys included, a shared object counted at every use) that any
// property list from outside may hold. The largest save states hold about
// 200 000.
inline constexpr std::uint64_t maximumPropertyListValues = 1'000'000;

// The values a list of this many bytes may hold. Every value but the top one
// takes at least one reference byte in the binary form and several bytes in
// XML; only objects shared by several containers can hold more.
std::uint64_t propertyListValueLimit(std::size_t size);

enum class PropertyListVerdict : std::uint8_t { ok, tooLarge, tooDeep, tooManyValues, malformed };

// The one check every property list from outside passes before a parser builds
// anything of it: at most maxBytes, no value under more than
// maximumPropertyListDepth containers, at most propertyListValueLimit values.
// A binary list is walked by our own reader; anything else is scanned as XML,
// without recursion, counting its elements the way a parser would nest them.
// The scan is deliberately stricter than XML: a comment, processing
// instruction, declaration or CDATA section may not hold a '<', and a tag ends
// at its first '>', so that no parser can see deeper nesting than it counted.
PropertyListVerdict checkPropertyList(std::span<const std::uint8_t> bytes, std::size_t maxBytes);

// The XML half of the check, for input already known not to be binary.
PropertyListVerdict checkXmlPropertyList(std::span<const std::uint8_t> bytes, unsigned maxDepth,
                                         std::uint64_t maxValues);

}  // namespace kestrel
