#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "savestate/console_state.h"

namespace kestrel {

// A save state as JSON, key for key. A date is written as
// {"date_seconds_since_2001": S} and data as {"data_base64": "..."}, so that the
// full form reads back into the same state. The summary form shortens arrays
// of more than 16 entries to a text with their length and first values.
nlohmann::ordered_json stateToJson(const ConsoleState& state, bool fullArrays);

// The full form back into a state; nothing, with the reason in error, when a key
// is missing or a value has the wrong type or does not fit its field.
std::optional<ConsoleState> stateFromJson(const nlohmann::json& json, std::string& error);

}  // namespace kestrel
