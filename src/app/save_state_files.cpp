/*
 * Stores one save state per ROM in a file named by its MD5, and passes copies to the phone link.
 * Loading, writing and sending all get their path from the same function, and an empty path stops
 * them before they touch the disk. Both writers encode the state completely before opening a file,
 * so a failed encoding leaves the earlier file as it was.
 */
#include "app/save_state_files.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <span>

#include "phonelink/file_name_rule.h"
#include "savestate/state_codec.h"

namespace kestrel {

namespace {

// QSaveFile collects the bytes in a temporary file and puts it in place of the old one on commit,
// so a reader doesn't meet a half-written state.
bool writeAtomically(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

QString autoStatePath(const QString& saveStatesDirectory, const QString& md5) {
    if (!isSafeFileNameComponent(md5)) return {};
    return saveStatesDirectory + QLatin1Char('/') + md5 + QStringLiteral(".watchstate");
}

std::optional<ConsoleState> loadAutoState(const QString& saveStatesDirectory, const QString& md5) {
    const QString path = autoStatePath(saveStatesDirectory, md5);
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error is checked before the bytes
    // are decoded.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return decodeState(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())));
}

bool writeAutoState(const ConsoleState& state, const QString& saveStatesDirectory, const QString& md5) {
    const QString path = autoStatePath(saveStatesDirectory, md5);
    if (path.isEmpty()) return false;
    const std::optional<std::vector<std::uint8_t>> bytes = encodeState(state);
    return bytes && writeAtomically(path, *bytes);
}

bool sendStateToPhone(const ConsoleState& state, const QString& md5, WatchLink& link,
                      const QString& outgoingDirectory) {
    const QString path = autoStatePath(outgoingDirectory, md5);
    if (path.isEmpty()) return false;
    const std::optional<std::vector<std::uint8_t>> bytes = encodeState(state);
    if (!bytes || !writeAtomically(path, *bytes)) return false;
    // The timestamp is in seconds with a fraction: 1500 ms becomes 1.5.
    const QVariantMap metadata{
        {QStringLiteral("romMD5"), md5},
        {QStringLiteral("fileType"), QStringLiteral("savestate")},
        {QStringLiteral("timestamp"), static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
    };
    // The file is complete on disk by now. Returning true means the transfer was handed over, not
    // that it arrived.
    link.transferFile(path, metadata);
    return true;
}

}  // namespace kestrel
