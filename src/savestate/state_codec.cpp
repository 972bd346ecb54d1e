/*
 * Turns a ConsoleState into a binary property list and back, with LZFSE compression around it for
 * files. Encoder, Decoder and BinaryDecoder are visitors handed to state_fields::visitRecord, so
 * the same record description drives writing and both ways of reading, and a nested record gets a
 * visitor of its own. The first failure clears a visitor's ok_, later fields are then skipped, and
 * the caller gets nothing rather than a partial state. Decoding passes checkPropertyList before
 * any value is read; binary input then goes to BinaryDecoder and other input to libplist, and the
 * two have to accept the same lists.
 */
#include "savestate/state_codec.h"

#include <plist/plist.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "savestate/binary_plist_bounds.h"
#include "savestate/binary_plist_writer.h"
#include "savestate/console_state_fields.h"
#include "savestate/lzfse/lzfse.h"
#include "savestate/property_list_gate.h"

namespace kestrel {

namespace {

using state_fields::Record;
using Ref = BinaryPlistWriter::Ref;

// bool satisfies std::integral but is left out here, because a property list has a boolean type of
// its own and bool fields have their own overloads.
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

    // Partial ordering prefers this overload for std::optional fields, so value() is not asked to
    // convert an optional.
    template <class T>
    void operator()(const char* key, const std::optional<T>& field) {
        if (!ok_ || !field) return;  // absent optional fields are left out
        add(key, optionalValue(*field));
    }

    template <Record R>
    std::optional<Ref> record(const R& r) {
        // The nested encoder shares the writer, so its objects land in the same list, but gathers
        // its own entries. The fields have to be written first, since the dictionary is made from
        // their references.
        Encoder nested(writer_);
        state_fields::visitRecord(nested, r);
        if (!nested.ok_) return std::nullopt;
        return writer_.dictionary(nested.entries_);
    }

private:
    // Takes the value's reference ready made, so a value enters the writer before its key. A pair
    // is stored only when both references exist; otherwise the whole record fails.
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
        // Signedness picks the writer call. An unsigned 64-bit value above 2^63 - 1 would turn
        // negative as a signed one, and fitInteger refuses negative numbers for unsigned fields on
        // the way back.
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
            // A vector<bool> may hand out a proxy instead of a bool; the cast makes a real T, so
            // the overload for T is chosen.
            std::optional<Ref> ref = value(static_cast<T>(item));
            if (!ref) return std::nullopt;
            refs.push_back(*ref);
        }
        return writer_.array(refs);
    }

    std::optional<Ref> optionalValue(const std::string& v) { return writer_.string(v); }
    // An optional byte vector is written as one data object, whereas a plain byte vector goes
    // through value() and becomes an array of integers. The readers make the same distinction in
    // readOptional and read, so a field that changes between optional and required also changes
    // its stored form.
    std::optional<Ref> optionalValue(const std::vector<std::uint8_t>& v) { return writer_.data(v); }

    BinaryPlistWriter& writer_;
    // Key and value references in the order the fields were visited, kept until record() turns
    // them into a dictionary.
    std::vector<std::pair<Ref, Ref>> entries_;
    bool ok_ = true;
};

// ---- reading

