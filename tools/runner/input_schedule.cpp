/*
 * Turns texts such as "30:start 32: 90:right,a" into button changes sorted by frame and finds the
 * change for a given frame. Adding parses the whole text into a local list, merges that with a
 * copy of the stored changes and stores the merged list once no frame occurs twice. The lookup is
 * a binary search and depends on that order.
 */
#include "input_schedule.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace kestrel {
namespace {

// A name's position here is its index in ButtonSet, so the order has to follow the raw values of
// ControllerButton.
constexpr std::array<std::string_view, 8> buttonNames = {"a",  "b",    "select", "start",
                                                         "up", "down", "left",   "right"};

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Sets flags and clears none, so the caller passes a cleared set: "right,a" sets 7 and 0, and an
// empty list sets nothing.
std::optional<std::string> parseButtons(std::string_view list, ButtonSet& buttons) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string name = lowered(list.substr(0, comma));
        const auto found = std::find(buttonNames.begin(), buttonNames.end(), name);
        if (found == buttonNames.end()) {
            return "unknown button \"" + name + "\" (use a, b, select, start, up, down, left, right)";
        }
        buttons[static_cast<std::size_t>(found - buttonNames.begin())] = true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        // Without this check "a," would end the loop as a success. An empty name elsewhere, as in
        // ",a", fails the name search instead.
        if (list.empty()) return std::string("empty button name after ','");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> InputSchedule::add(std::string_view text) {
    std::vector<Change> added;
    std::size_t position = 0;
    while (position < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[position]))) {
            ++position;
            continue;
        }
        std::size_t end = position;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view entry = text.substr(position, end - position);
        position = end;

        const auto colon = entry.find(':');
        if (colon == std::string_view::npos) {
            return "input entry \"" + std::string(entry) + "\" is not FRAME:BUTTONS";
        }
        Change change;
        const std::string_view frameText = entry.substr(0, colon);
        const auto [rest, error] =
            std::from_chars(frameText.data(), frameText.data() + frameText.size(), change.frame);
        // The number must fill the whole part before the colon: "12x:a" stops at x, and a value
        // beyond 64 bits reports an error.
        if (frameText.empty() || error != std::errc() || rest != frameText.data() + frameText.size()) {
            return "input entry \"" + std::string(entry) + "\" does not start with a frame number";
        }
        if (auto problem = parseButtons(entry.substr(colon + 1), change.buttons)) {
            return "input entry \"" + std::string(entry) + "\": " + *problem;
        }
        added.push_back(change);
    }
    if (added.empty()) return std::string("empty --input");

    // All or nothing: a rejected text leaves the schedule as it was.
    std::vector<Change> merged = changes_;
    merged.insert(merged.end(), added.begin(), added.end());
    // Sorting puts equal frames side by side, so comparing neighbours finds repeats within this
    // text and against earlier ones.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Change& x, const Change& y) { return x.frame < y.frame; });
    for (std::size_t i = 1; i < merged.size(); ++i) {
        if (merged[i].frame == merged[i - 1].frame) {
            return "input for frame " + std::to_string(merged[i].frame) + " given twice";
        }
    }
    changes_ = std::move(merged);
    return std::nullopt;
}

const ButtonSet* InputSchedule::changeAt(std::uint64_t frame) const {
    const auto at = std::lower_bound(changes_.begin(), changes_.end(), frame,
                                     [](const Change& c, std::uint64_t f) { return c.frame < f; });
    // lower_bound may land on a later change, which has not started yet. The returned pointer
    // refers into changes_, so a later successful add invalidates it.
    if (at == changes_.end() || at->frame != frame) return nullptr;
    return &at->buttons;
}

}  // namespace kestrel
