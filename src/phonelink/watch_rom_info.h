#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>

namespace kestrel {

// One ROM entry: in the library index and in the phone's ROM list.
struct WatchROMInfo {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString md5 MEMBER md5)
    Q_PROPERTY(QVariant fileSize READ fileSizeValue)

public:
    QString name;
    QString md5;
    std::optional<qint64> fileSize;

    // For QML: the size, or null when the phone gave none.
    QVariant fileSizeValue() const { return fileSize ? QVariant(*fileSize) : QVariant(); }

    friend bool operator==(const WatchROMInfo&, const WatchROMInfo&) = default;
};

QJsonObject toJson(const WatchROMInfo& info);
std::optional<WatchROMInfo> watchROMInfoFromJson(const QJsonValue& value);

// The JSON array form: compact text. Decoding fails as a whole when any element fails.
QByteArray encodeROMList(const QList<WatchROMInfo>& list);
std::optional<QList<WatchROMInfo>> decodeROMList(const QByteArray& json);

}  // namespace kestrel
