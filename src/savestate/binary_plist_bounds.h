#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel {

// A binary property list may refer to one object from many places, and libplist
// 2.2 copies the object for every reference: a few hundred bytes of nested
// shared arrays expand into billions of nodes. This walks the object graph of a
// bplist00 without building it and tells whether the expanded tree stays
// within maxNodes, has no cycle and only refers to objects inside the list.
// Input that is not a binary property list passes (it cannot share objects).
bool binaryPlistExpandsWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes);

}  // namespace kestrel
