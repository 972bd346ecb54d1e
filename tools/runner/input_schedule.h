#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Joypad-1 buttons indexed by ControllerButton raw value.
using ButtonSet = std::array<bool, 8>;

// When the runner changes joypad 1: each change holds its buttons from the start of
// frame run `frame` (counted from 0) until the next change.
class InputSchedule {
public:
    struct Change {
        std::uint64_t frame = 0;
        ButtonSet buttons{};
    };

    // Adds the changes of one --input text: entries "F:BUTTONS" separated by spaces,
    // BUTTONS a comma list of a b select start up down left right (empty releases all).
    // Returns an error text, or nothing on success.
    std::optional<std::string> add(std::string_view text);

    // The change that starts at this frame run, if any.
    const ButtonSet* changeAt(std::uint64_t frame) const;

    const std::vector<Change>& changes() const { return changes_; }

private:
    std::vector<Change> changes_;  // sorted by frame, one per frame
};

}  // namespace kestrel
