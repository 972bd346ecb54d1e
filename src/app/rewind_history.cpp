/*
 * Turns a console into a flat run of bytes and back, and keeps a sequence of such runs for
 * stepping backwards. SnapshotWriter and SnapshotReader walk the state's records and choose by
 * field type at compile time; the bytes carry no names or type tags, so a change to a branch in
 * one needs its counterpart in the other. RewindHistory encodes into a reused buffer, pushes the
 * result into the RewindBuffer, and restores from the newest entry after stepping back.
 */
#include "app/rewind_history.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "savestate/console_state_fields.h"
#include "savestate/state_capture.h"

namespace kestrel {

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct SnapshotWriter {
    std::vector<std::uint8_t>& out;

    void bytes(const void* data, std::size_t count) {
        const auto* first = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), first, first + count);
    }
    void length(std::size_t count) { put(static_cast<std::uint32_t>(count)); }

    template <class T>
    void operator()(const char*, const T& field) {
        put(field);
    }
    template <class T>
    void put(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            put(static_cast<std::uint8_t>(value));
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            bytes(&value, sizeof value);
        } else if constexpr (std::is_same_v<T, Date>) {
            // When it was taken is no part of the machine, and would differ every time.
        } else if constexpr (std::is_same_v<T, std::string>) {
            length(value.size());
            bytes(value.data(), value.size());
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
            // Must be tested before IsVector, which vector<bool> also matches: its bits are
            // packed, with no data() to copy from. Each bit takes a byte, so 8 flags become 4 + 8
            // = 12 bytes.
            length(value.size());
            for (const bool bit : value) put(bit);
        } else if constexpr (IsVector<T>::value) {
            length(value.size());
            // Elements are copied as raw memory, so the element type must be trivially copyable.
            bytes(value.data(), value.size() * sizeof(typename T::value_type));
        } else if constexpr (IsOptional<T>::value) {
            put(value.has_value());
            if (value) put(*value);
        } else {
            state_fields::visitRecord(*this, value);
        }
    }
};

// Once ok turns false it stays false and further reads consume nothing, so a caller can decode
// everything and check once at the end.
struct SnapshotReader {
    std::span<const std::uint8_t> in;
    bool ok = true;

    void bytes(void* data, std::size_t count) {
        if (!ok || in.size() < count) {
            ok = false;
            return;
        }
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (count) std::memcpy(data, in.data(), count);
        in = in.subspan(count);
    }
    // An element count, refused when the bytes left cannot hold that many elements.
    std::size_t length(std::size_t elementSize) {
        std::uint32_t count = 0;
        get(count);
        // Dividing avoids the overflow a multiplication could have. With 10 bytes left and 4-byte
        // elements, 10 / 4 = 2, so a count of 3 is refused before a vector is resized to it.
        if (!ok || count > in.size() / elementSize) {
            ok = false;
            return 0;
        }
        return count;
    }

    template <class T>
    void operator()(const char*, T& field) {
        get(field);
    }
    template <class T>
    void get(T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            std::uint8_t byte = 0;
            get(byte);
            value = byte != 0;
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            bytes(&value, sizeof value);
        } else if constexpr (std::is_same_v<T, Date>) {
        } else if constexpr (std::is_same_v<T, std::string>) {
            value.resize(length(1));
            bytes(value.data(), value.size());
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
            value.resize(length(1));
            for (std::size_t i = 0; i < value.size(); ++i) {
                bool bit = false;
                get(bit);
                value[i] = bit;
            }
        } else if constexpr (IsVector<T>::value) {
            using Element = typename T::value_type;
            value.resize(length(sizeof(Element)));
            bytes(value.data(), value.size() * sizeof(Element));
        } else if constexpr (IsOptional<T>::value) {
            bool present = false;
            get(present);
            if (!present) {
                value.reset();
                return;
            }
            get(value.emplace());
        } else {
            state_fields::visitRecord(*this, value);
        }
    }
};

}  // namespace

void encodeSnapshot(Console& console, std::vector<std::uint8_t>& out) {
    out.clear();
    const ConsoleState state = captureState(console, false);
    SnapshotWriter writer{out};
    writer.put(state);
    // The joypads are the host's and no part of a save state, but a game may be between a
    // strobe and its reads.
    for (const Controller& pad : console.cpu.controllers) {
        // One byte each for two pads makes the four bytes that restoreSnapshot reads after the
        // state.
        writer.put(pad.index);
        writer.put(pad.strobe);
    }
}

bool restoreSnapshot(Console& console, std::span<const std::uint8_t> snapshot, const SettingsStore& settings) {
    SnapshotReader reader{snapshot};
    ConsoleState state;
    reader.get(state);
    std::array<std::uint8_t, 4> pads{};
    for (std::uint8_t& byte : pads) reader.get(byte);
    // Leftover bytes count as failure too. Decoding went into locals, so the console is still
    // untouched here.
    if (!reader.ok || !reader.in.empty()) return false;
    if (!restoreState(console, state, settings)) return false;
    // Set after restoreState, so that the restore cannot overwrite them; player 1 takes pads[2]
    // and pads[3].
    for (int player = 0; player < 2; ++player) {
        console.cpu.controllers[player].index = pads[2 * player];
        console.cpu.controllers[player].strobe = pads[2 * player + 1];
    }
    return true;
}

RewindHistory::RewindHistory(std::size_t byteBudget, std::size_t maxSnapshots) : buffer_(byteBudget, maxSnapshots) {}

void RewindHistory::capture(Console& console) {
    encodeSnapshot(console, encoded_);
    buffer_.push(encoded_);
}

// Only the snapshot finally reached is decoded; those passed over just have their differences
// undone. With 5 snapshots held and steps = 10, it takes 4 and restores the oldest.
int RewindHistory::stepBack(Console& console, int steps, const SettingsStore& settings) {
    int taken = 0;
    while (taken < steps && buffer_.stepBack()) ++taken;
    if (buffer_.size() > 0) restoreSnapshot(console, buffer_.newest(), settings);
    return taken;
}

}  // namespace kestrel
