#include <algorithm>
#include <cstring>
#include <new>

#include "savestate/lzfse/block_encoders.h"
#include "savestate/lzfse/format.h"
#include "savestate/lzfse/lzfse.h"

namespace kestrel::lzfse {

using namespace detail;

namespace {

// Below this an uncompressed block is used, below the next LZVN; as the platform does.
constexpr std::size_t lzvnMinimum = 8;
constexpr std::size_t lzfseThreshold = 4096;
constexpr std::size_t lzfseSegment = std::size_t{1} << 30;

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
        out.reserve(data.size() / 2 + 64);
        if (data.size() < lzvnMinimum) {
            appendRaw(out, data);
        } else if (data.size() < lzfseThreshold) {
            if (!appendLzvnBlock(data, out)) appendRaw(out, data);
        } else {
            // Positions in the match finders are 32-bit; larger inputs go in independent parts.
            for (std::size_t at = 0; at < data.size(); at += lzfseSegment)
                appendLzfseBlocks(data.subspan(at, std::min(lzfseSegment, data.size() - at)), out);
        }
        appendMagic(out, magicEndOfStream);
        return out;
    } catch (const std::bad_alloc&) {
        return Error::outOfMemory;
    }
}

}  // namespace kestrel::lzfse
