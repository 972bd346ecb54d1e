// A valid stream, damaged: the input's first bytes choose the content's size and a few
// (position, xor) edits, the rest is the content. Random bytes rarely get past the block
// headers; this reaches the payload decoders with streams that are almost right.

#include <cstdlib>
#include <vector>

#include "savestate/lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t edits = data[0] % 8;
    const std::size_t header = 1 + edits * 3;
    if (size < header) return 0;
    std::vector<std::uint8_t> content(data + header, data + size);
    // Stretch the content so that the larger block types are reached too.
    if (data[0] & 0x80) {
        const std::vector<std::uint8_t> piece = content;
        for (int i = 0; i < 6 && content.size() < (1 << 15); ++i)
            content.insert(content.end(), piece.begin(), piece.end());
    }
    auto encoded = kestrel::lzfse::encode(content);
    if (!encoded.ok()) std::abort();
    std::vector<std::uint8_t> stream = std::move(encoded.value());
    for (std::size_t e = 0; e < edits; ++e) {
        const std::uint8_t* edit = data + 1 + e * 3;
        std::size_t at = (std::size_t{edit[0]} << 8 | edit[1]) % stream.size();
        stream[at] ^= edit[2] == 0 ? 1 : edit[2];
    }
    auto decoded = kestrel::lzfse::decode(stream, 1 << 20);
    if (decoded.ok() && edits == 0 && decoded.value() != content) std::abort();
    return 0;
}
