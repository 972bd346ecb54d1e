#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "phonelink/watch_log.h"

namespace kestrel {

class WatchROMStore;

// ROM files larger than this are refused before they are read; no NES image comes near it.
inline constexpr qint64 kMaxROMFileSize = 8 * 1024 * 1024;

// One file from the user's disk, put into the watch library the way a transfer puts a ROM there:
// the MD5 is computed here from the bytes read, the image must parse, and the store copies the
// file, checks the copy against that MD5 and renames it over any older one in one step.
struct ROMFileImport {
    bool added = false;
    QString md5;      // of an added file
    QString name;     // the library entry's name: the file name without its extension
    QString message;  // what the screen says about this file
};
ROMFileImport importROMFile(WatchROMStore& store, const QString& path, const WatchLogFunction& log = {});

// Files named on the command line, dropped on the window or chosen in the file dialog. Each batch
// ends in one notice for the screen; the store's list changes only for files that were added.
class WatchROMFileIntake final : public QObject {
    Q_OBJECT

public:
    explicit WatchROMFileIntake(WatchROMStore& store, WatchLogFunction log = {}, QObject* parent = nullptr);

    // Dropped or chosen files; anything that is not a local file is refused like a bad file.
    Q_INVOKABLE void addURLs(const QList<QUrl>& urls);
    // Paths from the command line. With `playFirst`, the first file added is opened once the
    // library lists it.
    void addPaths(const QStringList& paths, bool playFirst);

signals:
    void notice(const QString& text);
    void playRequested(const QString& md5, const QString& name);

private:
    void addBatch(const QStringList& paths, const QStringList& refusedURLs, bool playFirst);

    WatchROMStore& store_;
    WatchLogFunction log_;
};

}  // namespace kestrel
