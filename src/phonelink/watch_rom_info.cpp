/*
 * Translates ROM entries to and from JSON, singly and as a list; the list form serves both the
 * index on disk and the list the phone sends.
 */
#include "phonelink/watch_rom_info.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrel {

QJsonObject toJson(const WatchROMInfo& info) {
    QJsonObject object{{QStringLiteral("name"), info.name}, {QStringLiteral("md5"), info.md5}};
    // An unknown size leaves the key out instead of writing null; the reader accepts both.
    if (info.fileSize) object.insert(QStringLiteral("fileSize"), QJsonValue(*info.fileSize));
    return object;
}

// The name and the MD5 must be JSON strings. A missing or null fileSize gives an entry without a
// size, but a fileSize of another type rejects the whole entry.
std::optional<WatchROMInfo> watchROMInfoFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue md5 = object.value(QStringLiteral("md5"));
    if (!name.isString() || !md5.isString()) return std::nullopt;
    WatchROMInfo info{name.toString(), md5.toString(), std::nullopt};
    const QJsonValue size = object.value(QStringLiteral("fileSize"));
    if (!size.isUndefined() && !size.isNull()) {
        if (!size.isDouble()) return std::nullopt;
        // toInteger returns its default only for a number that is not an exact integer, so two
        // different defaults tell an integer from a fraction or an out-of-range value.
        const qint64 a = size.toInteger(0);
        // For 1.5 the two calls give 0 and 1, so the entry is refused; for 2048 both give 2048.
        const qint64 b = size.toInteger(1);
        if (a != b) return std::nullopt;
        info.fileSize = a;
    }
    return info;
}

QByteArray encodeROMList(const QList<WatchROMInfo>& list) {
    QJsonArray array;
    for (const WatchROMInfo& info : list) array.append(toJson(info));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<WatchROMInfo>> decodeROMList(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // An empty array passes and yields an empty list, which callers can tell from the nullopt of a
    // failed decode.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<WatchROMInfo> list;
    const QJsonArray array = document.array();
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<WatchROMInfo> info = watchROMInfoFromJson(element);
        if (!info) return std::nullopt;
        list.append(std::move(*info));
    }
    return list;
}

}  // namespace kestrel
