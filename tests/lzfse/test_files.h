#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::lzfse::test {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole file; fails the calling test when it cannot be read.
Bytes readFile(const std::string& path);

std::string vectorDir();

// One row of the vectors' MANIFEST.tsv.
struct VectorInfo {
    std::string name;
    std::size_t rawSize = 0;  // 0 for invalid streams
    std::size_t compressedSize = 0;
    std::string blockMagics;
    bool valid = false;
};

std::vector<VectorInfo> loadManifest();

}  // namespace kestrel::lzfse::test
