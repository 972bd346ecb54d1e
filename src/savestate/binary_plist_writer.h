#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrel {

// Writes a binary property list (bplist00) the way the phone's platform does:
// integers in the smallest of 1, 2, 4 or 8 bytes, negative ones in 8, unsigned
// values of 2^63 and above in 16; single-precision reals in 4 bytes; ASCII
// strings as bytes and others as UTF-16; equal scalars stored once.
//
// libplist 2.2 cannot write 16-byte integers, which would turn every UInt64 of
// 2^63 or more into a negative number for the reader; hence this writer.
//
// Objects are added bottom-up: children first, then the container that refers
// to them; finish() serialises everything under the given root.
class BinaryPlistWriter {
public:
    using Ref = std::uint32_t;

    Ref boolean(bool value);
    Ref integer(std::int64_t value);
    Ref unsignedInteger(std::uint64_t value);
    Ref real(float value);
    Ref real(double value);
    Ref date(double secondsSince2001);
    // Fails on text that is not valid UTF-8.
    std::optional<Ref> string(std::string_view utf8);
    Ref data(std::span<const std::uint8_t> bytes);
    Ref array(std::span<const Ref> items);
    // Keys must be string objects.
    Ref dictionary(std::span<const std::pair<Ref, Ref>> entries);

    std::vector<std::uint8_t> finish(Ref root) const;

private:
    struct Object {
        std::uint32_t begin = 0;  // into scalarBytes_ for scalars, into childRefs_ for containers
        std::uint32_t size = 0;   // bytes, or referenced objects (keys and values for a dictionary)
        std::uint8_t containerMarker = 0;  // 0xA0 array, 0xD0 dictionary, 0 for a scalar
    };

    Ref scalar(const std::uint8_t* bytes, std::size_t size);
    Ref uniqueInteger(std::unordered_map<std::uint64_t, Ref>& table, std::uint64_t key, const std::uint8_t* bytes,
                      std::size_t size);
    void appendMarkerAndCount(std::vector<std::uint8_t>& out, std::uint8_t marker, std::size_t count) const;

    std::vector<Object> objects_;
    std::vector<std::uint8_t> scalarBytes_;
    std::vector<Ref> childRefs_;
    std::unordered_map<std::uint64_t, Ref> nonNegativeIntegers_;
    std::unordered_map<std::uint64_t, Ref> negativeIntegers_;
    std::unordered_map<std::uint64_t, Ref> wideIntegers_;
    std::unordered_map<std::string, Ref> otherScalars_;  // keyed by their encoded bytes
    std::optional<Ref> booleans_[2];
};

}  // namespace kestrel
