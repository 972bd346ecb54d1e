#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine/mapper_state.h"
#include "machine/mirroring_mode.h"

namespace kestrel {

// Each board names the values of its MapperState record once, in a static member
//
//     template <class V, class Self> static void visitState(V& visit, Self& self);
//
// called with Self the board or its const form. Each entry places members at their
// slots of the record's arrays:
//
//     visit.mirroring(mode, rule)        mirroringMode, the raw value of mode
//     visit.intAt(i, field)              ints[i]; intsAt(i, array) is ints[i ..< i + N]
//     visit.boolAt(i, field)             bools[i]; boolsAt(i, array) likewise
//     visit.byteAt(i, field)             uint8s[i]; bytesAt(i, memory) is uint8s[i ..< i + size]
//     visit.flagAt(i, mask, flag)        a bool kept in the bits `mask` of uint8s[i], listed
//                                        after the entry that owns the rest of that byte
//     visit.chr(memory, rule)            chr, the whole of memory
//
// An int, bool or byte entry is required: a record too short for it is refused as a
// whole and the board keeps every value, its mirroring aside (see MirroringRule). A
// last argument IfMissing::keep() or IfMissing::orElse(v) makes it optional: a record
// without it keeps the member, or sets it to v. Values are taken back as stored; a
// board folds what needs folding, and recomputes what follows from them, after the
// restore. Capture and restore both walk this list, so a member cannot be saved and
// left out of the restore.

// When a restore takes the stored mirroring; a stored byte that names no mode never counts.
enum class MirroringRule : std::uint8_t {
    savedOnly,              // never: the board's own mirroring stays
    restored,               // with an accepted record
    restoredEvenIfRefused,  // before the record is checked
};

enum class ChrRule : std::uint8_t {
    asStored,        // taken back as it is, whatever its length
    ramWhenWhole,    // 8 KB of RAM: taken back when the record holds 8192 entries at least
    sameSizeNeeded,  // a record whose chr has another length is refused
};

struct IfMissing {
    bool keeps = true;
    std::int64_t value = 0;
    static constexpr IfMissing keep() { return {true, 0}; }
    static constexpr IfMissing orElse(std::int64_t v) { return {false, v}; }
};

namespace board_fields {

template <class T>
constexpr std::size_t lengthOf(const T& memory) {
    return memory.size();
}

// Record to board, in two walks: the first checks that every required entry fits.
struct Fits {
    const MapperState& state;
    bool fits = true;

    void need(std::size_t end, std::size_t size) { fits = fits && end <= size; }
    void mirroring(MirroringMode, MirroringRule) {}
    template <class F>
    void intAt(std::size_t i, const F&) {
        need(i + 1, state.ints.size());
    }
    template <class F>
    void intAt(std::size_t, const F&, IfMissing) {}
    template <class A>
    void intsAt(std::size_t i, const A& array) {
        need(i + lengthOf(array), state.ints.size());
    }
    template <class F>
    void boolAt(std::size_t i, const F&) {
        need(i + 1, state.bools.size());
    }
    template <class A>
    void boolsAt(std::size_t i, const A& array) {
        need(i + lengthOf(array), state.bools.size());
    }
    template <class A>
    void boolsAt(std::size_t, const A&, IfMissing) {}
    template <class F>
    void byteAt(std::size_t i, const F&) {
        need(i + 1, state.uint8s.size());
    }
    template <class M>
    void bytesAt(std::size_t i, const M& memory) {
        need(i + lengthOf(memory), state.uint8s.size());
    }
    template <class M>
    void bytesAt(std::size_t, const M&, IfMissing) {}
    void flagAt(std::size_t i, std::uint8_t, bool) { need(i + 1, state.uint8s.size()); }
    template <class M>
    void chr(const M& memory, ChrRule rule) {
        if (rule == ChrRule::sameSizeNeeded) fits = fits && state.chr.size() == lengthOf(memory);
    }
};

// The second walk assigns; `accepted` false takes only what a refused record gives.
struct Assign {
    const MapperState& state;
    bool accepted = true;

