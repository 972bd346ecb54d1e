#pragma once

#include <string>
#include <type_traits>

#include "machine/field_list.h"

namespace kestrel::test_support {

// The kinds of entry in a component's field list (see machine/field_list.h).
enum class Entry { saved, bits, writtenOnly, unsaved, part, constant };
template <Entry K>
using EntryKind = std::integral_constant<Entry, K>;

// Hands each entry of a field list to one callable as fn(EntryKind<kind>{}, key, members...),
// so that a walk over the list is written once, as a generic lambda.
template <class Fn>
struct EntryRouter {
    Fn& fn;

    template <class F>
    void operator()(const char* key, F& member) {
        fn(EntryKind<Entry::saved>{}, key, member);
    }
    template <class... F>
    void bits(const char* key, F&... flags) {
        fn(EntryKind<Entry::bits>{}, key, flags...);
    }
    template <class F>
    void writtenOnly(const char* key, F& member) {
        fn(EntryKind<Entry::writtenOnly>{}, key, member);
    }
    template <class F>
    void unsaved(const char* key, F& member) {
        fn(EntryKind<Entry::unsaved>{}, key, member);
    }
    template <class F>
    void part(const char* key, F& member) {
        fn(EntryKind<Entry::part>{}, key, member);
    }
    template <class F>
    void constant(const char* key, const F& value) {
        fn(EntryKind<Entry::constant>{}, key, value);
    }
};

// Every entry of the field list of `component` (a component or its const form).
template <class T, class Fn>
void forEachEntry(T& component, Fn&& fn) {
    EntryRouter<std::remove_reference_t<Fn>> router{fn};
    std::remove_const_t<T>::visitFields(router, component);
}

// fn(path, member) for every member a restore assigns, in list order: members of
// inner components by "inner.key", the bools of a bits entry by "key.0" to "key.7",
// a buffer kept on the heap as the buffer itself. writtenOnly members are left out:
// a restored machine keeps its own.
template <class T, class Fn>
void forEachSavedMember(T& component, Fn&& fn, const std::string& prefix = "") {
    forEachEntry(component, [&](auto kind, const char* key, auto&... members) {
        constexpr Entry entry = decltype(kind)::value;
        if constexpr (entry == Entry::saved) {
            const auto one = [&](auto& member) {
                using M = std::remove_const_t<std::remove_reference_t<decltype(member)>>;
                if constexpr (HasFieldList<M>) {
                    forEachSavedMember(member, fn, prefix + key + ".");
                } else if constexpr (requires { *member; }) {
                    fn(prefix + key, *member);
                } else {
                    fn(prefix + key, member);
                }
            };
            (one(members), ...);
        } else if constexpr (entry == Entry::bits) {
            int bit = 0;
            (fn(prefix + key + "." + std::to_string(bit++), members), ...);
        }
    });
}

}  // namespace kestrel::test_support
