// The game screen as a desktop window: the scene phase from the window's own states, pause, every
// press reaching the game, keys and contrast.
#include <QFile>
#include <QPointingDevice>
#include <QQmlProperty>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <csignal>
#include <functional>

#include "app/save_state_files.h"
#include "app/scene_phase.h"
#include "app/watch_emulation.h"
#include "app_fixture.h"
#include "machine/controller.h"

namespace kestrel::test {
namespace {

// RAM of the Start counting program.
constexpr int kPresses = 0x00;
// Holds the joypad byte from the counting program's latest read, so a test can see what the game
// itself saw and not only what the machine holds for it.
constexpr int kButtons = 0x01;
// Start's bit in the program's own byte. The machine numbers its buttons differently: there Start
// is index 3 of controllers[0].buttons, so the two positions must not be mixed.
constexpr int kStartBit = 0x10;

// The helpers depend on open(): screen is null until it has run, and peek(), ram() and frame() all
// go through screen. A test that restarts the app has to call open() again to get the new
// controller.
struct GameShell : AppFixture {
    const QString md5 = QStringLiteral("00112233445566778899aabbccddeeff");
    // Static, so one touch device serves the whole process, and the lambdas below that capture
    // nothing can still name it.
    static inline QPointingDevice* touch = QTest::createTouchDevice();
    WatchEmulationController* screen = nullptr;

    // Goes in as a user would: the ROM is in the library before launch, then its row is tapped.
    // The assertions return from this helper only, so after a failure here the calling test still
    // carries on with its next line.
    void open(const char* rom = "demo.nes") {
        const QByteArray bytes = romFile(rom);
        ASSERT_FALSE(bytes.isEmpty()) << rom;
        addLocalROM(md5, QStringLiteral("Game"), bytes);
        launch();
        tap(QStringLiteral("watchROM_") + md5);
        ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("emulationPage")); }));
        screen = gameScreen();
        ASSERT_NE(screen, nullptr);
    }
    // Gives the middle of an item in window coordinates, which is what the QTest mouse and touch
    // calls take. There is no check for a missing item, so the name must be on screen; tap()
    // asserts that before it calls here.
    QPoint centre(const QString& name) const {
        QQuickItem* found = item(name);
        return found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint();
    }
    void tap(const QString& name) {
        ASSERT_NE(item(name), nullptr) << name.toStdString();
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre(name));
        settle();
    }
    QString statePath() const { return store->saveStatesDirectory() + "/" + md5 + ".watchstate"; }
    // Reads the machine between ticks: stops the engine and starts it again.
    template <typename Read>
    auto peek(Read read) {
        // Remembered so that looking at a paused or already saved machine does not set it going
        // again. The result is copied into value before the restart, so no reference into the
        // running console gets out.
        const bool running = screen->engine()->isRunning();
        screen->engine()->stop();
        auto value = read(*screen->engine()->console());
        if (running) screen->engine()->start();
        return value;
    }
    int ram(int address) {
        // Converted to int so that the byte compares and prints as a number, not as a character.
        return peek([&](Console& console) { return int(console.cpu.ram[address]); });
    }
    std::uint64_t frame() {
        return peek([](Console& console) { return console.cpu.ppu.frameCount(); });
    }
};

// ---- Life cycle

TEST_F(GameShell, FocusGoingElsewhereKeepsTheGameRunningAndSavesNothing) {
    open();
    ASSERT_TRUE(screen->engine()->isRunning());
    QTest::keyPress(window(), Qt::Key_Left);  // held as the focus goes: no release will come
    settle();
    QWindow other;
    other.resize(50, 50);
    other.show();
    other.requestActivate();
    // Both halves are awaited: the other window must have the focus and the game's must have lost
    // it before the tick count below means anything.
    ASSERT_TRUE(waitFor([&] { return other.isActive() && !window()->isActive(); }));
    const std::uint64_t ticks = screen->engine()->tickCount();
    // At least four further ticks have to pass after the focus went, which a tick already under
    // way could not explain.
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() > ticks + 3; }));
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_FALSE(screen->paused());
    EXPECT_TRUE(link.files.isEmpty());
    EXPECT_FALSE(QFile::exists(statePath()));
    // Index 6 is Left, the key still held down from above. With no release event to come, losing
    // the focus must let go of it in the machine, and on the drawn key checked next.
    EXPECT_FALSE(peek([](Console& console) { return console.cpu.controllers[0].buttons[6]; }));
    EXPECT_FALSE(QQmlProperty::read(item("keyLeft"), "down").toBool());
}

