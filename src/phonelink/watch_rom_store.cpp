/*
 * Keeps the ROM library: files on disk, a list in memory and its index in roms.json. A received
 * ROM sits in a `.nes.part` file until its MD5 matches, then moves to its final `.nes` name, and
 * after that its entry is queued to the store's own thread, which updates the list, signals the
 * change and rewrites the index. A whole file and a finished run of chunks both take this path,
 * but the first reports failure by its return value and the second by throwing.
 */
#include "phonelink/watch_rom_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <span>

#include "machine/md5.h"
#include "phonelink/file_name_rule.h"
#include "phonelink/watch_error.h"

namespace kestrel {

WatchROMStore::WatchROMStore(const QString& documentsDirectory, WatchLogFunction log, QObject* parent)
    : QObject(parent), docs_(documentsDirectory), log_(std::move(log)) {
    QDir().mkpath(romsDirectory());
    QDir().mkpath(saveStatesDirectory());
    // One store per library runs at a time, and no transfer outlives its process: every partial
    // file found now is a leftover of a process that ended mid-transfer.
    const QDir roms(romsDirectory());
    for (const QString& name : roms.entryList({QStringLiteral("*.nes.part")}, QDir::Files | QDir::Hidden)) {
        QFile::remove(roms.filePath(name));
    }
    QFile index(indexPath());
    if (index.open(QIODevice::ReadOnly)) {
        // An index that does not open or decode leaves the list empty; the ROM files stay on disk.
        if (std::optional<QList<WatchROMInfo>> list = decodeROMList(index.readAll())) localROMs_ = std::move(*list);
    }
}

WatchROMStore& WatchROMStore::shared() {
    // Never deleted, so no destructor runs at program exit. The thread of the first call becomes
    // the store's thread, and queued entry updates need its event loop.
    static WatchROMStore* store = new WatchROMStore(defaultDocumentsDirectory());
    return *store;
}

QString WatchROMStore::defaultDocumentsDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString WatchROMStore::romsDirectory() const {
    return docs_ + QStringLiteral("/ROMs");
}
QString WatchROMStore::saveStatesDirectory() const {
    return docs_ + QStringLiteral("/SaveStates");
}
QString WatchROMStore::indexPath() const {
    return docs_ + QStringLiteral("/roms.json");
}

QString WatchROMStore::romFilePath(const QString& md5) const {
    if (!isSafeFileNameComponent(md5)) return {};
    return romsDirectory() + QLatin1Char('/') + md5 + QStringLiteral(".nes");
}

QString WatchROMStore::partialFilePath(const QString& md5) const {
    if (!isSafeFileNameComponent(md5)) return {};
    return romsDirectory() + QLatin1Char('/') + md5 + QStringLiteral(".nes.part");
}

void WatchROMStore::addOrUpdateROM(const QString& md5, const QString& name, std::optional<qint64> fileSize) {
    WatchROMInfo info{name, md5, fileSize};
    auto existing =
        std::find_if(localROMs_.begin(), localROMs_.end(), [&](const WatchROMInfo& entry) { return entry.md5 == md5; });
    // The MD5 is the key: a known one keeps its place in the list while name and size are
    // replaced, and an absent size clears an earlier one.
    if (existing == localROMs_.end()) {
        localROMs_.append(std::move(info));
    } else {
        *existing = std::move(info);
    }
    // Slots connected directly run here, before the index on disk has changed.
    emit localROMsChanged();
    saveIndex();
}

bool WatchROMStore::removeROM(const QString& md5) {
    const auto entry =
        std::find_if(localROMs_.begin(), localROMs_.end(), [&](const WatchROMInfo& rom) { return rom.md5 == md5; });
    if (entry == localROMs_.end()) return false;
    localROMs_.erase(entry);
    // The file goes after the entry: a file without an entry is invisible, an entry without its
    // file is not.
    const QString file = romFilePath(md5);
    if (!file.isEmpty()) QFile::remove(file);
    emit localROMsChanged();
    saveIndex();
    return true;
}

void WatchROMStore::saveIndex() {
    // The old index is replaced as a whole at commit; when opening or writing fails it stays as it
    // was, while the list in memory keeps the change.
    QSaveFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(encodeROMList(localROMs_));
    file.commit();
}

void WatchROMStore::removePartialFile(const QString& md5) const {
    const QString partial = partialFilePath(md5);
    if (!partial.isEmpty()) QFile::remove(partial);
}

bool WatchROMStore::importTransferredROM(const QString& source, const QString& md5, const QString& name,
                                         std::optional<qint64> fileSize, std::optional<WatchError>* failure) {
    const auto reject = [&] {
        watchLog(log_, QStringLiteral("Rejected transferred ROM with invalid MD5: ") + name);
        if (failure) *failure = WatchError::checksumMismatch();
        return false;
    };
    if (!isSafeFileNameComponent(md5)) return reject();
    const QString partial = partialFilePath(md5);
    // For failures once the partial path is known: the partial file is removed before reporting,
    // so no half-written copy stays behind.
    const auto failToStore = [&](const QString& description) {
        QFile::remove(partial);
        watchLog(log_, QStringLiteral("Failed to store ROM ") + name + QStringLiteral(": ") + description);
        if (failure) *failure = WatchError::platform(description);
        return false;
    };

    // QFile::copy refuses to overwrite, so a leftover partial file would make the import fail.
    QFile::remove(partial);
    QFile sourceFile(source);
    if (!sourceFile.copy(partial)) return failToStore(sourceFile.errorString());

    // The copy is hashed, not the source, so the bytes checked are those that get the final name.
    if (!fileHasMD5(partial, md5)) {
        QFile::remove(partial);
        return reject();
    }
    // Renamed over the old file in one step: a failed move leaves an older copy intact.
    QString error;
    if (!replaceFile(partial, romFilePath(md5), &error)) return failToStore(error);

    queueAddOrUpdateROM(md5, name, fileSize);
    return true;
}

// Expects the chunks to be in the partial file already. A partial file that is missing or
// unreadable also ends as a checksum mismatch, since fileHasMD5 returns false for it.
void WatchROMStore::finalizeChunkedROM(const QString& md5, const QString& name, qint64 fileSize) {
    if (!isSafeFileNameComponent(md5)) throw WatchError::checksumMismatch();
    const QString partial = partialFilePath(md5);
    if (!fileHasMD5(partial, md5)) {
        QFile::remove(partial);
        throw WatchError::checksumMismatch();
    }
    QString error;
    if (!replaceFile(partial, romFilePath(md5), &error)) throw WatchError::platform(error);
    queueAddOrUpdateROM(md5, name, fileSize);
}

QString WatchROMStore::md5Hex(const std::array<std::uint8_t, 16>& digest) {
    QString text;
    text.reserve(32);
    // Padded to two digits: byte 10 gives "0a", not "a", so 16 bytes make 32 characters.
    for (std::uint8_t byte : digest) text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return text;
}

// Queued even when called on the store's own thread, so the entry appears only after control
// returns to the event loop. The values are captured by copy because the caller's references may
// be gone by then.
void WatchROMStore::queueAddOrUpdateROM(const QString& md5, const QString& name, std::optional<qint64> fileSize) {
    QMetaObject::invokeMethod(
        this, [this, md5, name, fileSize] { addOrUpdateROM(md5, name, fileSize); }, Qt::QueuedConnection);
}

bool WatchROMStore::fileHasMD5(const QString& path, const QString& md5) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // The texts are compared case-sensitively, so `md5` must be written just as kestrel::md5Hex
    // writes it.
    return QString::fromLatin1(kestrel::md5Hex(std::span(data, static_cast<size_t>(bytes.size())))) == md5;
}

}  // namespace kestrel
