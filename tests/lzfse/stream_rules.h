#pragma once

// Checks a stream against the rules an encoder must follow (beyond what decoding proves):
// block types for the input size, exact frequency sums, literals padded to groups of four,
// the 8 zero bytes in front of the triples, zero padding and unused bits, minimal headers.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::lzfse::test {

struct RuleOptions {
    // Our encoder stores a block whenever compressing it gains nothing; the platform's does not.
    bool compressedBlocksShrink = true;
};

// One line per broken rule; empty when the stream follows them all.
std::vector<std::string> encoderRuleViolations(std::span<const std::uint8_t> stream, std::size_t rawSize,
                                               RuleOptions options = {});

}  // namespace kestrel::lzfse::test
