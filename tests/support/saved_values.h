#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "machine/field_list.h"

namespace kestrel::test_support {

// Every saved member of a component by its key path ("pulse1.timerValue"), as its
// object bytes, walked through the component's field list. writtenOnly members are
// left out: a restored machine keeps its own.
struct SavedValueCollector : IgnoringFieldVisitor {
    std::map<std::string, std::string>& out;
    std::string prefix;

    template <class T>
    static std::string bytesOf(const T& value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    template <class F>
    void operator()(const char* key, const F& f) {
        const std::string path = prefix + key;
        if constexpr (HasFieldList<F>) {
            SavedValueCollector inner{{}, out, path + "."};
            F::visitFields(inner, f);
        } else if constexpr (std::is_arithmetic_v<F> || std::is_enum_v<F>) {
            out[path] = bytesOf(f);
        } else if constexpr (requires { f.begin(); }) {
            std::string bytes;
            for (const auto& v : f) bytes += bytesOf(v);
            out[path] = bytes;
        } else {
            (*this)(key, *f);  // a buffer kept on the heap
        }
    }
    template <class... F>
    void bits(const char* key, const F&... flags) {
        out[prefix + key] = (std::string() + ... + std::string(1, flags ? '1' : '0'));
    }
};

template <class T>
std::map<std::string, std::string> savedValues(const T& component) {
    std::map<std::string, std::string> out;
    SavedValueCollector visit{{}, out, ""};
    T::visitFields(visit, component);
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

// The saved members of a component in list order (see copySavedFields).
struct SavedFieldSources : IgnoringFieldVisitor {
    std::vector<const void*>& out;
    template <class F>
    void operator()(const char*, const F& f) {
        if constexpr (HasFieldList<F>) {
            F::visitFields(*this, f);
        } else {
            out.push_back(&f);
        }
    }
    template <class... F>
    void bits(const char*, const F&... flags) { (out.push_back(&flags), ...); }
};

struct SavedFieldAssigner : IgnoringFieldVisitor {
    const std::vector<const void*>& in;
    std::size_t next = 0;
    template <class F>
    void take(F& f) {
        const F& source = *static_cast<const F*>(in[next++]);
        if constexpr (requires { f.begin(); } || std::is_arithmetic_v<F> || std::is_enum_v<F>) {
            f = source;
        } else {
            *f = *source;  // a buffer kept on the heap
        }
    }
    template <class F>
    void operator()(const char*, F& f) {
        if constexpr (HasFieldList<F>) {
            F::visitFields(*this, f);
        } else {
            take(f);
        }
    }
    template <class... F>
    void bits(const char*, F&... flags) { (take(flags), ...); }
};

// Assigns every saved member of `from` to the same member of `to`, as a restore from
// a state captured of `from` does before it calls the component's own fix-ups.
template <class T>
void copySavedFields(const T& from, T& to) {
    std::vector<const void*> sources;
    SavedFieldSources collect{{}, sources};
    T::visitFields(collect, from);
    SavedFieldAssigner assign{{}, sources};
    T::visitFields(assign, to);
}

}  // namespace kestrel::test_support
