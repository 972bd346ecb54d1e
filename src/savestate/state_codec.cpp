#include "savestate/state_codec.h"

#include <plist/plist.h>

#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "savestate/binary_plist_bounds.h"
#include "savestate/binary_plist_writer.h"
#include "savestate/console_state_fields.h"
#include "savestate/lzfse/lzfse.h"

namespace kestrel {

namespace {

using state_fields::Record;
using Ref = BinaryPlistWriter::Ref;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// ---- writing

class Encoder {
public:
    explicit Encoder(BinaryPlistWriter& writer) : writer_(writer) {}

    template <class T>
    void operator()(const char* key, const T& field) {
        if (!ok_) return;
        add(key, value(field));
    }

    template <class T>
    void operator()(const char* key, const std::optional<T>& field) {
        if (!ok_ || !field) return;  // absent optional fields are left out
        add(key, optionalValue(*field));
    }

    template <Record R>
    std::optional<Ref> record(const R& r) {
        Encoder nested(writer_);
        state_fields::visitRecord(nested, r);
        if (!nested.ok_) return std::nullopt;
        return writer_.dictionary(nested.entries_);
    }

private:
    void add(const char* key, std::optional<Ref> ref) {
        const std::optional<Ref> keyRef = writer_.string(key);
        if (!ref || !keyRef) {
            ok_ = false;
            return;
        }
        entries_.emplace_back(*keyRef, *ref);
    }

    std::optional<Ref> value(bool v) { return writer_.boolean(v); }
    template <Integer T>
    std::optional<Ref> value(T v) {
        if constexpr (std::is_signed_v<T>) {
            return writer_.integer(v);
        } else {
            return writer_.unsignedInteger(v);
        }
    }
    std::optional<Ref> value(float v) { return writer_.real(v); }
    std::optional<Ref> value(const Date& v) { return writer_.date(v.secondsSince2001); }
    std::optional<Ref> value(const std::string& v) { return writer_.string(v); }
    template <Record R>
    std::optional<Ref> value(const R& r) {
        return record(r);
    }
    template <class T>
    std::optional<Ref> value(const std::vector<T>& items) {
        std::vector<Ref> refs;
        refs.reserve(items.size());
        for (const auto& item : items) {
            std::optional<Ref> ref = value(static_cast<T>(item));
            if (!ref) return std::nullopt;
            refs.push_back(*ref);
        }
        return writer_.array(refs);
    }

    std::optional<Ref> optionalValue(const std::string& v) { return writer_.string(v); }
    std::optional<Ref> optionalValue(const std::vector<std::uint8_t>& v) { return writer_.data(v); }

