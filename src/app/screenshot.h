#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include "phonelink/watch_log.h"

namespace kestrel {

// A PNG of the picture, `scale` times its native 256 × 224 with every pixel a square block, in
// `folder` (made when missing) under a name from the game and the time. Never overwrites a file.
struct ScreenshotResult {
    QString path;   // empty when nothing was written
    QString error;  // why, when nothing was written
};
ScreenshotResult writeScreenshot(const QImage& picture, int scale, const QString& folder, const QString& gameName,
                                 const QDateTime& when);

// F12 on the game screen. Says where the file went, or why there is none, in one notice and one
// log line.
class WatchScreenshots final : public QObject {
    Q_OBJECT

public:
    // `folder` defaults to the user's pictures folder.
    explicit WatchScreenshots(QString folder = {}, WatchLogFunction log = {}, QObject* parent = nullptr);

    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder) { folder_ = folder; }

    // `engine` is the game screen's WatchNESEngine. Gives the file's path, empty when none.
    Q_INVOKABLE QString capture(QObject* engine, const QString& gameName, int scale);

signals:
    void notice(const QString& text);

private:
    QString folder_;
    WatchLogFunction log_;
};

}  // namespace kestrel
