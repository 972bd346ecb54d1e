/*
 * Sets a save state that could not be restored aside under a name built from its ROM's MD5, and
 * logs the outcome. An MD5 unfit for a file name ends the work before any file is touched;
 * otherwise a rename is tried first and a copy second.
 */
#include "phonelink/refused_state.h"

#include <QFile>
#include <QSaveFile>

#include "phonelink/file_name_rule.h"

namespace kestrel {

QString refusedStatePath(const QString& saveStatesDirectory, const QString& md5) {
    if (!isSafeFileNameComponent(md5)) return {};
    return saveStatesDirectory + QLatin1Char('/') + md5 + QStringLiteral(".watchstate.rejected");
}

bool moveRefusedStateAside(const QString& stateFile, const QString& saveStatesDirectory, const QString& md5,
                           const QString& reason, const WatchLogFunction& log) {
    const QString destination = refusedStatePath(saveStatesDirectory, md5);
    if (destination.isEmpty()) return false;
    QString error;
    bool moved = replaceFile(stateFile, destination, &error);
    if (!moved) {
        // Another file system: a copy, then the original goes.
        QFile source(stateFile);
        // QSaveFile puts the new content in place only at commit, so a short write leaves an older
        // rejected state intact.
        QSaveFile copy(destination);
        if (source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) {
            const QByteArray bytes = source.readAll();
            moved = source.error() == QFileDevice::NoError && copy.write(bytes) == bytes.size() && copy.commit();
        }
        // Only a committed copy lets the original go; until then it may be the sole one.
        if (moved) QFile::remove(stateFile);
    }
    watchLog(log, QStringLiteral("Refused the save state for ") + md5 + QStringLiteral(": ") + reason +
                      (moved ? QStringLiteral("; kept as ") + md5 + QStringLiteral(".watchstate.rejected")
                             : QStringLiteral("; it could not be kept aside: ") + error));
    return moved;
}

}  // namespace kestrel
