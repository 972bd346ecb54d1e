#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "machine/field_list.h"

namespace kestrel::test_support {

// One member of a component, found by the name its field list gives it: the way a
// test reaches a state that no register sets or shows, through the same list save
// states use. Names are the list's keys ("register" for a member register_).
template <class F>
struct FieldByName {
    std::string_view name;
    F* found = nullptr;
    bool wrongType = false;

    template <class M>
    void take(const char* key, M& member) {
        if (name != key) return;
        if constexpr (std::is_same_v<std::remove_const_t<M>, std::remove_const_t<F>> &&
                      (std::is_const_v<F> || !std::is_const_v<M>)) {
            found = &member;
        } else {
            wrongType = true;
        }
    }
    template <class M>
    void operator()(const char* key, M& member) {
        take(key, member);
    }
    template <class M>
    void writtenOnly(const char* key, M& member) {
        take(key, member);
    }
    template <class M>
    void unsaved(const char* key, M& member) {
        take(key, member);
    }
    template <class M>
    void part(const char* key, M& member) {
        take(key, member);
    }
    template <class... M>
    void bits(const char*, M&...) {}  // a key for several members names none of them
    template <class M>
    void constant(const char*, const M&) {}
};

// The member of `component` named `name`, which must be of type F; a name the list
// lacks or a wrong type throws, which fails the test that asked.
template <class F, class T>
auto& fieldNamed(T& component, std::string_view name) {
    using Member = std::conditional_t<std::is_const_v<T>, const F, F>;
    FieldByName<Member> visit{name};
    std::remove_const_t<T>::visitFields(visit, component);
    if (visit.wrongType) throw std::logic_error("field " + std::string(name) + " is not of the type asked");
    if (!visit.found) throw std::logic_error("no field named " + std::string(name));
    return *visit.found;
}

}  // namespace kestrel::test_support
