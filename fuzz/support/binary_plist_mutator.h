#pragma once

// A structure-aware mutation for binary property lists: it edits the object
// graph (references, counts, nesting) rather than bytes, so that shared
// objects, deep chains and cycles come up in minutes instead of never.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrel::fuzz {

// One graph edit of a bplist00, written out again with fitting reference and
// offset widths; nothing when the input cannot be read as one.
std::optional<std::vector<std::uint8_t>> mutateBinaryPlist(std::span<const std::uint8_t> list, unsigned seed);

// Copies `out` over the fuzzer's input buffer; its size, or 0 when it does not fit.
std::size_t replaceInput(const std::vector<std::uint8_t>& out, std::uint8_t* data, std::size_t maxSize);

}  // namespace kestrel::fuzz

// libFuzzer's own byte-level mutation, for everything else.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);
