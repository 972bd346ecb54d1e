/*
 * Subtracts the reference date from the system clock's Unix time: 978307260 becomes a Date of
 * 60.0, and moments before 2001 are negative.
 */
#include "savestate/console_state.h"

#include <chrono>

namespace kestrel {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since 1970-01-01.
constexpr double referenceDateUnixSeconds = 978307200.0;
}  // namespace

Date Date::now() {
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(sinceUnixEpoch).count() - referenceDateUnixSeconds};
}

}  // namespace kestrel
