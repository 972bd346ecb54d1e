// kestrel-watch-tour: the watch application run by itself, as a person would use it, over the real
// link to a phone program that serves the demo ROM: list, sync, play (press Start by a touch),
// close, settings, reopen. Writes a screenshot of each screen and fails loudly when a step does not
// behave. Used by the main job when there is no display, and by the end-to-end test.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <sys/resource.h>

#include "app/haptic.h"
#include "app/kestrel_watch_app.h"
#include "app/save_state_files.h"
#include "app/watch_emulation.h"
#include "phonelink/local_socket_link.h"
#include "phonelink/watch_rom_store.h"
#include "phonelink/watch_session_manager.h"

using namespace kestrel;

namespace {

// Two frames every 33 ms.
constexpr double kNormalFrameRate = 2000.0 / 33.0;

// Runs the event loop for a while, sleeping between events (so that measurements see only the
// application's own work).
void pause(int milliseconds) {
    // The nested loop keeps timers, link traffic and drawing going while the tour waits, so
    // application state can change during any pause.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls about every 10 ms. The condition is evaluated once more after the loop and that result
// counts, so it must bear being called repeatedly, and one that comes true just at the limit still
// passes.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < milliseconds) pause(10);
    return condition();
}

// Depth-first search of the visual children; the first match wins. Hidden items are found too,
// which is why Tour::shown also asks for visibility.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// Acts on the window by object name. Items are looked up afresh on each call, because pages come
// and go while the event loop runs and a kept pointer could dangle. The window must outlive the
// tour.
class Tour {
public:
    Tour(QQuickWindow& window, QString screenshots) : window_(window), screenshots_(std::move(screenshots)) {}

