#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "savestate/console_state.h"

namespace kestrel {

// Largest property list a save state may decompress to. Real states are well
// under 1 MiB in binary form and a few MiB as XML; anything larger is refused
// before it can take memory.
inline constexpr std::size_t maximumStatePropertyListSize = 8u << 20;

// Largest number of values (keys included) a save state's property list may
// hold once shared objects are counted at every place they are used; a list
// is held to fewer still in proportion to its size (propertyListValueLimit).
// A state of the board with the most memory (MMC5) holds about 200 000.
inline constexpr std::uint64_t maximumStatePropertyListNodes = 1'000'000;

// The state as a binary property list (bplist00), uncompressed. Fails only for
// text fields that are not valid UTF-8.
std::optional<std::vector<std::uint8_t>> encodeStatePropertyList(const ConsoleState& state);

// Reads a property list in any format libplist understands (binary or XML),
// once it has passed checkPropertyList. Nothing on a malformed list, a missing required key, a value of the wrong
// type or outside its field's range. Binary lists are read by our own reader,
// which takes no node per value; the others go through libplist.
std::optional<ConsoleState> decodeStatePropertyList(std::span<const std::uint8_t> bytes);

// The same through libplist for every format, binary included: the reference
// the binary reader is compared with.
std::optional<ConsoleState> decodeStatePropertyListWithLibplist(std::span<const std::uint8_t> bytes);

// A save-state file's content: the binary property list compressed as a raw
// LZFSE stream, with nothing around it.
std::optional<std::vector<std::uint8_t>> encodeState(const ConsoleState& state);

// The reverse of encodeState; nothing when the stream does not decompress
// (within maximumStatePropertyListSize) or the list inside does not decode.
std::optional<ConsoleState> decodeState(std::span<const std::uint8_t> bytes);

}  // namespace kestrel
