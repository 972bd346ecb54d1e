#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel {

// One object of a binary property list, as its marker describes it.
struct BinaryPlistObject {
    std::uint8_t kind = 0;    // the marker's high nibble
    std::uint8_t low = 0;     // its low nibble: boolean value, log2 of a number's width
    std::uint64_t size = 0;   // bytes, UTF-16 units or references (entries for a dictionary)
    std::uint64_t begin = 0;  // offset of the content after the marker and its count
};

// Deeper nesting than any list from outside needs: a value sits under at most
// this many containers.
inline constexpr unsigned maximumPropertyListDepth = 32;

// Why a binary property list was refused.
enum class BinaryPlistFault : std::uint8_t { malformed, tooDeep, tooManyValues };

// A bplist00 whose every object reachable from the top has been checked the way
// libplist 2.2 parses it (markers, widths, lengths, references, dictionary keys
// being strings), with no cycle, no value under more than maxDepth containers
// and an expanded tree of at most maxNodes. It may not hold more objects than
// maxNodes either: the writers in use store every object they list at least
// once, and the check needs a few bytes per object.
class BinaryPlist {
public:
    static bool isBinary(std::span<const std::uint8_t> bytes);
    // Nothing for input that is not a well-formed binary property list within
    // the bounds; `fault`, when given, then says why.
    static std::optional<BinaryPlist> open(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes,
                                           unsigned maxDepth = maximumPropertyListDepth,
                                           BinaryPlistFault* fault = nullptr);

    std::uint64_t top() const { return top_; }
    BinaryPlistObject object(std::uint64_t index) const;  // index must be < the object count
    std::uint64_t reference(const BinaryPlistObject& container, std::uint64_t k) const;
    const std::uint8_t* at(std::uint64_t offset) const { return bytes_.data() + offset; }

private:
    BinaryPlist() = default;
    std::optional<BinaryPlistObject> parse(std::uint64_t index) const;
    std::optional<BinaryPlistFault> walk(std::uint64_t maxNodes, unsigned maxDepth) const;

    std::span<const std::uint8_t> bytes_;
    std::uint64_t objectCount_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::uint64_t top_ = 0;
};

// A binary property list may refer to one object from many places, and libplist
// 2.2 copies the object for every reference: a few hundred bytes of nested
// shared arrays expand into billions of nodes. This walks the object graph of a
// bplist00 without building it and tells whether the expanded tree stays
// within maxNodes and maximumPropertyListDepth, has no cycle and only refers to
// well-formed objects inside the list. Input that is not a binary property list
// passes (it cannot share objects).
bool binaryPlistExpandsWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes);

}  // namespace kestrel
