#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/field_walk.h"

namespace kestrel::test_support {

// The member of `component` that its field list names `name` (the list's key, so
// "register" for a member register_), which must be of type F: the way a test
// reaches a state no register sets or shows, through the list save states use.
// Saved, unsaved and part entries are found; a name the list lacks, or a member of
// another type, throws, which fails the test that asked.
template <class F, class T>
auto& fieldNamed(T& component, std::string_view name) {
    using Member = std::conditional_t<std::is_const_v<T>, const F, F>;
    Member* found = nullptr;
    forEachEntry(component, [&](auto kind, const char* key, auto&... members) {
        constexpr Entry entry = decltype(kind)::value;
        if constexpr (entry != Entry::bits && entry != Entry::constant) {
            if (name != key) return;
            const auto take = [&](auto& member) {
                if constexpr (std::is_same_v<std::remove_reference_t<decltype(member)>, Member>) found = &member;
            };
            (take(members), ...);
        }
    });
    if (!found) throw std::logic_error("no field named " + std::string(name) + " of the type asked");
    return *found;
}

}  // namespace kestrel::test_support
