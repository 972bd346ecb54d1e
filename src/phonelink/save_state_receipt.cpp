/*
 * Reads the received file completely into memory before it opens the destination, so a source that
 * cannot be read leaves the state already stored for that ROM as it was.
 */
#include "phonelink/save_state_receipt.h"

#include <QFile>
#include <QSaveFile>

#include "phonelink/file_name_rule.h"

namespace kestrel {

bool receiveStateFromPhone(const QString& saveStatesDirectory, const QString& file, const QVariantMap& metadata) {
    const QVariant value = metadata.value(QStringLiteral("romMD5"));
    const QString romMD5 = value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    if (!isSafeFileNameComponent(romMD5)) return false;

    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) return false;
    // Written beside the destination and renamed over it: a failure keeps the previous state.
    QSaveFile destination(saveStatesDirectory + QLatin1Char('/') + romMD5 + QStringLiteral(".watchstate"));
    if (!destination.open(QIODevice::WriteOnly)) return false;
    destination.write(bytes);
    // commit() also fails after an earlier failed write, so the result of write() needs no check
    // of its own.
    return destination.commit();
}

}  // namespace kestrel
