// Writes the hostile property lists that used to crash or flood the decoders, as seeds for the fuzz
// targets that read them: too large to keep in the repository, so made at each run.
// Usage: kestrel-fuzz-seeds DIRECTORY  (makes DIRECTORY/<target>/<seed>)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "savestate/lzfse/lzfse.h"
#include "support/hostile_property_lists.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fixture = kestrel::fixture;

// Returns the byte followed by a copy of the rest. main puts 1 before a plain list and 0 before a
// compressed one; an empty rest leaves a single byte, which main takes as a failure.
Bytes prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes out = {first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A link stream of one frame, cut in two at its first byte.
Bytes framed(const Bytes& body) {
    Bytes out = {0};
    // The body's length goes out in four bytes, highest first: 300 bytes give 0, 0, 1, 44 after
    // the leading 0, and then the body.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes compressed(const Bytes& list) {
    auto stream = kestrel::lzfse::encode(list);
    // A failed encoding becomes an empty vector, so the failure travels on as a size instead of an
    // error value.
    return stream ? std::move(stream).value() : Bytes{};
}

bool write(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Opening truncates, so a later run over the same directory replaces a seed rather than adding
    // to it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // The lists are built once and copied into each entry below that needs them, as they are,
    // framed or prefixed.
    const Bytes bomb = fixture::referenceBomb();
    const Bytes deepBinary = fixture::nestedBinaryArrays(200'000);
    const Bytes deepXml = fixture::bytesOf(fixture::nestedXmlArrays(200'000));
    const Bytes justTooDeepBinary = fixture::nestedBinaryArrays(33);
    const Bytes justTooDeepXml = fixture::bytesOf(fixture::nestedXmlArrays(33));
    const struct {
        const char* path;
        Bytes bytes;
    } seeds[] = {
        {"fuzz_chunk_packet/reference-bomb", bomb},
        {"fuzz_chunk_packet/binary-200000-deep", deepBinary},
        {"fuzz_chunk_packet/xml-200000-deep", deepXml},
        {"fuzz_chunk_packet/binary-33-deep", justTooDeepBinary},
        {"fuzz_chunk_packet/xml-33-deep", justTooDeepXml},
        {"fuzz_link_frame/reference-bomb", framed(bomb)},
        {"fuzz_link_frame/binary-200000-deep", framed(deepBinary)},
        {"fuzz_link_frame/binary-33-deep", framed(justTooDeepBinary)},
        {"fuzz_savestate/list-reference-bomb", prefixed(1, bomb)},
        {"fuzz_savestate/list-binary-200000-deep", prefixed(1, deepBinary)},
        {"fuzz_savestate/list-xml-200000-deep", prefixed(1, deepXml)},
        {"fuzz_savestate/file-xml-200000-deep", prefixed(0, compressed(deepXml))},
        {"fuzz_savestate/file-reference-bomb", prefixed(0, compressed(bomb))},
    };
    for (const auto& seed : seeds) {
        // A seed whose compression failed holds only its prefix byte, size 1, and is refused
        // before its file is made. The first failure ends the run with 1; seeds written earlier
        // stay on disk.
        if (seed.bytes.size() <= 1 || !write(dir / seed.path, seed.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", seed.path);
            return 1;
        }
    }
    return 0;
}
