#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "support/field_walk.h"

namespace kestrel::test_support {

// Every saved member of a component by its key path ("pulse1.timerValue"), as its
// object bytes (see forEachSavedMember).
template <class T>
std::map<std::string, std::string> savedValues(const T& component) {
    const auto bytesOf = [](const auto& value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    std::map<std::string, std::string> out;
    forEachSavedMember(component, [&](const std::string& path, const auto& member) {
        if constexpr (requires { member.begin(); }) {
            std::string bytes;
            for (const auto& v : member) bytes += bytesOf(v);
            out[path] = bytes;
        } else {
            out[path] = bytesOf(member);
        }
    });
    return out;
}

// The key paths of the saved members in which two components differ.
template <class T>
std::vector<std::string> differingSavedFields(const T& a, const T& b) {
    const auto left = savedValues(a);
    const auto right = savedValues(b);
    std::vector<std::string> differ;
    for (const auto& [key, value] : left) {
        const auto other = right.find(key);
        if (other == right.end() || other->second != value) differ.push_back(key);
    }
    return differ;
}

// Assigns every saved member of `from` to the same member of `to`, as a restore from
// a state captured of `from` does before it calls the component's own fix-ups.
template <class T>
void copySavedFields(const T& from, T& to) {
    std::vector<const void*> sources;
    forEachSavedMember(from, [&](const std::string&, const auto& member) { sources.push_back(&member); });
    std::size_t next = 0;
    forEachSavedMember(to, [&](const std::string&, auto& member) {
        member = *static_cast<const std::remove_reference_t<decltype(member)>*>(sources.at(next++));
    });
}

}  // namespace kestrel::test_support
