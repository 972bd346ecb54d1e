#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace kestrel {

// Property lists as QVariant values: bool, qint64 (integers), double, QString, QByteArray (data),
// QDateTime (date), QVariantList (array), QVariantMap (dictionary).

// No property list from outside is larger than the link's largest frame.
inline constexpr qsizetype kMaxPropertyListSize = 8 * 1024 * 1024;

// Decodes a binary or XML property list once it has passed checkPropertyList (nesting, values
// counted at every use of a shared object, kMaxPropertyListSize). On failure returns nothing and sets `error`.
std::optional<QVariant> decodePropertyList(const QByteArray& bytes, QString* error);
// Accepts only the binary form, as the link's frames use.
std::optional<QVariant> decodeBinaryPropertyList(const QByteArray& bytes, QString* error);

// Empty when the value holds a type a property list cannot carry.
QByteArray encodeBinaryPropertyList(const QVariant& value);
QByteArray encodeXmlPropertyList(const QVariant& value);

}  // namespace kestrel