TEST_F(GameShell, EveryWayOfLeavingSavesExactlyOnce) {
    struct Case {
        const char* name;
        // Takes the fixture as an argument because the loop replaces the app and window for each
        // case; the lambda looks them up at the moment of leaving.
        std::function<void(GameShell&)> leave;
    };
    const Case cases[] = {
        {"minimised", [](GameShell& t) { t.window()->showMinimized(); }},
        {"hidden", [](GameShell& t) { t.window()->hide(); }},
        {"closed", [](GameShell& t) { t.window()->close(); }},
        {"quit or session end", [](GameShell& t) { t.app->environment().scenePhase().end(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once, so each round first undoes the previous
        // one. The framework's own TearDown at the end then pairs with the last SetUp here.
        TearDown();
        link.files.clear();
        SetUp();
        // With the file gone, the state loaded further down can only have been written by this
        // case.
        QFile::remove(statePath());
        open();
        // Lets the machine run a few ticks first, so the saved frame number belongs to a game in
        // progress.
        ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 4; }));
        c.leave(*this);
        settle();
        EXPECT_FALSE(screen->engine()->isRunning());
        // An assertion and not an expectation, since files[0] is read below and must exist.
        ASSERT_EQ(link.files.size(), 1);
        const std::optional<ConsoleState> saved = loadAutoState(store->saveStatesDirectory(), md5);
        ASSERT_TRUE(saved);
        // The machine stopped where it was saved; the copy for the phone stays queued on disk.
        EXPECT_EQ(saved->ppuState.frame, frame());
        EXPECT_TRUE(QFile::exists(link.files[0].path));
        // Every other way of leaving that follows saves nothing more.
        app->environment().scenePhase().end();
        // The window is hidden after the phase has already ended, so two more reasons to save
        // arrive in a row; the count must stay at one.
        window()->hide();
        settle();
        EXPECT_EQ(link.files.size(), 1);
    }
}

TEST_F(GameShell, BackFromMinimisedTheGameGoesOnFromTheStateJustSaved) {
    open();
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 4; }));
    window()->showMinimized();
    settle();
    ASSERT_FALSE(app->environment().scenePhase().isActive());
    ASSERT_FALSE(screen->engine()->isRunning());
    const std::optional<ConsoleState> saved = loadAutoState(store->saveStatesDirectory(), md5);
    ASSERT_TRUE(saved);
    // Read while the engine is stopped, so this tick count and the frame number in the saved state
    // describe the same moment.
    const std::uint64_t ticksAtSave = screen->engine()->tickCount();
    window()->showNormal();
    ASSERT_TRUE(waitFor([&] { return app->environment().scenePhase().isActive(); }));
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() > ticksAtSave + 2; }));
    EXPECT_FALSE(screen->paused());
    // Stopped so that frames and ticks are read at one moment. The sum must then be exact: three
    // ticks after the save, the frame count is the saved one plus 6.
    screen->engine()->stop();
    // A new machine restored from the file, two frames per tick since.
    EXPECT_EQ(screen->engine()->console()->cpu.ppu.frameCount(),
              saved->ppuState.frame + 2 * (screen->engine()->tickCount() - ticksAtSave));
    // Coming back adds no save of its own; the one file is from the minimising.
    EXPECT_EQ(link.files.size(), 1);
}

TEST_F(GameShell, AGamePausedBeforeLeavingComesBackPaused) {
    open();
    QTest::keyClick(window(), Qt::Key_P);
    ASSERT_TRUE(screen->paused());
    window()->showMinimized();
    settle();
    // A paused game is still saved on leaving, exactly once, although its engine was already
    // stopped.
    EXPECT_EQ(link.files.size(), 1);
    window()->showNormal();
    ASSERT_TRUE(waitFor([&] { return app->environment().scenePhase().isActive(); }));
    // Gives an engine that wrongly resumes with the window the time to start before the checks.
    settle();
    EXPECT_FALSE(screen->engine()->isRunning());
    EXPECT_TRUE(shown("pauseOverlay"));
}

TEST_F(GameShell, ASessionThatGoesOnShowsThePauseAndATapResumes) {
    open();
    // The phase ends while the window stays open, so no window event will bring it back. The tap
    // below has to do both: resume the engine and make the phase active again.
    app->environment().scenePhase().end();  // asked for its data, then not ended
    settle();
    EXPECT_EQ(link.files.size(), 1);
    EXPECT_TRUE(shown("pauseOverlay"));
    tap("resumeArea");
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_FALSE(shown("pauseOverlay"));
    EXPECT_TRUE(app->environment().scenePhase().isActive());
}

