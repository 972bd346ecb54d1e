#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// A whole .watchstate file, or why it could not be read.
struct StateFile {
    std::vector<std::uint8_t> content;
    std::string error;
};
StateFile readStateFile(const std::string& path);

// Writes the file so that a reader sees the old content or the new one, never a
// part: a temporary file beside it, flushed to disk, then renamed over it.
// Empty on success, otherwise one line saying what failed.
std::string writeStateFile(const std::string& path, const std::vector<std::uint8_t>& content);

}  // namespace kestrel