    BinaryPlistWriter& writer_;
    std::vector<std::pair<Ref, Ref>> entries_;
    bool ok_ = true;
};

// ---- reading

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist 2.2 hands every integer out as its low 64 bits. The 8-byte form is
// signed and the 16-byte form unsigned; the library reveals which one a node
// came from only through node comparison, so values with the top bit set are
// compared with a fresh (8-byte) node of the same bits.
struct IntegerValue {
    bool negative = false;
    std::uint64_t bits = 0;
};

std::optional<IntegerValue> integerValue(plist_t node) {
    if (plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return IntegerValue{false, bits};
    const PlistPtr probe(plist_new_uint(bits));
    const bool eightByteForm = plist_compare_node_value(node, probe.get()) != 0;
    return IntegerValue{eightByteForm, bits};
}

template <Integer T>
bool fitInteger(IntegerValue v, T& out) {
    if (v.negative) {
        if constexpr (std::is_signed_v<T>) {
            const auto signedValue = static_cast<std::int64_t>(v.bits);
            if (signedValue < std::numeric_limits<T>::min()) return false;
            out = static_cast<T>(signedValue);
            return true;
        } else {
            return false;
        }
    }
    if (v.bits > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v.bits);
    return true;
}

class Decoder {
public:
    explicit Decoder(plist_t dictionary) : dictionary_(dictionary) {}

    bool ok() const { return ok_; }

    template <class T>
    void operator()(const char* key, T& field) {
        if (!ok_) return;
        plist_t node = plist_dict_get_item(dictionary_, key);
        ok_ = node != nullptr && read(node, field);
    }

    template <class T>
    void operator()(const char* key, std::optional<T>& field) {
        if (!ok_) return;
        plist_t node = plist_dict_get_item(dictionary_, key);
        if (node == nullptr) {
            field.reset();
            return;
        }
        T value;
        ok_ = readOptional(node, value);
        if (ok_) field = std::move(value);
    }

    template <Record R>
    static bool readRecord(plist_t node, R& r) {
        if (plist_get_node_type(node) != PLIST_DICT) return false;
        Decoder nested(node);
        state_fields::visitRecord(nested, r);
        return nested.ok_;
    }

private:
    static bool read(plist_t node, bool& out) {
        if (plist_get_node_type(node) != PLIST_BOOLEAN) return false;
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = value != 0;
        return true;
    }

    template <Integer T>
    static bool read(plist_t node, T& out) {
        const std::optional<IntegerValue> value = integerValue(node);
        return value && fitInteger(*value, out);
    }

    static bool read(plist_t node, float& out) {
        if (plist_get_node_type(node) != PLIST_REAL) return false;
        double value = 0;
        plist_get_real_val(node, &value);
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
        out = static_cast<float>(value);
        return true;
    }

    static bool read(plist_t node, Date& out) {
        if (plist_get_node_type(node) != PLIST_DATE) return false;
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        out.secondsSince2001 = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
        return true;
    }

    static bool read(plist_t node, std::string& out) {
        if (plist_get_node_type(node) != PLIST_STRING) return false;
        char* text = nullptr;
        plist_get_string_val(node, &text);
        if (text == nullptr) return false;
        out.assign(text);
        std::free(text);
        return true;
    }

    template <Record R>
    static bool read(plist_t node, R& r) {
        return readRecord(node, r);
    }

    template <class T>
    static bool read(plist_t node, std::vector<T>& out) {
        if (plist_get_node_type(node) != PLIST_ARRAY) return false;
        out.clear();
        out.reserve(plist_array_get_size(node));
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(node, &iterator);
        if (iterator == nullptr) return false;
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator, &item);
            if (item == nullptr) break;
            T value{};
            if (!read(item, value)) {
                ok = false;
                break;
            }
            out.push_back(value);
        }
        std::free(iterator);
        return ok;
    }

    static bool readOptional(plist_t node, std::string& out) { return read(node, out); }
    static bool readOptional(plist_t node, std::vector<std::uint8_t>& out) {
        if (plist_get_node_type(node) != PLIST_DATA) return false;
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        if (bytes == nullptr && length > 0) return false;
        out.assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
        std::free(bytes);
        return true;
    }

    plist_t dictionary_;
    bool ok_ = true;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeStatePropertyList(const ConsoleState& state) {
    BinaryPlistWriter writer;
    Encoder encoder(writer);
    const std::optional<Ref> root = encoder.record(state);
    if (!root) return std::nullopt;
    return writer.finish(*root);
}

std::optional<ConsoleState> decodeStatePropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > maximumStatePropertyListSize) return std::nullopt;
    if (!binaryPlistExpandsWithin(bytes, maximumStatePropertyListNodes)) return std::nullopt;
    plist_t rootNode = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &rootNode);
    const PlistPtr root(rootNode);
    if (!root) return std::nullopt;
    ConsoleState state;
    if (!Decoder::readRecord(root.get(), state)) return std::nullopt;
    return state;
}

std::optional<std::vector<std::uint8_t>> encodeState(const ConsoleState& state) {
    const std::optional<std::vector<std::uint8_t>> list = encodeStatePropertyList(state);
    if (!list) return std::nullopt;
    lzfse::Result<lzfse::Bytes> compressed = lzfse::encode(*list);
    if (!compressed) return std::nullopt;
    return std::move(compressed).value();
}

std::optional<ConsoleState> decodeState(std::span<const std::uint8_t> bytes) {
    const lzfse::Result<lzfse::Bytes> list = lzfse::decode(bytes, maximumStatePropertyListSize);
    if (!list) return std::nullopt;
    return decodeStatePropertyList(list.value());
}

}  // namespace kestrel