struct PlistDeleter {
    // plist_free releases a node with all its children, so a PlistPtr may own only a root or a
    // free-standing node. Nodes got from a dictionary or an array belong to their parent.
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist 2.2 hands every integer out as its low 64 bits. The 8-byte form is
// signed and the 16-byte form unsigned; the library reveals which one a node
// came from only through node comparison, so values with the top bit set are
// compared with a fresh (8-byte) node of the same bits.
struct IntegerValue {
    // When set, bits is the two's complement pattern of a negative 64-bit number; otherwise bits
    // is the value itself.
    bool negative = false;
    std::uint64_t bits = 0;
};

std::optional<IntegerValue> integerValue(plist_t node) {
    if (plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    // With the top bit clear both forms mean the same number, so the comparison node is made only
    // for the ambiguous values.
    if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return IntegerValue{false, bits};
    const PlistPtr probe(plist_new_uint(bits));
    // The comparison gives nonzero for equal nodes. For example, -1 stored in 8 bytes has all 64
    // bits set and equals the probe, so it is negative; the same bits from a 16-byte integer
    // differ from the probe and stand for 2^64 - 1.
    const bool eightByteForm = plist_compare_node_value(node, probe.get()) != 0;
    return IntegerValue{eightByteForm, bits};
}

// Stores the value only if T can hold it exactly and leaves out untouched otherwise, so nothing
// wraps or saturates. Both readers end here, which keeps their range rules the same.
template <Integer T>
bool fitInteger(IntegerValue v, T& out) {
    if (v.negative) {
        if constexpr (std::is_signed_v<T>) {
            const auto signedValue = static_cast<std::int64_t>(v.bits);
            // A negative value can only miss the lower bound: -200 is refused for an 8-bit signed
            // field, while -128 just fits.
            if (signedValue < std::numeric_limits<T>::min()) return false;
            out = static_cast<T>(signedValue);
            return true;
        } else {
            return false;
        }
    }
    // The maximum of T is never negative, so the comparison can be made unsigned. For an 8-bit
    // unsigned field 255 passes and 256 is refused.
    if (v.bits > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v.bits);
    return true;
}

// Reads one dictionary node of a libplist tree. It only borrows the nodes, so the tree must
// outlive it, while everything stored in the record is a copy.
class Decoder {
public:
    explicit Decoder(plist_t dictionary) : dictionary_(dictionary) {}

    bool ok() const { return ok_; }

    template <class T>
    void operator()(const char* key, T& field) {
        if (!ok_) return;
        plist_t node = plist_dict_get_item(dictionary_, key);
        // A required key that is missing fails just like one of the wrong type. The null test
        // comes first because read() needs a node.
        ok_ = node != nullptr && read(node, field);
    }

    template <class T>
    void operator()(const char* key, std::optional<T>& field) {
        if (!ok_) return;
        plist_t node = plist_dict_get_item(dictionary_, key);
        if (node == nullptr) {
            // An absent key is valid and clears whatever the field held before. A key that is
            // present with an unusable value still fails the record.
            field.reset();
            return;
        }
        T value;
        ok_ = readOptional(node, value);
        if (ok_) field = std::move(value);
    }

    template <Record R>
    static bool readRecord(plist_t node, R& r) {
        // The type is checked before the visit because every field lookup treats the node as a
        // dictionary.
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
        // There is no conversion between types: a boolean or a real number in the place of an
        // integer is refused.
        const std::optional<IntegerValue> value = integerValue(node);
        return value && fitInteger(*value, out);
    }

    static bool read(plist_t node, float& out) {
        if (plist_get_node_type(node) != PLIST_REAL) return false;
        double value = 0;
        plist_get_real_val(node, &value);
        // Converting a finite double beyond float's range is undefined, so 1e39, for instance, is
        // refused. Infinities and NaN have float counterparts and pass.
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
        out = static_cast<float>(value);
        return true;
    }

    static bool read(plist_t node, Date& out) {
        if (plist_get_node_type(node) != PLIST_DATE) return false;
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The two parts are joined again, so 1 second and 250000 microseconds give 1.25. Anything
        // finer than a microsecond is lost.
        out.secondsSince2001 = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
        return true;
    }

    // libplist keeps an ASCII string up to its first NUL but a UTF-16 one whole;
    // text with a NUL inside is refused.
    static bool read(plist_t node, std::string& out) {
        std::uint64_t length = 0;
        // The pointer goes to text the node owns, so it is copied and not freed. It is null when
        // the node is not a string.
        const char* text = plist_get_string_ptr(node, &length);
        if (text == nullptr || std::strlen(text) != length) return false;
        out.assign(text, length);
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
        // Reserving by the list's own count relies on the size and value limits that
        // checkPropertyList has already applied.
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
                // The loop is left with break rather than return because the iterator is allocated
                // by libplist and has to be freed on failure too.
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
        // libplist hands out an allocated copy of the data, freed below once it is in the vector.
        // A null pointer is acceptable only for empty data.
        if (bytes == nullptr && length > 0) return false;
        out.assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
        std::free(bytes);
        return true;
    }

    plist_t dictionary_;
    bool ok_ = true;
};

// libplist's UTF-16 to UTF-8 conversion, unpaired surrogates dropped, so that
// both readers see the same text.
std::string utf8FromUtf16(const std::uint8_t* units, std::uint64_t count) {
    std::string out;
    out.reserve(count);
    bool lead = false;
    std::uint32_t w = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint32_t c = (std::uint32_t{units[2 * k]} << 8) | units[2 * k + 1];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // lead is toggled, not set: a second high surrogate right after a first cancels it,
            // and a low one following them is dropped as well. Changing this would make the two
            // readers disagree on such text.
            lead = !lead;
            if (lead) w = 0x10000 + ((c & 0x3FF) << 10);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            if (!lead) continue;
            lead = false;
            // The low ten bits of w are still zero, so OR completes the code point. D83D DE00
            // gives 0x1F400, then 0x1F600, written as F0 9F 98 80.
            w |= c & 0x3FF;
            out += static_cast<char>(0xF0 + ((w >> 18) & 0x7));
            out += static_cast<char>(0x80 + ((w >> 12) & 0x3F));
            out += static_cast<char>(0x80 + ((w >> 6) & 0x3F));
            out += static_cast<char>(0x80 + (w & 0x3F));
        } else if (c >= 0x800) {
            out += static_cast<char>(0xE0 + (c >> 12));
            out += static_cast<char>(0x80 + ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 + (c & 0x3F));
        } else if (c >= 0x80) {
            out += static_cast<char>(0xC0 + (c >> 6));
            out += static_cast<char>(0x80 + (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What libplist's conversions of a date give on this machine: the truncation to
// a 32- or 64-bit integer yields the lowest value when out of range.
std::int32_t truncate32(double v) {
    // Both bounds are exact doubles and excluded, so -2147483648.9 still truncates to the lowest
    // value properly. NaN fails the comparisons and yields the lowest value too; a plain cast
    // would be undefined for these inputs.
    return v > -2147483649.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v)
                                                 : std::numeric_limits<std::int32_t>::min();
}
std::int64_t truncate64(double v) {
    // Here the lower bound is included, since a double cannot represent -2^63 - 1 as a limit to
    // exclude.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v)
                                                                    : std::numeric_limits<std::int64_t>::min();
}

// Gathers the bytes into an integer, most significant first, and copies its bits into a float or
// double. A log2Width of 2 means four bytes, so 3F C0 00 00 gives 1.5; the double branch needs a
// log2Width of 3.
double bigEndianReal(const std::uint8_t* bytes, std::uint8_t log2Width) {
    std::uint64_t bits = 0;
    for (int k = 0; k < (1 << log2Width); ++k) bits = (bits << 8) | bytes[k];
    if (log2Width == 2) {
        const auto narrow = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &narrow, sizeof value);
        return value;
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads a checked binary list straight into the records, accepting exactly what
// the libplist path accepts.
class BinaryDecoder {
public:
    BinaryDecoder(const BinaryPlist& list, const BinaryPlistObject& dictionary)
        : list_(list), dictionary_(dictionary) {}

    template <class T>
    void operator()(const char* key, T& field) {
        if (!ok_) return;
        const std::optional<BinaryPlistObject> value = find(key);
        ok_ = value && read(*value, field);
    }

    template <class T>
    void operator()(const char* key, std::optional<T>& field) {
        if (!ok_) return;
        const std::optional<BinaryPlistObject> value = find(key);
        if (!value) {
            field.reset();
            return;
        }
        T decoded;
        ok_ = readOptional(*value, decoded);
        if (ok_) field = std::move(decoded);
    }

    template <Record R>
    bool readRecord(const BinaryPlistObject& o, R& r) const {
        // Kind is the high half of an object's marker byte, and 0xD marks a dictionary. Only list_
        // is used from this decoder, so any instance on the same list can read any record.
        if (o.kind != 0xD) return false;
        BinaryDecoder nested(list_, o);
        state_fields::visitRecord(nested, r);
        return nested.ok_;
    }

private:
    // The first entry whose key, up to a NUL, is the given one.
    std::optional<BinaryPlistObject> find(const char* key) const {
        const std::size_t keyLength = std::strlen(key);
        for (std::uint64_t k = 0; k < dictionary_.size; ++k) {
            const BinaryPlistObject name = list_.object(list_.reference(dictionary_, k));
            bool same;
            if (name.kind == 0x5) {
                const char* text = reinterpret_cast<const char*>(list_.at(name.begin));
                // The length test guards the memcmp, and the byte after the match is read only
                // when the name is longer than the key.
                same = name.size >= keyLength && std::memcmp(text, key, keyLength) == 0 &&
                       (name.size == keyLength || text[keyLength] == '\0');
            } else {
                // c_str() ends at the first NUL, which gives UTF-16 names the same rule as the
                // ASCII ones above.
                same = std::strcmp(utf8FromUtf16(list_.at(name.begin), name.size).c_str(), key) == 0;
            }
            // A dictionary holds all its key references first and then all its values. With three
            // entries, the key at position 1 has its value at position 4.
            if (same) return list_.object(list_.reference(dictionary_, dictionary_.size + k));
        }
        return std::nullopt;
    }

    bool read(const BinaryPlistObject& o, bool& out) const {
        if (o.kind != 0x0) return false;
        out = o.low == 0x9;
        return true;
    }

    // 1, 2 and 4-byte integers are unsigned, 8-byte ones signed, and of a
    // 16-byte one only the low 64 bits count, as unsigned.
    template <Integer T>
    bool read(const BinaryPlistObject& o, T& out) const {
        if (o.kind != 0x1) return false;
        const std::size_t width = std::size_t{1} << o.low;
        // low is the base-2 logarithm of the width. A low of 4 means 16 bytes, of which the first
        // eight are skipped.
        const std::uint8_t* bytes = list_.at(o.begin + (width > 8 ? width - 8 : 0));
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < std::min<std::size_t>(width, 8); ++k) bits = (bits << 8) | bytes[k];
        // Only the 8-byte form carries a sign: one byte FF is 255, but eight of them are -1.
        const bool negative = width == 8 && bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return fitInteger(IntegerValue{negative, bits}, out);
    }

    bool read(const BinaryPlistObject& o, float& out) const {
        if (o.kind != 0x2) return false;
        const double value = bigEndianReal(list_.at(o.begin), o.low);
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
        out = static_cast<float>(value);
        return true;
    }

    bool read(const BinaryPlistObject& o, Date& out) const {
        if (o.kind != 0x3) return false;
        const double value = bigEndianReal(list_.at(o.begin), 3);
        const std::int32_t seconds = truncate32(value);
        const std::int32_t microseconds =
            truncate32(std::fabs((value - static_cast<double>(truncate64(value))) * 1000000));
        out.secondsSince2001 = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
        return true;
    }

    bool read(const BinaryPlistObject& o, std::string& out) const {
        if (o.kind == 0x5) {
            const char* text = reinterpret_cast<const char*>(list_.at(o.begin));
            // Text is cut at its first NUL, as libplist does with ASCII strings; the UTF-16 branch
            // below refuses such text instead.
            out.assign(text, std::find(text, text + o.size, '\0'));
            return true;
        }
        if (o.kind != 0x6) return false;
        out = utf8FromUtf16(list_.at(o.begin), o.size);
        return out.find('\0') == std::string::npos;
    }

    template <Record R>
    bool read(const BinaryPlistObject& o, R& r) const {
        return readRecord(o, r);
    }

    template <class T>
    bool read(const BinaryPlistObject& o, std::vector<T>& out) const {
        // A set (0xC) is laid out like an array (0xA) and is read as one, its elements in stored
        // order.
        if (o.kind != 0xA && o.kind != 0xC) return false;
        out.clear();
        out.reserve(o.size);
        for (std::uint64_t k = 0; k < o.size; ++k) {
            T value{};
            if (!read(list_.object(list_.reference(o, k)), value)) return false;
            out.push_back(value);
        }
        return true;
    }

    bool readOptional(const BinaryPlistObject& o, std::string& out) const { return read(o, out); }
    bool readOptional(const BinaryPlistObject& o, std::vector<std::uint8_t>& out) const {
        if (o.kind != 0x4) return false;
        out.assign(list_.at(o.begin), list_.at(o.begin) + o.size);
        return true;
    }

    // Held by reference, so the list has to outlive the decoder and every nested one.
    const BinaryPlist& list_;
    BinaryPlistObject dictionary_;
    bool ok_ = true;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeStatePropertyList(const ConsoleState& state) {
    BinaryPlistWriter writer;
    Encoder encoder(writer);
    // record() collects the fields in a nested encoder, so this outer one only lends its writer
    // and its own entries stay empty.
    const std::optional<Ref> root = encoder.record(state);
    if (!root) return std::nullopt;
    return writer.finish(*root);
}

std::optional<ConsoleState> decodeStatePropertyList(std::span<const std::uint8_t> bytes) {
    // Other formats leave before the check because the libplist path runs the same check itself.
    if (!BinaryPlist::isBinary(bytes)) return decodeStatePropertyListWithLibplist(bytes);
    if (checkPropertyList(bytes, maximumStatePropertyListSize) != PropertyListVerdict::ok) return std::nullopt;
    const std::optional<BinaryPlist> list = BinaryPlist::open(bytes, propertyListValueLimit(bytes.size()));
    if (!list) return std::nullopt;
    ConsoleState state;
    // The empty dictionary is never searched: this decoder exists only to call readRecord, which
    // starts a new one on the top object.
    if (!BinaryDecoder(*list, {}).readRecord(list->object(list->top()), state)) return std::nullopt;
    return state;
}

std::optional<ConsoleState> decodeStatePropertyListWithLibplist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    if (checkPropertyList(bytes, maximumStatePropertyListSize) != PropertyListVerdict::ok) return std::nullopt;
    plist_t rootNode = nullptr;
    // The size check above keeps the length within 8 MiB, so narrowing it to 32 bits loses
    // nothing.
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &rootNode);
    const PlistPtr root(rootNode);
    // A failed parse leaves rootNode null, and readRecord needs a real node.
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
    // The limit is given to the decompressor, so a small file that would expand beyond 8 MiB is
    // refused here, before the property list is looked at.
    const lzfse::Result<lzfse::Bytes> list = lzfse::decode(bytes, maximumStatePropertyListSize);
    if (!list) return std::nullopt;
    return decodeStatePropertyList(list.value());
}

}  // namespace kestrel