    QQuickItem* item(const QString& name) const { return findItem(window_.contentItem(), name); }
    bool shown(const QString& name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QPoint centre(QQuickItem* found) const {
        return found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint();
    }
    // True means that the item existed and was clicked, not that it reacted; callers wait for the
    // effect themselves.
    bool tap(const QString& name) {
        QQuickItem* found = item(name);
        if (!found) return false;
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centre(found));
        pause(50);
        return true;
    }
    // A finger on the key for a few frames, then lifted.
    bool touch(const QString& name, int milliseconds) {
        QQuickItem* found = item(name);
        if (!found) return false;
        // The event sequence is sent when this temporary is destroyed at the end of the statement,
        // so the press arrives before the pause. The release uses the same point number, 0, to end
        // the same touch.
        QTest::touchEvent(&window_, device_).press(0, centre(found));
        pause(milliseconds);
        QTest::touchEvent(&window_, device_).release(0, centre(found));
        pause(50);
        return true;
    }
    void screenshot(const QString& name) {
        // Without a folder the tour runs all its checks and writes no pictures.
        if (screenshots_.isEmpty()) return;
        QDir().mkpath(screenshots_);
        const QString path = screenshots_ + QLatin1Char('/') + name;
        if (window_.grabWindow().save(path)) std::printf("kestrel-watch-tour: wrote %s\n", qPrintable(path));
    }
    QImage picture() { return window_.grabWindow(); }

private:
    QQuickWindow& window_;
    QString screenshots_;
    // Registered with the window system for the life of the process.
    static inline QPointingDevice* device_ = QTest::createTouchDevice();
};

// Returns the exit code, so that main can report a step and stop in one statement.
int fail(const char* step) {
    std::fprintf(stderr, "kestrel-watch-tour: FAILED: %s\n", step);
    return 1;
}

// Reads the controller from the page's QML property; null while the page is missing or holds no
// such controller, which lets waitFor poll it.
WatchEmulationController* emulation(Tour& tour) {
    QQuickItem* page = tour.item(QStringLiteral("emulationPage"));
    if (!page) return nullptr;
    return qobject_cast<WatchEmulationController*>(QQmlProperty::read(page, "controller").value<QObject*>());
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-watch"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Walks through the watch application's screens."));
    parser.addHelpOption();
    const QCommandLineOption screenshots(QStringLiteral("screenshots"), QStringLiteral("Folder for the pictures."),
                                         QStringLiteral("dir"));
    const QCommandLineOption phoneStates(
        QStringLiteral("phone-states"), QStringLiteral("The phone's save-state folder, to check what arrived."),
        QStringLiteral("dir"));
    const QCommandLineOption measure(
        QStringLiteral("measure-seconds"),
        QStringLiteral("Also play this long and print the process's CPU use (of one core) meanwhile."),
        QStringLiteral("seconds"));
    const QCommandLineOption sound(
        QStringLiteral("sound"),
        QStringLiteral("Play with sound on (through SDL's output; SDL_AUDIODRIVER chooses it)."));
    parser.addOptions({screenshots, phoneStates, measure, sound});
    parser.process(application);

    static LocalSocketLink* link = new LocalSocketLink(LocalSocketLink::Role::watch);
    static WatchSessionManager* sessionManager = new WatchSessionManager(*link, WatchROMStore::shared());
    WatchROMStore& romStore = WatchROMStore::shared();
    SilentHaptic haptic;
    KestrelWatchApp app(*sessionManager, romStore, *link, haptic);
    if (!app.window()) return fail("the screens did not load");
    Tour tour(*app.window(), parser.value(screenshots));
    if (parser.isSet(sound)) app.environment().sound()->setSoundOn(true);

    // The list, once the phone has published its ROMs.
    if (!waitFor([&] { return sessionManager->isPhoneReachable() && !sessionManager->romList().isEmpty(); }, 20000))
        return fail("the phone's ROM list did not arrive");
    const WatchROMInfo rom = sessionManager->romList().front();
    pause(300);
    tour.screenshot(QStringLiteral("1-rom-list.png"));

    // Sync it, unless an earlier run already did.
    const auto onWatch = [&] {
        for (const WatchROMInfo& local : romStore.localROMs())
            if (local.md5 == rom.md5) return true;
        return false;
    };
    if (!onWatch()) {
        if (!tour.tap(QStringLiteral("phoneROM_") + rom.md5)) return fail("no row for the phone's ROM");
        if (!waitFor(onWatch, 30000)) return fail("the ROM did not sync");
        pause(100);
    }
    tour.screenshot(QStringLiteral("2-rom-list-synced.png"));

    // Play.
    if (!tour.tap(QStringLiteral("watchROM_") + rom.md5)) return fail("no row for the synced ROM");
    WatchEmulationController* screen = nullptr;
    if (!waitFor([&] { return (screen = emulation(tour)) && tour.shown(QStringLiteral("picture")); }, 10000))
        return fail("the game did not start");
    pause(800);
    tour.screenshot(QStringLiteral("3-emulation.png"));
    if (parser.isSet(measure)) {
        const auto cpuSeconds = [] {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double seconds = parser.value(measure).toDouble();
        const auto measurePlay = [&](const char* focus) {
            const double cpuBefore = cpuSeconds();
            const std::uint64_t framesBefore = screen->engine()->frameCount();
            QElapsedTimer wall;
            wall.start();
            pause(static_cast<int>(seconds * 1000));
            const double elapsed = wall.elapsed() / 1000.0;
            const double cpu = cpuSeconds() - cpuBefore;
            const double frames = static_cast<double>(screen->engine()->frameCount() - framesBefore);
            std::printf(
                "kestrel-watch-tour: %.1f s of play, window %s: CPU %.2f s = %.1f %% of one core; %.1f emulated "
                "frames/s (%.2f x normal speed)\n",
                elapsed, focus, cpu, 100.0 * cpu / elapsed, frames / elapsed, frames / elapsed / kNormalFrameRate);
        };
        app.window()->requestActivate();
        waitFor([&] { return app.window()->isActive(); }, 2000);
        measurePlay(app.window()->isActive() ? "focused" : "shown");
        if (const auto output = app.environment().sound()->output()) {
            std::printf(
                "kestrel-watch-tour: sound at %d Hz: %llu bursts queued, %llu cut short, %llu underruns, "
                "at most %.1f ms queued\n",
                output->deviceRate(), static_cast<unsigned long long>(output->burstsQueued()),
                static_cast<unsigned long long>(output->burstsCutShort()),
                static_cast<unsigned long long>(output->underruns()),
                1000.0 * static_cast<double>(output->mostQueued() + output->deviceChunk()) / output->deviceRate());
        }
        // Another window takes the focus; the game goes on.
        QWindow other;
        other.resize(60, 60);
        other.show();
        other.requestActivate();
        if (waitFor([&] { return !app.window()->isActive(); }, 2000)) measurePlay("unfocused");
        other.hide();
        app.window()->requestActivate();
        waitFor([&] { return app.window()->isActive(); }, 2000);
        // Tab held: as fast as the machine allows, at most eight times.
        screen->keyboardKey(Qt::Key_Tab, 0, 0, true);
        measurePlay("focused, fast-forward held");
        screen->keyboardKey(Qt::Key_Tab, 0, 0, false);
        // R held: back through what was just played, from memory; no frame runs.
        screen->keyboardKey(Qt::Key_R, 0, 0, true);
        measurePlay("focused, rewind held");
        screen->keyboardKey(Qt::Key_R, 0, 0, false);
        // The key put the on-screen joypad away; a touch brings it back.
        if (tour.shown(QStringLiteral("joypad"))) return fail("the joypad stayed while a key played");
        tour.touch(QStringLiteral("picture"), 50);
        if (!waitFor([&] { return tour.shown(QStringLiteral("joypad")); }, 2000))
            return fail("a touch did not bring the joypad back");
    }

    // Running: the picture moves. Start pauses the demo: the picture stands still. Compared once
    // the bar has hidden.
    if (!waitFor([&] { return !tour.shown(QStringLiteral("bar")); }, 5000)) return fail("the bar did not hide");
    const QImage before = tour.picture();
    pause(400);
    const bool wasMoving = tour.picture() != before;
    if (!tour.touch(QStringLiteral("keyStart"), 150)) return fail("no Start key");
    pause(300);
    const QImage after = tour.picture();
    pause(400);
    const bool movingAfterStart = tour.picture() != after;
    // Start toggles the demo's pause (a saved state may have left it paused).
    if (movingAfterStart == wasMoving) return fail("Start did not reach the game");
    std::printf("kestrel-watch-tour: Start %s the game\n", wasMoving ? "paused" : "resumed");

    // Close: saved and sent. A tap on the strip brings the bar back first.
    tour.tap(QStringLiteral("tapStrip"));
    pause(300);
    if (!tour.tap(QStringLiteral("closeButton"))) return fail("no close button");
    if (!waitFor([&] { return tour.item(QStringLiteral("emulationPage")) == nullptr; }, 5000))
        return fail("closing did not return to the list");
    if (!loadAutoState(romStore.saveStatesDirectory(), rom.md5)) return fail("no readable save state on the watch");
    if (parser.isSet(phoneStates)) {
        const QString sent = parser.value(phoneStates) + QLatin1Char('/') + rom.md5 + QStringLiteral(".watchstate");
        if (!waitFor([&] { return loadAutoState(parser.value(phoneStates), rom.md5).has_value(); }, 10000))
            return fail(qPrintable(QStringLiteral("the state did not reach the phone: ") + sent));
    }

    // Settings.
    if (!tour.tap(QStringLiteral("settingsLink"))) return fail("no settings link");
    if (!waitFor([&] { return tour.shown(QStringLiteral("settingsPage")); }, 5000)) return fail("no settings screen");
    pause(200);
    tour.screenshot(QStringLiteral("4-settings.png"));
    tour.tap(QStringLiteral("backButton"));
    if (!waitFor([&] { return tour.shown(QStringLiteral("romListPage")); }, 5000)) return fail("back did not work");

    // Reopen: the game comes back as it was saved, paused or running.
    if (!tour.tap(QStringLiteral("watchROM_") + rom.md5)) return fail("no row to reopen");
    if (!waitFor([&] { return (screen = emulation(tour)) && tour.shown(QStringLiteral("picture")); }, 10000))
        return fail("the game did not start again");
    if (!waitFor([&] { return !tour.shown(QStringLiteral("bar")); }, 5000)) return fail("the bar did not hide");
    const QImage resumed = tour.picture();
    pause(400);
    if ((tour.picture() != resumed) != movingAfterStart) return fail("the game did not resume from its saved state");
    tour.screenshot(QStringLiteral("5-emulation-resumed.png"));
    tour.tap(QStringLiteral("closeButton"));
    pause(200);
    std::printf("kestrel-watch-tour: list, sync, play, save, settings and resume all behaved\n");
    return 0;
}
