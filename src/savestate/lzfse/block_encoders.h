#pragma once

// The two compressing block encoders behind encode(). Internal to the codec.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::lzfse::detail {

// Appends "bvx2" blocks for data (at most 1 GiB), or an uncompressed block in place of any
// "bvx2" block that would not be smaller. Matches reach only into data itself.
void appendLzfseBlocks(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// Appends one "bvxn" block for data (at least 8 bytes, less than 64 KiB) if its payload is
// smaller than data; returns false and leaves out unchanged otherwise.
bool appendLzvnBlock(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

}  // namespace kestrel::lzfse::detail
