// Arbitrary bytes as a stream (seeded with the shared vectors, so mutations of valid streams
// are covered). Whatever decodes must be within the cap and survive our own round trip.

#include <cstdlib>

#include "savestate/lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t cap = 4 << 20;
    auto decoded = kestrel::lzfse::decode(std::span(data, size), cap);
    if (!decoded.ok()) return 0;
    if (decoded.value().size() > cap) std::abort();
    auto encoded = kestrel::lzfse::encode(decoded.value());
    if (!encoded.ok()) std::abort();
    auto again = kestrel::lzfse::decode(encoded.value(), cap);
    if (!again.ok() || again.value() != decoded.value()) std::abort();
    return 0;
}
