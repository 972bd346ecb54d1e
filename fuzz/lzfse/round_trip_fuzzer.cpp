// encode followed by decode gives every input back.

#include <cstdlib>
#include <vector>

#include "savestate/lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> content(data, data + size);
    // Repeat short inputs so that the LZFSE encoder, which starts at 4096 bytes, is reached.
    if (size > 0 && size < 4096 && (data[0] & 1)) {
        while (content.size() < 5000) content.insert(content.end(), data, data + size);
    }
    auto encoded = kestrel::lzfse::encode(content);
    if (!encoded.ok()) std::abort();
    auto decoded = kestrel::lzfse::decode(encoded.value(), content.size());
    if (!decoded.ok() || decoded.value() != content) std::abort();
    return 0;
}
