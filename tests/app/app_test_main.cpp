#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

// Under LeakSanitizer: Qt keeps a few drawing buffers, icon images and their textures in caches that
// it never frees at exit (the same list as lsan.supp beside this file).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QRasterPaintEngine::init\n"
           "leak:QRasterPaintEngine::QRasterPaintEngine\n"
           "leak:QBezier::addToPolygon\n"
           "leak:QImage::paintEngine\n"
           "leak:QPixmap::fromImage\n"
           "leak:QSGTexture::QSGTexture\n"
           "leak:QImageData::create\n"
           // The touch point made for a mouse press is never freed by the touch area.
           "leak:QQuickMultiPointTouchArea::addTouchPoint\n";
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sound goes to SDL's disk writer: no sound device is needed, and a test may read what was played.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-watch-tests"));
    // CTest runs every test in a process of its own, in parallel: each keeps its user defaults apart.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
