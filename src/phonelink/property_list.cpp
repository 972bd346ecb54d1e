#include "phonelink/property_list.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kestrel {

namespace {

// Deeper nesting than any message of the link needs; refusing it keeps the recursion bounded.
constexpr int kMaxDepth = 32;
// Property-list dates count from 2001-01-01 00:00 UTC.
constexpr qint64 kPlistEpoch = 978307200;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QString takeString(char* text) {
    QString result = QString::fromUtf8(text ? text : "");
    std::free(text);
    return result;
}

std::optional<QVariant> toVariant(plist_t node, int depth, QString* error) {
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
            return QVariant(static_cast<qint64>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return QVariant(value);
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            return QVariant(takeString(text));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            QByteArray data(bytes ? bytes : "", bytes ? static_cast<qsizetype>(length) : 0);
            std::free(bytes);
            return QVariant(data);
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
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
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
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
        default:
            *error = QStringLiteral("The property list holds a value of an unsupported type");
            return std::nullopt;
    }
}

plist_t fromVariant(const QVariant& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return plist_new_bool(value.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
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
            return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            plist_t array = plist_new_array();
            for (const QVariant& item : value.toList()) {
                plist_t child = fromVariant(item, depth + 1);
                if (!child) {
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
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

std::optional<QVariant> decode(const QByteArray& bytes, bool binaryOnly, QString* error) {
    QString ignored;
    if (!error) error = &ignored;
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

std::optional<QVariant> decodeBinaryPropertyList(const QByteArray& bytes, QString* error) {
    return decode(bytes, true, error);
}

QByteArray encodeBinaryPropertyList(const QVariant& value) {
    PlistPtr root(fromVariant(value, 0));
    if (!root) return {};
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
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