TEST(TerminationSignalsTest, EachSignalArrivesOnTheEventLoop) {
    for (const int sent : {SIGTERM, SIGINT, SIGHUP}) {
        QList<int> received;
        // Declared after the list it appends to, so it is destroyed first. Its scope is one round,
        // so each signal meets a newly installed handler.
        TerminationSignals handler([&](int signal) { received.append(signal); });
        // raise() returns only once the signal handler has run, so the empty list on the next line
        // shows that the callback was put off to the event loop.
        ASSERT_EQ(::raise(sent), 0);
        EXPECT_TRUE(received.isEmpty());  // not inside the handler
        EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QList<int>{sent});
    }
}

TEST_F(GameShell, ATerminationSignalSavesOnceAndQuits) {
    open();
    // Has to come before the signal is raised: the default action of SIGTERM would end the test
    // process itself.
    app->quitOnTerminationSignals();
    bool quitAsked = false;
    // quit() outside a running loop leaves no trace, so one runs here.
    QTimer::singleShot(0, [&] { ::raise(SIGTERM); });
    // A time limit with its own result: quitting gives exit code 0, and running into the limit
    // gives 1, which fails the check on exec().
    QTimer::singleShot(5000, [&] { QCoreApplication::exit(1); });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&] { quitAsked = true; });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quitAsked);
    EXPECT_FALSE(screen->engine()->isRunning());
    EXPECT_EQ(link.files.size(), 1);
    EXPECT_TRUE(loadAutoState(store->saveStatesDirectory(), md5).has_value());
}

// ---- Pause

TEST_F(GameShell, PAndSpacePauseAndResumeAndSaySo) {
    open();
    ASSERT_FALSE(shown("pauseOverlay"));
    for (const Qt::Key key : {Qt::Key_P, Qt::Key_Space}) {
        QTest::keyClick(window(), key);
        settle();
        EXPECT_FALSE(screen->engine()->isRunning()) << key;
        EXPECT_TRUE(shown("pauseOverlay")) << key;
        const std::uint64_t ticks = screen->engine()->tickCount();
        // A stretch of real time in which a running engine would tick; the count must be the same
        // before and after.
        settle(100);
        EXPECT_EQ(screen->engine()->tickCount(), ticks) << key;
        QTest::keyClick(window(), key);
        settle();
        EXPECT_TRUE(screen->engine()->isRunning()) << key;
        EXPECT_FALSE(shown("pauseOverlay")) << key;
    }
    QTest::keyClick(window(), Qt::Key_P);
    // The bar goes away by itself after a while. Waiting for that gives a screenshot with the
    // pause overlay and no bar.
    ASSERT_TRUE(waitFor([&] { return !shown("bar"); }));
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("emulation_paused.png")));
    tap("resumeArea");
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_TRUE(link.files.isEmpty());  // pausing is not leaving
}

// ---- Every press counts

TEST_F(GameShell, PressesReleasedWithinOneTickStillReachTheGame) {
    open("start_counter.nes");
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 2; }));
    struct Case {
        const char* name;
        std::function<void(GameShell&)> press;
    };
    const Case cases[] = {
        {"a click on Start",
         [](GameShell& t) { QTest::mouseClick(t.window(), Qt::LeftButton, {}, t.centre("keyStart")); }},
        {"a touch on Start",
         [](GameShell& t) {
             // A touch sequence sends its event when the temporary object is destroyed, at the end
             // of the statement. Two statements therefore make two events, a press and then a
             // release.
             QTest::touchEvent(t.window(), touch).press(0, t.centre("keyStart"));
             QTest::touchEvent(t.window(), touch).release(0, t.centre("keyStart"));
         }},
        {"Enter", [](GameShell& t) { QTest::keyClick(t.window(), Qt::Key_Return); }},
    };
    // Runs on across the cases, because the program's counter is not reset between them: three
    // cases of three presses end at 9.
    int expected = 0;
    for (const Case& c : cases) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(c.name);
            // Press and release land on the emulation thread together, between two ticks.
            screen->engine()->stop();
            c.press(*this);
            screen->engine()->start();
            ++expected;
            // Waits for at least the expected number, so that a press counted twice ends the wait
            // and fails the exact comparison below instead of running into a timeout.
            ASSERT_TRUE(waitFor([&] { return ram(kPresses) >= expected; }));
            // Read once with Start down, then the release took effect.
            ASSERT_TRUE(waitFor([&] { return (ram(kButtons) & kStartBit) == 0; }));
            EXPECT_EQ(ram(kPresses), expected);
        }
    }
    EXPECT_FALSE(peek([](Console& console) { return console.cpu.controllers[0].buttons[3]; }));
}

