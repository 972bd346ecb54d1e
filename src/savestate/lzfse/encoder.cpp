#include <algorithm>
#include <cstring>
#include <new>

#include "savestate/lzfse/format.h"
#include "savestate/lzfse/lzfse.h"

namespace kestrel::lzfse {

using namespace detail;

namespace {

void appendMagic(Bytes& out, std::uint32_t magic) {
    std::size_t at = out.size();
    out.resize(at + 4);
    store32(out.data() + at, magic);
}

// Uncompressed blocks; the size field limits one block to 4 GiB.
void appendRaw(Bytes& out, std::span<const std::uint8_t> data) {
    constexpr std::size_t maxBlock = 0xFFFFFFFFu;
    do {
        std::size_t n = std::min(data.size(), maxBlock);
        std::size_t at = out.size();
        out.resize(at + 8 + n);
        store32(out.data() + at, magicRaw);
        store32(out.data() + at + 4, static_cast<std::uint32_t>(n));
        if (n > 0) std::memcpy(out.data() + at + 8, data.data(), n);
        data = data.subspan(n);
    } while (!data.empty());
}

}  // namespace

Result<Bytes> encode(std::span<const std::uint8_t> data) {
    try {
        Bytes out;
        out.reserve(data.size() + 12);
        appendRaw(out, data);
        appendMagic(out, magicEndOfStream);
        return out;
    } catch (const std::bad_alloc&) {
        return Error::outOfMemory;
    }
}

}  // namespace kestrel::lzfse
