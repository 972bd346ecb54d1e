#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "machine/field_list.h"
#include "savestate/console_state_fields.h"

namespace kestrel::live_fields {

// Capture and restore from the components' own field lists (machine/field_list.h):
// each entry of a live list is paired by key with the field of the same name in
// the record's list (console_state_fields.h), and its value converted on the way.

template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// Whether a live value of type L and a record field of type R are the same field.
template <class L, class R>
constexpr bool matches() {
    if constexpr (Scalar<L> && Scalar<R>) {
        return true;
    } else if constexpr (IsStdArray<L>::value && IsVector<R>::value) {
        return std::is_same_v<typename L::value_type, typename R::value_type>;
    } else if constexpr (IsVector<L>::value && IsVector<R>::value) {
        return std::is_same_v<L, R>;
    } else if constexpr (requires(const L& l) { *l; }) {  // a buffer kept on the heap
        return matches<std::remove_cvref_t<decltype(*std::declval<L&>())>, R>();
    } else {
        return HasFieldList<L> && state_fields::Record<R>;
    }
}

template <class L, class R>
void capture(const L& live, R& record);
template <class L, class R>
void restore(L& live, const R& record);

// Record lengths are checked before a restore (fitsLengths), so arrays are copied in full.
template <class From, class To>
void copyValue(const From& from, To& to) {
    if constexpr (Scalar<From>) {
        to = static_cast<To>(from);
    } else if constexpr (IsStdArray<From>::value) {
        to.assign(from.begin(), from.end());
    } else if constexpr (IsStdArray<To>::value) {
        std::copy_n(from.begin(), to.size(), to.begin());
    } else if constexpr (IsVector<From>::value) {
        to = from;
    } else if constexpr (state_fields::Record<To>) {
        capture(from, to);
    } else {
        restore(to, from);
    }
}

template <class T>
auto& deref(T& value) {
    if constexpr (Scalar<std::remove_cv_t<T>> || IsStdArray<std::remove_cv_t<T>>::value ||
                  IsVector<std::remove_cv_t<T>>::value || HasFieldList<std::remove_cv_t<T>>) {
        return value;
    } else {
        return *value;
    }
}

// Calls found(recordField) for the field of `record` named key, when it is the live
// field's kind. A key the record lacks is a gap in the lists that the tests look for.
template <class L, class R, class F>
void withRecordField(R& record, const char* key, F&& found) {
    auto onField = [&](const char* name, auto& field) {
        if constexpr (matches<std::remove_cv_t<L>, std::remove_cvref_t<decltype(field)>>()) {
            if (std::strcmp(name, key) == 0) found(field);
        }
    };
    state_fields::visitRecord(onField, record);
}

// Live object to record.
template <class R>
struct Capture : IgnoringFieldVisitor {
    R& record;

    template <class F>
    void operator()(const char* key, const F& live) {
        withRecordField<F>(record, key, [&](auto& field) { copyValue(deref(live), field); });
    }
    template <class F>
    void writtenOnly(const char* key, const F& live) {
        (*this)(key, live);
    }
    template <class F>
    void constant(const char* key, const F& value) {
        (*this)(key, value);
    }
    template <class... F>
    void bits(const char* key, const F&... flags) {
        unsigned value = 0;
        unsigned bit = 0;
        ((value |= static_cast<unsigned>(flags) << bit++), ...);
        (*this)(key, static_cast<std::uint8_t>(value));
    }
};

// Record to live object: saved fields are assigned, every other member keeps its value.
template <class R>
struct Restore : IgnoringFieldVisitor {
    const R& record;

    template <class F>
    void operator()(const char* key, F& live) {
        withRecordField<F>(record, key, [&](const auto& field) { copyValue(field, deref(live)); });
    }
    template <class... F>
    void bits(const char* key, F&... flags) {
        std::uint8_t value = 0;
        withRecordField<std::uint8_t>(record, key, [&](const auto& field) { value = static_cast<std::uint8_t>(field); });
        unsigned bit = 0;
        ((flags = ((value >> bit++) & 1) != 0), ...);
    }
};

// Whether every fixed-length array of a live component, its nested components'
// included, has a record field of the same length: restore copies arrays in full.
// The record's other arrays take any length.
template <class L, class R>
bool fitsLengths(const L& live, const R& record);

// Only plain entries are restored as arrays or nested records; the rest is passed over.
template <class R>
struct LengthCheck : IgnoringFieldVisitor {
    const R& record;
    bool fits = true;

    template <class F>
    void operator()(const char* key, const F& live) {
        using Live = std::remove_cvref_t<decltype(deref(live))>;
        if constexpr (IsStdArray<Live>::value || HasFieldList<Live>) {
            withRecordField<F>(record, key, [&](const auto& field) {
                if constexpr (IsStdArray<Live>::value) {
                    fits = fits && field.size() == std::tuple_size_v<Live>;
                } else {
                    fits = fits && fitsLengths(deref(live), field);
                }
            });
        }
    }
};

template <class L, class R>
bool fitsLengths(const L& live, const R& record) {
    LengthCheck<R> visit{{}, record};
    L::visitFields(visit, live);
    return visit.fits;
}

template <class L, class R>
void capture(const L& live, R& record) {
    Capture<R> visit{{}, record};
    L::visitFields(visit, live);
}

template <class L, class R>
void restore(L& live, const R& record) {
    Restore<R> visit{{}, record};
    L::visitFields(visit, live);
}

}  // namespace kestrel::live_fields
