/*
 * Brings ROM files from the user's disk into the store and reports the outcome. The intake's two
 * entry points both end in addBatch, which imports the paths one after another and gathers their
 * messages. For each path importROMFile looks at the file's kind and size, reads and parses it,
 * and only then gives the path and MD5 to the store. A refusal ends the work on that file, not on
 * the batch.
 */
#include "app/rom_file_intake.h"

#include <QFile>
#include <QFileInfo>
#include <span>

#include "machine/cartridge.h"
#include "phonelink/watch_error.h"
#include "phonelink/watch_rom_store.h"

namespace kestrel {

namespace {

QString quoted(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

ROMFileImport refused(const QString& message) {
    return {false, {}, {}, message};
}

}  // namespace

ROMFileImport importROMFile(WatchROMStore& store, const QString& path, const WatchLogFunction& log) {
    const QFileInfo info(path);
    // A path that ends in a slash has no file name, so the messages then show the whole path.
    const QString shown = quoted(info.fileName().isEmpty() ? path : info.fileName());
    // The log gets the full path and the technical cause, while the caller gets a result that
    // holds only the text for the screen.
    const auto refuse = [&](const QString& message, const QString& cause) {
        watchLog(log, QStringLiteral("Refused ROM file ") + path + QStringLiteral(": ") + cause);
        return refused(message);
    };
    if (!info.exists()) return refuse(shown + QStringLiteral(" was not found."), QStringLiteral("not found"));
    if (info.isDir()) return refuse(shown + QStringLiteral(" is a folder, not a ROM."), QStringLiteral("a folder"));
    // Devices and pipes are no ROM files, and opening a pipe would wait for a writer.
    if (!info.isFile()) {
        return refuse(shown + QStringLiteral(" is not an NES ROM."), QStringLiteral("not a regular file"));
    }
    const QString tooLarge = shown + QStringLiteral(" is too large for a ROM (over 8 MiB).");
    if (info.size() > kMaxROMFileSize) return refuse(tooLarge, QStringLiteral("over 8 MiB"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return refuse(shown + QStringLiteral(" cannot be read."), file.errorString());
    }
    // One byte past the limit tells a file that grew since it was looked at.
    const QByteArray bytes = file.read(kMaxROMFileSize + 1);
    // A failed read can leave the array empty or short. Without this check before the parse, the
    // message would blame the file's content instead of the read.
    if (file.error() != QFileDevice::NoError) {
        return refuse(shown + QStringLiteral(" cannot be read."), file.errorString());
    }
    // The limit is 8 × 1024 × 1024 = 8388608 bytes: a file of exactly that size passes, while
    // 8388609 bytes read mean that it is larger.
    if (bytes.size() > kMaxROMFileSize) return refuse(tooLarge, QStringLiteral("over 8 MiB"));
    file.close();

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // The span borrows the memory of `bytes`, which is declared earlier and so outlives the
    // cartridge.
    const Cartridge cartridge(std::span(data, std::size_t(bytes.size())), info.fileName().toStdString());
    if (!cartridge.isValid()) {
        return refuse(shown + QStringLiteral(" is not an NES ROM."), QStringLiteral("not an NES image"));
    }

    const QString md5 = QString::fromStdString(cartridge.md5());
    // Only the last extension is cut: "Game.v1.nes" becomes "Game.v1". For ".nes" nothing would be
    // left, so the whole file name is used.
    const QString name = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    // The store reads the file again for its copy; a file changed in between fails its MD5 check.
    std::optional<WatchError> failure;
    if (!store.importTransferredROM(path, md5, name, bytes.size(), &failure)) {
        const QString cause = failure ? failure->description() : QStringLiteral("unknown");
        return refuse(shown + QStringLiteral(" could not be added."), cause);
    }
    watchLog(log, QStringLiteral("Added ROM file ") + path + QStringLiteral(" as ") + md5);
    return {true, md5, name, shown + QStringLiteral(" added to Watch")};
}

WatchROMFileIntake::WatchROMFileIntake(WatchROMStore& store, WatchLogFunction log, QObject* parent)
    : QObject(parent), store_(store), log_(std::move(log)) {}

void WatchROMFileIntake::addURLs(const QList<QUrl>& urls) {
    QStringList paths;
    QStringList refusedURLs;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        } else {
            // Kept for addBatch instead of being reported here, so that these refusals share the
            // notice with the files. toDisplayString leaves out a password in the URL.
            refusedURLs.append(url.toDisplayString());
        }
    }
    addBatch(paths, refusedURLs, false);
}

void WatchROMFileIntake::addPaths(const QStringList& paths, bool playFirst) {
    addBatch(paths, {}, playFirst);
}

void WatchROMFileIntake::addBatch(const QStringList& paths, const QStringList& refusedURLs, bool playFirst) {
    QStringList lines;
    QList<ROMFileImport> added;
    for (const QString& url : refusedURLs) {
        watchLog(log_, QStringLiteral("Refused ROM location ") + url + QStringLiteral(": not a local file"));
        lines.append(quoted(url) + QStringLiteral(" is not a file on this computer."));
    }
    for (const QString& path : paths) {
        ROMFileImport result = importROMFile(store_, path, log_);
        if (result.added) {
            added.append(result);
        } else {
            lines.append(result.message);
        }
    }
    // Successes come first. One added file is named; with three added and one refused, the notice
    // reads "3 ROMs added to Watch" and then the refusal on its own line.
    if (added.size() == 1) {
        lines.prepend(added.first().message);
    } else if (added.size() > 1) {
        lines.prepend(QStringLiteral("%1 ROMs added to Watch").arg(added.size()));
    }
    // An empty batch emits nothing.
    if (!lines.isEmpty()) emit notice(lines.join(QLatin1Char('\n')));
    if (playFirst && !added.isEmpty()) {
        // The store lists an import from its own queued call; this one comes after it.
        const ROMFileImport first = added.first();
        // The result is captured by value because `added` is gone when the call runs. With `this`
        // as context, the call is dropped if the intake is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, first] { emit playRequested(first.md5, first.name); }, Qt::QueuedConnection);
    }
}

}  // namespace kestrel