TEST_F(GameShell, AHeldPressStaysDownAndAReleaseAfterTheReadIsAtOnce) {
    open("start_counter.nes");
    // Calls the controller directly, so the press lasts until releaseKey() however the pointer or
    // the focus behaves.
    screen->pressKey(static_cast<int>(ControllerButton::buttonStart));
    ASSERT_TRUE(waitFor([&] { return ram(kPresses) == 1; }));
    const std::uint64_t ticks = screen->engine()->tickCount();
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() > ticks + 2; }));
    EXPECT_NE(ram(kButtons) & kStartBit, 0);  // held: still down, counted once
    EXPECT_EQ(ram(kPresses), 1);
    // Stopped before the release, so no tick can come between it and the check. The game has read
    // this press many times by now, so the release has nothing left to wait for.
    screen->engine()->stop();
    screen->releaseKey(static_cast<int>(ControllerButton::buttonStart));
    screen->engine()->stop();  // drains the release
    EXPECT_FALSE(screen->engine()->console()->cpu.controllers[0].buttons[3]);
}

TEST_F(GameShell, KeysShowWhenTheyArePressed) {
    open();
    QQuickItem* start = item("keyStart");
    EXPECT_FALSE(QQmlProperty::read(start, "down").toBool());
    // Press and release are separate here, with the event loop run in between, so the key can be
    // seen in its pressed state.
    QTest::touchEvent(window(), touch).press(0, centre("keyStart"));
    settle();
    EXPECT_TRUE(QQmlProperty::read(start, "down").toBool());
    QTest::touchEvent(window(), touch).release(0, centre("keyStart"));
    settle();
    EXPECT_FALSE(QQmlProperty::read(start, "down").toBool());
    QTest::keyPress(window(), Qt::Key_X);
    settle();
    EXPECT_TRUE(QQmlProperty::read(item("keyA"), "down").toBool());
    QTest::keyRelease(window(), Qt::Key_X);
    settle();
    EXPECT_FALSE(QQmlProperty::read(item("keyA"), "down").toBool());
}

// ---- Keyboard and sight

TEST_F(GameShell, EscClosesCtrlSSavesAndF11TogglesFullScreen) {
    open();
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_EQ(link.files.size(), 1);
    EXPECT_TRUE(QFile::exists(statePath()));

    QTest::keyClick(window(), Qt::Key_F11);
    settle();
    // Going full screen changes the window's state as minimising does, but it is not leaving: the
    // scene phase has to stay active.
    EXPECT_EQ(window()->visibility(), QWindow::FullScreen);
    EXPECT_TRUE(app->environment().scenePhase().isActive());
    QTest::keyClick(window(), Qt::Key_F11);
    settle();
    EXPECT_NE(window()->visibility(), QWindow::FullScreen);

    QTest::keyClick(window(), Qt::Key_Escape);
    // Waits for the page to be gone and not merely hidden, so its closing work is over before the
    // files are counted.
    ASSERT_TRUE(waitFor([&] { return item("emulationPage") == nullptr; }));
    EXPECT_TRUE(shown("romListPage"));
    // Ctrl+S queued one file and closing the game adds at least one more.
    EXPECT_GE(link.files.size(), 2);
}

