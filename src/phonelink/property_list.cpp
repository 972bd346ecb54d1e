/*
 * Converts property lists to QVariant trees and back, using libplist for both the binary and the
 * XML form. Both public decoders go through decode, which checks the raw bytes for size, depth,
 * value count and NUL characters before the library builds its nodes; toVariant then copies those
 * nodes into Qt values. The encoders go the other way: fromVariant builds a node tree, the library
 * serializes it, and the buffer is copied into a QByteArray. A failed decode gives nullopt and an
 * error text, a failed encode an empty array. No state is kept between calls.
 */
#include "phonelink/property_list.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <cstdlib>
#include <limits>
#include <memory>

#include "savestate/property_list_gate.h"

namespace kestrel {

namespace {

// The same limit as the check before decoding; kept here for what is encoded.
constexpr int kMaxDepth = static_cast<int>(maximumPropertyListDepth);
// Property-list dates count from 2001-01-01 00:00 UTC.
constexpr qint64 kPlistEpoch = 978307200;

// Freeing the root frees the whole tree below it, so one owner at the top is enough and child
// nodes must not get an owner of their own.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Takes ownership of a malloc'ed C string from the library and frees it after copying; null gives
// an empty string.
QString takeString(char* text) {
    QString result = QString::fromUtf8(text ? text : "");
    std::free(text);
    return result;
}

// Copies a node and everything below it into Qt values, so the result outlives the tree. The node
// stays owned by the caller, and error must not be null, which decode sees to. One failing child
// abandons the whole conversion, so a partial result is not returned.
std::optional<QVariant> toVariant(plist_t node, int depth, QString* error) {
    // The root has depth 0, so a node at exactly kMaxDepth still passes.
    if (depth > kMaxDepth) {
        *error = QStringLiteral("The property list is nested too deeply");
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return QVariant(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // The cast keeps the bit pattern: a stored 2^64-1 becomes -1, which undoes the cast
            // that fromVariant applies to signed values.
            return QVariant(static_cast<qint64>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return QVariant(value);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            // The pointer belongs to the node and must not be freed; fromUtf8 makes the copy.
            const char* text = plist_get_string_ptr(node, &length);
            return QVariant(QString::fromUtf8(text ? text : "", text ? static_cast<qsizetype>(length) : 0));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return QVariant(QByteArray(bytes ? bytes : "", bytes ? static_cast<qsizetype>(length) : 0));
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // The sum is done in 64 bits because kPlistEpoch is qint64. With 1 second and 500000
            // microseconds the result is 1500 ms after the property-list epoch.
            return QVariant(QDateTime::fromMSecsSinceEpoch((kPlistEpoch + seconds) * 1000 + micros / 1000, Qt::UTC));
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t size = plist_array_get_size(node);
            for (uint32_t i = 0; i < size; ++i) {
                std::optional<QVariant> item = toVariant(plist_array_get_item(node, i), depth + 1, error);
                if (!item) return std::nullopt;
                list.append(std::move(*item));
            }
            return QVariant(list);
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            // The library allocates the iterator with malloc and leaves it to the caller; the
            // owner frees it on the early return below as well.
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                // A null value marks the end of the dictionary. The key is a copy that belongs to
                // us, while the value still belongs to the dictionary.
                if (!value) {
                    std::free(key);
                    break;
                }
                const QString name = takeString(key);
                std::optional<QVariant> item = toVariant(value, depth + 1, error);
                if (!item) return std::nullopt;
                map.insert(name, std::move(*item));
            }
            return QVariant(map);
        }
        // Reached for node types with no case above, such as PLIST_UID.
        default:
            *error = QStringLiteral("The property list holds a value of an unsupported type");
            return std::nullopt;
    }
}

// Builds a node tree that the caller must free, or returns null when a value is nested too deeply
// or has a type without a case here, an invalid QVariant included. Null from a child passes up
// through every level, so one such value makes the whole encoding fail.
plist_t fromVariant(const QVariant& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return plist_new_bool(value.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
            // A negative number travels as its two's complement: -1 is stored as 2^64-1.
            return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return plist_new_uint(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(value.toDouble());
        case QMetaType::QString:
            return plist_new_string(value.toString().toUtf8().constData());
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
        }
        case QMetaType::QDateTime: {
            const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpoch * 1000;
            // Division and remainder both round toward zero, so the two parts share a sign and
            // still add up before the epoch: -1500 ms gives -1 second and -500000 microseconds.
            return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            plist_t array = plist_new_array();
            for (const QVariant& item : value.toList()) {
                plist_t child = fromVariant(item, depth + 1);
                if (!child) {
                    // Also frees the children appended so far, since appending hands them over to
                    // the array.
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            // Held in a local because toMap returns a new map on each call, and both iterators
            // must come from the same one.
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                plist_t child = fromVariant(it.value(), depth + 1);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
            }
            return dict;
        }
        default:
            return nullptr;
    }
}

// Takes at most 8 bytes, the width of the result; the bytes 01 02 give 258.
quint64 readBigEndian(const uchar* bytes, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The property-list library aborts the process when it is asked for a string or a dictionary key
// that holds a NUL character. The binary form can carry one, so every string object in the
// offset table is looked at first; the structure is checked only as far as that needs.
bool binaryStringsHaveNoNul(const QByteArray& bytes, QString* error) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const auto size = static_cast<quint64>(bytes.size());
    const auto malformed = [&] {
        *error = QStringLiteral("The binary property list is malformed");
        return false;
    };
    constexpr quint64 kHeader = 8;
    constexpr quint64 kTrailer = 32;
    if (size < kHeader + kTrailer) return malformed();
    const uchar* trailer = data + size - kTrailer;
    const int offsetSize = trailer[6];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    // Keeping tableOffset at or below size - kTrailer means the subtraction on the next line
    // cannot wrap.
    if (offsetSize < 1 || offsetSize > 8 || tableOffset < kHeader || tableOffset > size - kTrailer) return malformed();
    // Dividing avoids a product that could overflow. With 100 bytes, a table at 60 and 1-byte
    // offsets, 100 - 32 - 60 leaves room for 8 objects.
    if (objectCount > (size - kTrailer - tableOffset) / static_cast<quint64>(offsetSize)) return malformed();
    for (quint64 i = 0; i < objectCount; ++i) {
        const quint64 offset = readBigEndian(data + tableOffset + i * static_cast<quint64>(offsetSize), offsetSize);
        if (offset < kHeader || offset >= tableOffset) return malformed();
        const uchar marker = data[offset];
        const int type = marker >> 4;
        if (type != 0x5 && type != 0x6) continue;  // ASCII and UTF-16 strings; keys are strings too
        // The low four bits hold a short length, so 0x53 is an ASCII string of three characters.
        // 0x0F means that an integer object with the real length follows: in 5F 10 14, lengthSize
        // is 1, the length is 20 and the text starts at offset + 3.
        quint64 length = marker & 0x0F;
        quint64 start = offset + 1;
        if (length == 0x0F) {
            if (start >= tableOffset || (data[start] >> 4) != 0x1) return malformed();
            const int lengthSize = 1 << (data[start] & 0x0F);
            // A low nibble of 15 would give 32768 here, so the width is limited to what
            // readBigEndian can hold before any byte is read.
            if (lengthSize > 8 || start + 1 + static_cast<quint64>(lengthSize) > tableOffset) return malformed();
            length = readBigEndian(data + start + 1, lengthSize);
            start += 1 + static_cast<quint64>(lengthSize);
        }
        const quint64 unit = type == 0x6 ? 2 : 1;
        // Start is at most tableOffset by now, so the difference cannot wrap, and dividing by the
        // unit avoids doubling a huge length.
        if (length > (tableOffset - start) / unit) return malformed();
        for (quint64 at = 0; at < length; ++at) {
            // A UTF-16 unit is NUL when both its bytes are zero; the letter A, 00 41, has one zero
            // byte and passes.
            const bool nul = unit == 1 ? data[start + at] == 0 : (data[start + 2 * at] | data[start + 2 * at + 1]) == 0;
            if (nul) {
                *error = QStringLiteral("The property list holds a string with a NUL character");
                return false;
            }
        }
    }
    return true;
}

// Shared path of both decoders. The order matters: each check must be done before the library
// parses the bytes, and error is made non-null first because every later step writes through it.
std::optional<QVariant> decode(const QByteArray& bytes, bool binaryOnly, QString* error) {
    QString ignored;
    if (!error) error = &ignored;
    // The upper bound also makes the narrowing to uint32_t below lossless.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max()) {
        *error = QStringLiteral("The data is not a property list");
        return std::nullopt;
    }
    const auto length = static_cast<uint32_t>(bytes.size());
    const bool binary = plist_is_binary(bytes.constData(), length) != 0;
    if (binaryOnly && !binary) {
        *error = QStringLiteral("The data is not a binary property list");
        return std::nullopt;
    }
    // Bounded before the library builds a node of it: it would copy a shared object at every use,
    // and it recurses once per level of nesting.
    switch (checkPropertyList(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())},
        kMaxPropertyListSize)) {
        case PropertyListVerdict::ok:
            break;
        case PropertyListVerdict::tooLarge:
            *error = QStringLiteral("The property list is larger than %1 bytes").arg(kMaxPropertyListSize);
            return std::nullopt;
        case PropertyListVerdict::tooDeep:
            *error = QStringLiteral("The property list is nested too deeply");
            return std::nullopt;
        case PropertyListVerdict::tooManyValues:
            *error = QStringLiteral("The property list holds too many values for its size");
            return std::nullopt;
        case PropertyListVerdict::malformed:
            *error = binary ? QStringLiteral("The binary property list is malformed")
                            : QStringLiteral("The data is not a property list");
            return std::nullopt;
    }
    if (binary && !binaryStringsHaveNoNul(bytes, error)) return std::nullopt;
    // XML 1.0 has no NUL character; the library would cut strings short at one.
    if (!binary && bytes.contains('\0')) {
        *error = QStringLiteral("The property list holds a NUL character");
        return std::nullopt;
    }
    // Starts as null because a root that is still null after parsing is how failure is recognised.
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(bytes.constData(), length, &root);
    } else {
        plist_from_xml(bytes.constData(), length, &root);
    }
    PlistPtr owner(root);
    if (!root) {
        *error = QStringLiteral("The data is not a property list");
        return std::nullopt;
    }
    return toVariant(root, 0, error);
}

}  // namespace

std::optional<QVariant> decodePropertyList(const QByteArray& bytes, QString* error) {
    return decode(bytes, false, error);
}

// Refuses XML input that decodePropertyList would accept.
std::optional<QVariant> decodeBinaryPropertyList(const QByteArray& bytes, QString* error) {
    return decode(bytes, true, error);
}

// An empty result means that the value could not be encoded, since even an empty map yields bytes.
QByteArray encodeBinaryPropertyList(const QVariant& value) {
    PlistPtr root(fromVariant(value, 0));
    if (!root) return {};
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    // Copied before the library's buffer is released with its own free function.
    QByteArray result(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return result;
}

QByteArray encodeXmlPropertyList(const QVariant& value) {
    PlistPtr root(fromVariant(value, 0));
    if (!root) return {};
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &text, &length);
    QByteArray result(text, static_cast<qsizetype>(length));
    plist_to_xml_free(text);
    return result;
}

}  // namespace kestrel