    void mirroring(MirroringMode& mode, MirroringRule rule) {
        if (rule == MirroringRule::savedOnly) return;
        if (!accepted && rule != MirroringRule::restoredEvenIfRefused) return;
        if (state.mirroringMode <= static_cast<std::uint8_t>(MirroringMode::fourScreen))
            mode = static_cast<MirroringMode>(state.mirroringMode);
    }
    template <class F>
    void intAt(std::size_t i, F& field) {
        if (accepted) field = static_cast<F>(state.ints[i]);
    }
    template <class F>
    void intAt(std::size_t i, F& field, IfMissing missing) {
        if (!accepted) return;
        if (i < state.ints.size()) {
            field = static_cast<F>(state.ints[i]);
        } else if (!missing.keeps) {
            field = static_cast<F>(missing.value);
        }
    }
    template <class A>
    void intsAt(std::size_t i, A& array) {
        for (std::size_t k = 0; k < lengthOf(array); ++k) intAt(i + k, array[k]);
    }
    template <class F>
    void boolAt(std::size_t i, F& field) {
        if (accepted) field = state.bools[i];
    }
    template <class A>
    void boolsAt(std::size_t i, A& array) {
        for (std::size_t k = 0; k < lengthOf(array); ++k) boolAt(i + k, array[k]);
    }
    template <class A>
    void boolsAt(std::size_t i, A& array, IfMissing missing) {
        if (!accepted) return;
        if (i + lengthOf(array) <= state.bools.size()) {
            boolsAt(i, array);
        } else if (!missing.keeps) {
            std::fill(array.begin(), array.end(), missing.value != 0);
        }
    }
    template <class F>
    void byteAt(std::size_t i, F& field) {
        if (accepted) field = static_cast<F>(state.uint8s[i]);
    }
    template <class M>
    void bytesAt(std::size_t i, M& memory) {
        if (!accepted) return;
        for (std::size_t k = 0; k < lengthOf(memory); ++k)
            memory[k] = static_cast<std::remove_reference_t<decltype(memory[k])>>(state.uint8s[i + k]);
    }
    template <class M>
    void bytesAt(std::size_t i, M& memory, IfMissing missing) {
        if (!accepted) return;
        if (i + lengthOf(memory) <= state.uint8s.size()) {
            bytesAt(i, memory);
        } else if (!missing.keeps) {
            using E = std::remove_reference_t<decltype(memory[0])>;
            std::fill(memory.begin(), memory.end(), static_cast<E>(missing.value));
        }
    }
    void flagAt(std::size_t i, std::uint8_t mask, bool& flag) {
        if (accepted) flag = (state.uint8s[i] & mask) != 0;
    }
    template <class M>
    void chr(M& memory, ChrRule rule) {
        if (!accepted) return;
        if (rule == ChrRule::ramWhenWhole) {
            if (state.chr.size() >= 8192) memory.assign(state.chr.begin(), state.chr.begin() + 8192);
        } else {
            memory = state.chr;
        }
    }
};

// Board to record.
struct Capture {
    MapperState& state;

    template <class V>
    static V& slots(V& values, std::size_t end) {
        if (values.size() < end) values.resize(end);
        return values;
    }
    void mirroring(MirroringMode mode, MirroringRule) { state.mirroringMode = static_cast<std::uint8_t>(mode); }
    template <class F>
    void intAt(std::size_t i, const F& field, IfMissing = {}) {
        slots(state.ints, i + 1)[i] = static_cast<std::int64_t>(field);
    }
    template <class A>
    void intsAt(std::size_t i, const A& array) {
        for (std::size_t k = 0; k < lengthOf(array); ++k) intAt(i + k, array[k]);
    }
    template <class F>
    void boolAt(std::size_t i, const F& field) {
        slots(state.bools, i + 1)[i] = field;
    }
    template <class A>
    void boolsAt(std::size_t i, const A& array, IfMissing = {}) {
        for (std::size_t k = 0; k < lengthOf(array); ++k) boolAt(i + k, array[k]);
    }
    template <class F>
    void byteAt(std::size_t i, const F& field) {
        slots(state.uint8s, i + 1)[i] = static_cast<std::uint8_t>(field);
    }
    template <class M>
    void bytesAt(std::size_t i, const M& memory, IfMissing = {}) {
        auto& bytes = slots(state.uint8s, i + lengthOf(memory));
        for (std::size_t k = 0; k < lengthOf(memory); ++k) bytes[i + k] = static_cast<std::uint8_t>(memory[k]);
    }
    void flagAt(std::size_t i, std::uint8_t mask, bool flag) {
        auto& byte = slots(state.uint8s, i + 1)[i];
        if (flag) byte |= mask;
    }
    template <class M>
    void chr(const M& memory, ChrRule) {
        state.chr.assign(memory.begin(), memory.end());
    }
};

template <class Board>
MapperState capture(const Board& board) {
    MapperState state;
    Capture visit{state};
    Board::visitState(visit, board);
    return state;
}

// Whether the record was accepted; a refused one changes at most the mirroring.
template <class Board>
bool restore(Board& board, const MapperState& state) {
    Fits check{state};
    Board::visitState(check, std::as_const(board));
    Assign visit{state, check.fits};
    Board::visitState(visit, board);
    return check.fits;
}

}  // namespace board_fields
}  // namespace kestrel