TEST_F(GameShell, ArrowsAndEnterOpenAGameAndTheSettings) {
    addLocalROM(QStringLiteral("ffeeddccbbaa99887766554433221100"), QStringLiteral("Other"), romFile("demo.nes"));
    addLocalROM(md5, QStringLiteral("Game"), romFile("demo.nes"));
    launch();
    const QString second = QStringLiteral("watchROM_") + md5;
    // The header's two buttons, then the rows.
    QTest::keyClick(window(), Qt::Key_Down);
    settle();
    EXPECT_TRUE(item("settingsLink")->hasActiveFocus());
    // From the settings button, three steps pass the second header button and the first row and
    // end on the second row, which is the game with md5.
    for (int k = 0; k < 3; ++k) QTest::keyClick(window(), Qt::Key_Down);
    settle();
    EXPECT_TRUE(item(second)->hasActiveFocus());
    // Up and then Down must return to the same row, or Return would open the other game.
    QTest::keyClick(window(), Qt::Key_Up);
    QTest::keyClick(window(), Qt::Key_Down);
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return shown("emulationPage"); }));
    EXPECT_EQ(app->environment().romList()->autoPlayID(), md5);
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return item("emulationPage") == nullptr; }));

    // The settings from the keyboard: the gear, then its rows (after its back button).
    QTest::keyClick(window(), Qt::Key_Down);
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    // The three steps are the back button, then the rows for sizes 0 and 1, so Return picks size
    // 1. Two steps up from there are the back button again.
    for (int k = 0; k < 3; ++k) QTest::keyClick(window(), Qt::Key_Down);
    QTest::keyClick(window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(app->environment().buttonSize()->watchButtonSize(), 1);
    QTest::keyClick(window(), Qt::Key_Up);
    QTest::keyClick(window(), Qt::Key_Up);
    QTest::keyClick(window(), Qt::Key_Return);  // the back button
    ASSERT_TRUE(waitFor([&] { return shown("romListPage"); }));
    // Esc leaves the settings too, and the list's arrows still work afterwards.
    tap("settingsLink");
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return shown("romListPage"); }));
    // Two header buttons and then the first row, which is the other game: the focus starts from
    // the top again after the settings.
    for (int k = 0; k < 3; ++k) QTest::keyClick(window(), Qt::Key_Down);
    settle();
    EXPECT_TRUE(item(QStringLiteral("watchROM_ffeeddccbbaa99887766554433221100"))->hasActiveFocus());
}

TEST_F(GameShell, AGripShowsWhileTheBarIsHidden) {
    open();
    // Bar and grip take turns: while the bar shows there is no grip, and tapping the grip brings
    // the bar back.
    EXPECT_FALSE(shown("grip"));
    ASSERT_TRUE(waitFor([&] { return !shown("bar"); }));
    EXPECT_TRUE(shown("grip"));
    tap("grip");
    EXPECT_TRUE(screen->chromeVisible());
    EXPECT_FALSE(shown("grip"));
}

// WCAG relative luminance of an sRGB colour.
double luminance(QColor c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Paints a colour with alpha over an opaque one and returns an opaque result. Half transparent
// black over white gives 0.5 in each channel. The lower colour's own alpha is ignored, so layers
// must be combined from the bottom up.
QColor over(QColor top, QColor under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}
// Gives the same ratio whichever colour comes first. White and black make 1.05 / 0.05 = 21, the
// largest possible, and two equal colours make 1.
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(GameShell, KeyLabelsAndBarIconsKeepThreeToOneOverAnyPicture) {
    open();
    // Every picture colour from black to white, and the primaries.
    QList<QColor> pictures;
    // Steps of 5 give 52 greys and include both ends, since 255 is 51 times 5.
    for (int v = 0; v <= 255; v += 5) pictures.append(QColor(v, v, v));
    pictures << Qt::red << Qt::green << Qt::blue << Qt::yellow << Qt::cyan << Qt::magenta;
    const auto check = [&](const char* what, QColor plate, QColor glyph) {
        for (const QColor& picture : pictures) {
            // The plate is blended with the picture first and the glyph with that result, as they
            // are stacked on screen. The contrast is between the glyph and the plate it stands on,
            // not the bare picture.
            const QColor behind = over(plate, picture);
            EXPECT_GE(contrast(over(glyph, behind), behind), 3.0) << what << " over " << picture.name().toStdString();
        }
    };
    QQuickItem* key = item("keyStart");
    for (const bool down : {false, true}) {
        // Sets the pressed look without a real press. Both colours are read after this, so each
        // round checks the pair that belongs to its state.
        QQmlProperty::write(key, "down", down);
        check(down ? "pressed key" : "key", QQmlProperty::read(key, "color").value<QColor>(),
              QQmlProperty::read(key, "labelColor").value<QColor>());
    }
    QQuickItem* bar = item("saveButton");
    QColor icon = Qt::white;
    // The icon's transparency is an item opacity, not part of a colour. White with the same alpha
    // blends to the same result, so over() can treat it like a label.
    icon.setAlphaF(bar->childItems().first()->opacity());
    check("bar icon", QQmlProperty::read(bar, "color").value<QColor>(), icon);
}

}  // namespace
}  // namespace kestrel::test
