#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel::test_support {

// The whole content of a file; empty when it cannot be read.
inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A test program of the build's ROM directory, named without ".nes".
inline std::vector<std::uint8_t> readRom(const std::string& name) {
    return readFile(std::filesystem::path(KESTREL_ROM_DIR) / (name + ".nes"));
}

}  // namespace kestrel::test_support
