/*
 * Saves the game's current picture as a PNG and tells the user where it went. capture() takes a
 * frame from the engine and hands it to writeScreenshot, which scales it, finds a free name and
 * writes the file. An empty path in the result marks a failure, which capture() turns into a log
 * line and a notice.
 */
#include "app/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/watch_nes_engine.h"

namespace kestrel {

namespace {

// A game's name as part of a file name: no folder separators, nothing a desktop file manager trips on.
QString fileNamePart(const QString& name) {
    QString part;
    for (const QChar c : name.trimmed()) {
        // "A/B: C" becomes "A_B_ C".
        const bool unsafe = c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c);
        part += unsafe ? QChar(u'_') : c;
    }
    while (part.startsWith(QLatin1Char('.'))) part.remove(0, 1);
    // The limit covers the game's name alone; time, scale and number are added later.
    part.truncate(80);
    // A name made only of spaces or dots is empty by now.
    return part.isEmpty() ? QStringLiteral("Kestrel") : part;
}

}  // namespace

ScreenshotResult writeScreenshot(const QImage& picture, int scale, const QString& folder, const QString& gameName,
                                 const QDateTime& when) {
    if (picture.isNull()) return {{}, QStringLiteral("no picture yet")};
    if (scale < 1) scale = 1;
    if (!QDir().mkpath(folder)) return {{}, QStringLiteral("cannot create ") + folder};

    // Nearest-neighbour, as on screen; no alpha, as the console has none.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32)
                             .scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The time uses dots because fileNamePart cleans only the game's name and a colon would stay.
    // Scale 3 adds " 3x", scale 1 adds nothing.
    const QString stem = fileNamePart(gameName) + QLatin1Char(' ') +
                         when.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) +
                         (scale > 1 ? QStringLiteral(" %1x").arg(scale) : QString());
    QString path = folder + QLatin1Char('/') + stem + QStringLiteral(".png");
    // Two pictures within one second share a stem: the second file gets " (2)", the third " (3)".
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = folder + QLatin1Char('/') + stem + QStringLiteral(" (%1).png").arg(n);
    }
    // QSaveFile writes to a temporary file and puts it at `path` only on commit, so a failure
    // leaves no partial PNG there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {{}, file.errorString()};
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return {{}, QStringLiteral("PNG encoding failed")};
    }
    if (!file.commit()) return {{}, file.errorString()};
    return {path, {}};
}

WatchScreenshots::WatchScreenshots(QString folder, WatchLogFunction log, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), log_(std::move(log)) {
    if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString WatchScreenshots::capture(QObject* engine, const QString& gameName, int scale) {
    // A null or foreign object gives a null picture, which ends in the same message as an engine
    // without a frame.
    auto* nes = qobject_cast<WatchNESEngine*>(engine);
    const QImage picture = nes ? nes->frame() : QImage();
    const ScreenshotResult result = writeScreenshot(picture, scale, folder_, gameName, QDateTime::currentDateTime());
    if (result.path.isEmpty()) {
        watchLog(log_, QStringLiteral("Screenshot not saved: ") + result.error);
        emit notice(picture.isNull() ? QStringLiteral("No picture to save yet")
                                     : QStringLiteral("Screenshot not saved: ") + result.error);
        return {};
    }
    watchLog(log_, QStringLiteral("Screenshot saved to ") + result.path);
    // The folder as people know it, and the file's own name.
    const QString home = QDir::homePath();
    QString where = QFileInfo(result.path).absolutePath();
    // The slash keeps a mere common prefix from matching: with home /home/a, /home/a/Pictures
    // becomes ~/Pictures but /home/ab stays whole.
    if (where == home || where.startsWith(home + QLatin1Char('/')))
        where = QStringLiteral("~") + where.mid(home.size());
    emit notice(QStringLiteral("Screenshot saved to ") + where + QLatin1Char('/') + QFileInfo(result.path).fileName());
    return result.path;
}

}  // namespace kestrel
