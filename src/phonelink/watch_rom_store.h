#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "phonelink/watch_error.h"
#include "phonelink/watch_log.h"
#include "phonelink/watch_rom_info.h"

namespace kestrel {

// The ROM library on the watch: ROM files named after their MD5 text, the "roms.json" index and
// the published list the screens show. Lives on the main thread; the import and finalisation
// paths run on other threads and reach `localROMs` only by queueing to it.
class WatchROMStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrel::WatchROMInfo> localROMs READ localROMs NOTIFY localROMsChanged)

public:
    // Creates "ROMs" and "SaveStates" below `documentsDirectory`, removes partial files left by
    // an earlier process and reads "roms.json".
    explicit WatchROMStore(const QString& documentsDirectory, WatchLogFunction log = {}, QObject* parent = nullptr);

    // The process's store, created on first use in the default documents directory.
    static WatchROMStore& shared();
    // The application's own data folder (QStandardPaths); on this desktop system it plays the part
    // of the watch application's private documents directory.
    static QString defaultDocumentsDirectory();

    const QList<WatchROMInfo>& localROMs() const { return localROMs_; }
    const QString& docs() const { return docs_; }
    const WatchLogFunction& log() const { return log_; }
    QString romsDirectory() const;
    QString saveStatesDirectory() const;
    QString indexPath() const;
    // File locations of an entry; empty when `md5` may not name a file.
    QString romFilePath(const QString& md5) const;
    QString partialFilePath(const QString& md5) const;

    // Main thread only.
    void addOrUpdateROM(const QString& md5, const QString& name, std::optional<qint64> fileSize);
    // Takes the entry and its ROM file off the watch; its save state stays, so the game resumes
    // once the ROM is synced again. False when no entry has this MD5.
    bool removeROM(const QString& md5);
    void saveIndex();

    // Any thread.
    void removePartialFile(const QString& md5) const;
    // A complete ROM sent as one file; `source` is read only during the call. True when stored;
    // otherwise `failure`, when given, receives the cause.
    bool importTransferredROM(const QString& source, const QString& md5, const QString& name,
                              std::optional<qint64> fileSize, std::optional<WatchError>* failure = nullptr);
    // Verifies the partial file of a finished chunked transfer and moves it into place.
    // Throws WatchError.
    void finalizeChunkedROM(const QString& md5, const QString& name, qint64 fileSize);

    static QString md5Hex(const std::array<std::uint8_t, 16>& digest);

signals:
    void localROMsChanged();

private:
    void queueAddOrUpdateROM(const QString& md5, const QString& name, std::optional<qint64> fileSize);
    // Reads the whole file and compares its MD5 text with `md5`; false when unreadable.
    static bool fileHasMD5(const QString& path, const QString& md5);

    QString docs_;
    WatchLogFunction log_;
    QList<WatchROMInfo> localROMs_;
};

}  // namespace kestrel
