#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// Every board access by a computed index folds the index into its array, so an
// oversized bank number mirrors the available memory instead of failing.
// An empty array reads as 0 and drops writes.
inline std::int64_t wrapIndex(std::int64_t index, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    if (index >= 0 && index < n) return index;
    return ((index % n) + n) % n;
}

// An index in range is the common case: one unsigned comparison takes it (a
// negative index compares as a huge one and takes the folding path).
inline std::uint8_t wrappedRead(const std::vector<std::uint8_t>& memory, std::int64_t index) {
    if (static_cast<std::uint64_t>(index) < memory.size()) [[likely]]
        return memory[static_cast<std::size_t>(index)];
    if (memory.empty()) return 0;
    return memory[static_cast<std::size_t>(wrapIndex(index, memory.size()))];
}

inline void wrappedWrite(std::vector<std::uint8_t>& memory, std::int64_t index, std::uint8_t value) {
    if (static_cast<std::uint64_t>(index) < memory.size()) [[likely]] {
        memory[static_cast<std::size_t>(index)] = value;
        return;
    }
    if (memory.empty()) return;
    memory[static_cast<std::size_t>(wrapIndex(index, memory.size()))] = value;
}

}  // namespace kestrel
