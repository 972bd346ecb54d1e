/*
 * Runs the whole watch app inside a test, with the phone replaced by a fake link and haptic clicks
 * counted. The fixture builds the store and the session manager before the test body, and launch()
 * puts the app and its window on top of them. The test plays the phone by calling the fake, and
 * events queued on the main thread are handled while waitFor or settle runs the loop.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "app/haptic.h"
#include "app/kestrel_watch_app.h"
#include "app/watch_emulation.h"
#include "phonelink/watch_link.h"
#include "phonelink/watch_rom_info.h"
#include "phonelink/watch_rom_store.h"
#include "phonelink/watch_session_manager.h"

namespace kestrel::test {

// Runs the event loop until the condition holds or ten seconds pass.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asks once more, so a condition that came true in the last round of events still counts. The
    // condition therefore runs at least twice and must bear being repeated.
    return condition();
}

// The whole file, or nothing when it cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

#ifdef KESTREL_ROM_DIR
// A test program built with the tests, or the demo.
inline QByteArray romFile(const char* name) {
    return readFile(QStringLiteral(KESTREL_ROM_DIR "/") + QLatin1String(name));
}
#endif

// Runs events for the full time, however soon the app is done. That suits a check that something
// did not happen, where there is no condition to wait for.
inline void settle(int milliseconds = 50) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The phone's end, played by the test on the main thread.
class FakeLink final : public WatchLink {
public:
    struct SentFile {
        QString path;
        QVariantMap metadata;
        QByteArray content;  // as it was when handed over
    };

    void setDelegate(WatchLinkDelegate* delegate) override { delegate_ = delegate; }
    void activate() override {
        if (delegate_) delegate_->activationDidComplete();
    }
    bool isReachable() const override { return reachable_; }
    QVariantMap receivedApplicationContext() const override { return context_; }
    void sendMessage(const QVariantMap& message, WatchErrorHandler) override { messages.append(message); }
    void sendMessageData(const QByteArray&, WatchReplyHandler, WatchErrorHandler) override {}
    void updateApplicationContext(const QVariantMap&) override {}
    void transferFile(const QString& path, const QVariantMap& metadata) override {
        // Read at once, because the sender may delete or overwrite the file after the call. One
        // that cannot be opened is recorded with empty content.
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.append({path, metadata, file.readAll()});
    }

    void setReachable(bool reachable) {
        reachable_ = reachable;
        if (delegate_) delegate_->reachabilityDidChange();
    }
    void publish(const QList<WatchROMInfo>& list) {
        // Stored before the delegate hears of it, so both ways of reading the context agree.
        // Without a delegate the list still waits in receivedApplicationContext().
        context_ = {{QStringLiteral("romListUpdate"), QString::fromUtf8(encodeROMList(list))}};
        if (delegate_) delegate_->didReceiveApplicationContext(context_);
    }
    int romListRequests() const {
        int count = 0;
        // contains() adds 1 or 0, so two requests among five messages give 2.
        for (const QVariantMap& message : messages) count += message.contains(QStringLiteral("requestROMList"));
        return count;
    }

    QList<QVariantMap> messages;
    QList<SentFile> files;

private:
    WatchLinkDelegate* delegate_ = nullptr;
    bool reachable_ = false;
    QVariantMap context_;
};

class CountingHaptic final : public Haptic {
public:
    void playClick() override { ++clicks; }
    int clicks = 0;
};

// The whole application on a fake link, with its documents in a temporary folder.
struct AppFixture : ::testing::Test {
    QTemporaryDir docs;
    FakeLink link;
    CountingHaptic haptic;
    std::unique_ptr<WatchROMStore> store;
    std::unique_ptr<WatchSessionManager> manager;
    std::unique_ptr<KestrelWatchApp> app;

    void SetUp() override {
        // Settings outlive the objects of a test, so they are cleared before and after it.
        QSettings().clear();
        store = std::make_unique<WatchROMStore>(docs.path());
        manager = std::make_unique<WatchSessionManager>(link, *store);
        settle();
    }
    void TearDown() override {
        // Newest first: the app was built on the manager and the store, and the manager on the
        // store and the link.
        app.reset();
        manager.reset();
        store.reset();
        QSettings().clear();
    }
    void launch() {
        app = std::make_unique<KestrelWatchApp>(*manager, *store, link, haptic);
        ASSERT_NE(app->window(), nullptr);
        ASSERT_TRUE(waitFor([&] { return app->window()->isExposed(); }));
        settle();
    }
    QQuickWindow* window() const { return app->window(); }
    // Searches the visual item tree (pages pushed on the stack are not QObject children).
    QQuickItem* item(const QString& name) const { return findItem(window()->contentItem(), name); }
    static QQuickItem* findItem(QQuickItem* root, const QString& name) {
        if (!root) return nullptr;
        // Depth first, an item before its children: with a repeated name the first one met wins,
        // hidden or not.
        if (root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findItem(child, name)) return found;
        }
        return nullptr;
    }
    bool shown(const QString& name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    // Adds a ROM to the library with its file.
    void addLocalROM(const QString& md5, const QString& name, const QByteArray& bytes) {
        // The md5 is taken as given, not computed from the bytes. The file is complete and closed
        // before the entry is added, so the store does not list a ROM whose file is still missing.
        QFile file(store->romFilePath(md5));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        store->addOrUpdateROM(md5, name, bytes.size());
        settle();
    }
    QImage grab() const { return window()->grabWindow(); }
    // The controller of the game screen, when it is open.
    WatchEmulationController* gameScreen() const {
        QQuickItem* page = item(QStringLiteral("emulationPage"));
        if (!page) return nullptr;
        // The page is a QML item, so its controller is read as a property; the cast gives null for
        // an object of another type.
        return qobject_cast<WatchEmulationController*>(QQmlProperty::read(page, "controller").value<QObject*>());
    }
};

}  // namespace kestrel::test

namespace kestrel::test {

// Writes a screenshot for the README; true when the picture shows something.
inline bool saveScreenshot(const QImage& image, const QString& name) {
    if (image.isNull()) return false;
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    const bool saved = image.save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/") + name);
    // Compares every third pixel, across and down, with the top left one. One differing sample is
    // enough; a picture of a single colour gives false although its file has been written.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) return saved;
        }
    }
    return false;
}

}  // namespace kestrel::test
