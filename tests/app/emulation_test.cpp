/*
 * Checks the game screen from its layout numbers up to the running machine. The first tests call
 * the geometry and keyboard functions directly; the rest open a game from the ROM list in a real
 * window and work it by clicks, touches and keys. Results are read from the controller, from the
 * emulated console, from the files on disk and from what the fake link was handed. Saved states
 * are the common thread: closing a game writes one, and opening it again must go on from there.
 * Tests that look into the console stop the engine first, so that the machine stands still while
 * it is read.
 */
#include <QFile>
#include <QPointingDevice>
#include <QQmlProperty>
#include <QTest>
#include <cmath>

#include "app/save_state_files.h"
#include "app/watch_emulation.h"
#include "app/watch_settings.h"
#include "app_fixture.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"
#include "support/nes_image.h"

namespace kestrel::test {
namespace {

// True when the file could be opened and took all the bytes. The file closes as the function
// returns, so the app can read it straight afterwards.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(EmulationGeometryTest, FormulasAtSeveralSizesAndFactors) {
    struct Case {
        double w, h, factor;
        double c, p, s, padHeight, strip;
    };
    // The inset and the strip follow the height: 0.08 × 224 = 17.92 and 0.16 × 224 = 35.84. The
    // keys follow the width and the size factor. The last two rows push the sizes past their
    // limits: at 90 wide, 0.18 × 90 × 0.86 is about 13.9 and becomes 22.
    const Case cases[] = {
        // 184 wide with no stored size: p = 0.18 × 184 × 0.86, s = 0.14 × 184 × 0.86.
        {184, 224, 0.86, 17.92, 28.4832, 22.1536, 2.08 * 28.4832, 35.84},
        {184, 224, 1.16, 17.92, 38.4192, 29.8816, 2.08 * 38.4192, 35.84},
        // Tiny: never below 22 and 18; the strip never below 28; the inset never below 16.
        {90, 120, 0.86, 16, 22, 18, 2.08 * 22, 28},
        // Large: never above 42 and 34; the inset never above 20.
        {400, 600, 1.16, 20, 42, 34, 2.08 * 42, 96},
    };
    for (const Case& c : cases) {
        const EmulationGeometry g = emulationGeometry({c.w, c.h}, c.factor, c.h);
        EXPECT_NEAR(g.topInset, c.c, 1e-9) << c.w;
        EXPECT_NEAR(g.keySize, c.p, 1e-9) << c.w;
        EXPECT_NEAR(g.smallKeySize, c.s, 1e-9) << c.w;
        EXPECT_NEAR(g.padHeight, c.padHeight, 1e-9) << c.w;
        EXPECT_NEAR(g.crossArea, 2.08 * c.p, 1e-9) << c.w;
        EXPECT_NEAR(g.stripHeight, c.strip, 1e-9) << c.w;
        EXPECT_NEAR(g.barTopMargin, c.c + 4, 1e-9) << c.w;
        EXPECT_NEAR(g.pictureBox.y(), c.c, 1e-9);
        EXPECT_NEAR(g.pictureBox.height(), c.h - c.c, 1e-9);
        EXPECT_EQ(g.pictureBox.width(), c.w);
    }
}

// The picture takes the largest 256 : 224 rectangle that fits below the inset, so a narrow area
// limits its width and a wide one its height. In the last check the area is 10 high and the inset
// at least 16, which would leave a negative height; the box is held at 1.
TEST(EmulationGeometryTest, PictureFitsItsBoxAlignedToTheTop) {
    // Narrow: full width, 256 : 224 kept.
    const EmulationGeometry narrow = emulationGeometry({184, 224}, 0.86, 224);
    EXPECT_NEAR(narrow.picture.x(), 0, 1e-9);
    EXPECT_NEAR(narrow.picture.y(), 17.92, 1e-9);
    EXPECT_NEAR(narrow.picture.width(), 184, 1e-9);
    EXPECT_NEAR(narrow.picture.height(), 184 * 224.0 / 256.0, 1e-9);
    // Wide: full height of the box, centred across.
    const EmulationGeometry wide = emulationGeometry({400, 224}, 0.86, 224);
    // The box is 206.08 high, which makes the picture 235.52 wide and leaves 82.24 free on either
    // side.
    const double height = 224 - 17.92;
    EXPECT_NEAR(wide.picture.height(), height, 1e-9);
    EXPECT_NEAR(wide.picture.width(), height * 256.0 / 224.0, 1e-9);
    EXPECT_NEAR(wide.picture.x(), (400 - height * 256.0 / 224.0) / 2, 1e-9);
    // A box never collapses below one point.
    EXPECT_EQ(emulationGeometry({50, 10}, 1.0, 10).pictureBox.height(), 1.0);
}

// The scan code matters for Shift, where one Qt key stands for two physical ones: code 62 gives
// button 2 and code 50 gives none. A key without a button, such as A, gives no value rather than a
// number.
TEST(EmulationKeyboard, KeysOfJoypadOne) {
    struct Case {
        int key;
        quint32 scanCode;
        std::optional<int> button;
    };
    const Case cases[] = {
        {Qt::Key_Up, 0, 4},     {Qt::Key_Down, 0, 5},      {Qt::Key_Left, 0, 6},      {Qt::Key_Right, 0, 7},
        {Qt::Key_X, 0, 0},      {Qt::Key_Z, 0, 1},         {Qt::Key_Return, 0, 3},    {Qt::Key_Enter, 0, 3},
        {Qt::Key_Backspace, 0, 2}, {Qt::Key_Shift, 62, 2}, {Qt::Key_Shift, 50, std::nullopt},
        {Qt::Key_A, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(keyboardButton(c.key, c.scanCode), c.button) << c.key;
}

// Opens and closes the demo game as a player would, through the list. The md5 is a fixed name, not
// the demo's real sum; it ties together the list entry, the ROM file and the saved state.
struct EmulationScreen : AppFixture {
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Registered with the window system for the life of the process.
    static inline QPointingDevice* touch = QTest::createTouchDevice();

    // The opening steps sit in a void helper because ASSERT macros need one. A failure there ends
    // the helper and not the test, so callers check the returned pointer.
    WatchEmulationController* open() {
        ROMListPageOpen();
        return gameScreen();
    }
    // Back to the list, for the game to be opened again from it.
    bool closeGame() {
        tap("closeButton");
        return waitFor([&] { return item("emulationPage") == nullptr; });
    }
    // Needs the app still running with its list in front, as closeGame() leaves it. It launches
    // nothing, so the store and the files are those of the first visit.
    WatchEmulationController* openAgain() {
        tap(QStringLiteral("watchROM_") + md5);
        if (!waitFor([&] { return shown("emulationPage"); })) return nullptr;
        return gameScreen();
    }
    void ROMListPageOpen() {
        const QByteArray rom = romFile("demo.nes");
        ASSERT_FALSE(rom.isEmpty());
        // A test that has already put a ROM in the library keeps it; otherwise the demo is added
        // here.
        if (store->localROMs().isEmpty()) addLocalROM(md5, QStringLiteral("Demo"), rom);
        launch();
        tap(QStringLiteral("watchROM_") + md5);
        ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("emulationPage")); }));
    }
    // The item must exist, since it is used without a check; tap() makes sure of that first. Scene
    // coordinates are those of the window, as the simulated events expect.
    QPoint centre(const QString& name) const {
        QQuickItem* found = item(name);
        return found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint();
    }
    void tap(const QString& name) {
        QQuickItem* found = item(name);
        ASSERT_NE(found, nullptr) << name.toStdString();
        // The click goes to the window at that point, not to the item itself, so whatever accepts
        // input there receives it.
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre(name));
        settle();
    }
    QString statePath() const { return store->saveStatesDirectory() + "/" + md5 + ".watchstate"; }
};

TEST_F(EmulationScreen, OpensRunningAndLaysOutFromItsArea) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->engine()->isRunning());
    // The list remembers the open game for as long as its screen is up; closing the game clears
    // this again.
    EXPECT_EQ(app->environment().romList()->autoPlayID(), md5);
    ASSERT_TRUE(waitFor([&] { return shown("picture"); }));
    EXPECT_FALSE(shown("loadError"));
    EXPECT_FALSE(shown("progress"));
    EXPECT_TRUE(screen->chromeVisible());
    EXPECT_TRUE(shown("bar"));

    const auto check = [&](double width, double height) {
        // The expected sizes come from the function tested above, so this checks that the items on
        // the screen really follow it, before and after a resize.
        const EmulationGeometry g = emulationGeometry({width, height}, watchButtonSizeFactor(0), height);
        EXPECT_NEAR(item("keyA")->width(), g.keySize, 1e-6);
        EXPECT_NEAR(item("keyStart")->width(), g.smallKeySize + 16, 1e-6);
        EXPECT_NEAR(item("keySelect")->width(), g.smallKeySize + 8, 1e-6);
        EXPECT_NEAR(item("keySelect")->height(), g.smallKeySize, 1e-6);
        EXPECT_NEAR(item("joypad")->height(), g.padHeight, 1e-6);
        EXPECT_NEAR(item("joypad")->y(), height - g.padHeight, 1e-6);
        EXPECT_NEAR(item("tapStrip")->height(), g.stripHeight, 1e-6);
        EXPECT_NEAR(item("picture")->y(), g.topInset, 1e-6);
        EXPECT_NEAR(item("bar")->y(), g.barTopMargin, 1e-6);
        // Up is 0.52 p above the cross's centre.
        const QPointF up = item("keyUp")->mapToItem(item("cross"), QPointF(g.keySize / 2, g.keySize / 2));
        // The cross is 2.08 p high, so its centre is at 1.04 p and that of Up at 0.52 p. Up's top
        // edge is thus 0.02 p below the edge of the cross.
        EXPECT_NEAR(up.y(), g.crossArea / 2 - 0.52 * g.keySize, 1e-6);
    };
    check(184, 224);
    window()->resize(300, 360);
    settle(100);
    check(300, 360);
}

TEST_F(EmulationScreen, AChangedButtonSizeReachesTheOpenScreenAtOnce) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    app->environment().buttonSize()->setWatchButtonSize(2);
    settle();
    // 0.18 × 184 × 1.16 is 38.4192, below the limit of 42, so a change of factor shows in full.
    EXPECT_NEAR(item("keyA")->width(), std::min(0.18 * 184 * 1.16, 42.0), 1e-6);
}

TEST_F(EmulationScreen, AKeyHeldAndMovedClicksOnceAndSlidingPressesNothingElse) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    const QPoint a = centre("keyA");
    const QPoint b = centre("keyB");
    // The temporary sequence sends its event when it is destroyed at the end of the statement, so
    // each line here is one touch event.
    QTest::touchEvent(window(), touch).press(0, a);
    settle();
    EXPECT_EQ(haptic.clicks, 1);
    EXPECT_TRUE(screen->pressedButtons().contains(0));
    QTest::touchEvent(window(), touch).move(0, a + QPoint(2, 1));
    settle();
    QTest::touchEvent(window(), touch).move(0, b);  // slides onto B
    settle();
    // The finger belongs to the key it first touched: sliding over B neither presses B nor lets A
    // go, and gives no second click.
    EXPECT_EQ(haptic.clicks, 1);
    EXPECT_EQ(screen->pressedButtons(), QSet<int>{0});
    screen->engine()->stop();
    EXPECT_TRUE(screen->engine()->console()->cpu.controllers[0].buttons[0]);
    EXPECT_FALSE(screen->engine()->console()->cpu.controllers[0].buttons[1]);
    // The game runs again with the finger still down, so the release is tested on a running
    // machine.
    screen->engine()->start();
    QTest::touchEvent(window(), touch).release(0, b);  // lifted off A's area: A is released
    settle();
    EXPECT_TRUE(screen->pressedButtons().isEmpty());
    screen->engine()->stop();
    EXPECT_FALSE(screen->engine()->console()->cpu.controllers[0].buttons[0]);
}

TEST_F(EmulationScreen, MultiTouchHoldsADirectionAndATogether) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    QTest::touchEvent(window(), touch).press(0, centre("keyLeft"));
    // Both points go in one event. The first finger is named as stationary, because an event
    // describes the whole touch and that finger is still down.
    QTest::touchEvent(window(), touch).stationary(0).press(1, centre("keyA"));
    settle();
    EXPECT_EQ(screen->pressedButtons(), (QSet<int>{6, 0}));
    EXPECT_EQ(haptic.clicks, 2);
    // Lifting one finger must release its own button and leave the other held.
    QTest::touchEvent(window(), touch).release(0, centre("keyLeft")).stationary(1);
    settle();
    EXPECT_EQ(screen->pressedButtons(), QSet<int>{0});
    QTest::touchEvent(window(), touch).release(1, centre("keyA"));
    settle();
    EXPECT_TRUE(screen->pressedButtons().isEmpty());
}

TEST_F(EmulationScreen, TheKeyboardDrivesJoypadOneWithoutAClick) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    QTest::keyPress(window(), Qt::Key_Return);
    settle();
    screen->engine()->stop();
    // Return is button 3, as in the table above. The press is looked up in the machine itself, to
    // show that it went all the way through.
    EXPECT_TRUE(screen->engine()->console()->cpu.controllers[0].buttons[3]);
    screen->engine()->start();
    QTest::keyRelease(window(), Qt::Key_Return);
    settle();
    screen->engine()->stop();
    EXPECT_FALSE(screen->engine()->console()->cpu.controllers[0].buttons[3]);
    // The click belongs to the keys on the screen; the keyboard must leave the count at zero.
    EXPECT_EQ(haptic.clicks, 0);
}

TEST_F(EmulationScreen, TheBarHidesAfterATimeThatANewTapRestarts) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->chromeHidePending());
    settle(600);
    // Taken after 600 ms have run off the timer. The tap below settles for about 50 ms, so a
    // restarted timer still has more left than this, while one that merely ran on would have less.
    const int before = screen->chromeHideRemaining();
    tap("tapStrip");
    EXPECT_TRUE(screen->chromeVisible());
    EXPECT_GT(screen->chromeHideRemaining(), before);
    ASSERT_TRUE(waitFor([&] { return !screen->chromeVisible(); }));
    // The controller drops the bar first and the item disappears later, so the two are waited for
    // in turn.
    ASSERT_TRUE(waitFor([&] { return !shown("bar"); }));  // after its fade
    tap("tapStrip");
    EXPECT_TRUE(screen->chromeVisible());
}

TEST_F(EmulationScreen, SaveKeepsARunningGameRunningAndResetStartsNothing) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    tap("saveButton");
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_TRUE(QFile::exists(statePath()));
    ASSERT_EQ(link.files.size(), 1);
    const QVariantMap metadata = link.files[0].metadata;
    EXPECT_EQ(metadata.value("romMD5").toString(), md5);
    EXPECT_EQ(metadata.value("fileType").toString(), "savestate");
    EXPECT_EQ(metadata.value("timestamp").metaType().id(), QMetaType::Double);
    // Seconds since 1970 as a double, not milliseconds; the 60 allows for a slow run.
    EXPECT_NEAR(metadata.value("timestamp").toDouble(), QDateTime::currentMSecsSinceEpoch() / 1000.0, 60);
    EXPECT_TRUE(link.files[0].path.endsWith("/" + md5 + ".watchstate"));
    // What is sent is a file of the same name in another place, so a later save does not write to
    // the path given to the link.
    EXPECT_NE(link.files[0].path, statePath());
    const QByteArray sent = link.files[0].content;
    // Uses the bytes recorded at the moment of transfer, since the file itself may be gone by now.
    EXPECT_TRUE(decodeState(std::span(reinterpret_cast<const std::uint8_t*>(sent.constData()),
                                      static_cast<std::size_t>(sent.size()))));

    screen->engine()->stop();
    tap("saveButton");  // stopped: still written and sent, stays stopped
    EXPECT_FALSE(screen->engine()->isRunning());
    EXPECT_EQ(link.files.size(), 2);
    tap("resetButton");
    EXPECT_FALSE(screen->engine()->isRunning());
}

TEST_F(EmulationScreen, ClosingSavesAndSendsTwiceAndReturnsToTheList) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(closeGame());
    EXPECT_TRUE(shown("romListPage"));
    EXPECT_FALSE(app->environment().romList()->autoPlayID().has_value());
    // Closing hands over two files for the same ROM. A change that makes it one, or sends on a
    // further occasion, shows up here.
    ASSERT_EQ(link.files.size(), 2);
    EXPECT_EQ(link.files[0].metadata.value("romMD5"), link.files[1].metadata.value("romMD5"));
    EXPECT_TRUE(loadAutoState(store->saveStatesDirectory(), md5).has_value());
}

TEST_F(EmulationScreen, AStateReceivedBeforeItsROMIsUsedOnceTheROMArrives) {
    // The phone's state lands first, then the ROM.
    {
        const QByteArray rom = romFile("demo.nes");
        const std::vector<std::uint8_t> bytes(rom.begin(), rom.end());
        // Has no value for any setting, so this console, built outside the app, does not depend on
        // stored preferences.
        struct NoSettings final : SettingsStore {
            std::optional<int> integer(const std::string&) const override { return std::nullopt; }
        } settings;
        Console console(Cartridge(bytes, md5.toStdString()), settings);
        // An odd number on purpose of the check below: two frames per tick from power-on always
        // give an even count, so a machine that ignored the state could not match.
        for (int i = 0; i < 301; ++i) console.runFrame(false);
        ASSERT_TRUE(writeAutoState(captureState(console, true), store->saveStatesDirectory(), md5));
    }
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    screen->engine()->stop();
    // Each tick adds two frames to the restored 301; power-on would give exactly twice the ticks.
    EXPECT_EQ(screen->engine()->console()->cpu.ppu.frameCount(), 301 + 2 * screen->engine()->tickCount());
}

TEST_F(EmulationScreen, ReopeningResumesFromTheSavedState) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    // Ten ticks are twenty frames, enough to tell the saved machine from a fresh one.
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 10; }));
    ASSERT_TRUE(closeGame());
    // Read while the game is closed, so this is the very state that openAgain() will find.
    const std::optional<ConsoleState> saved = loadAutoState(store->saveStatesDirectory(), md5);
    ASSERT_TRUE(saved);
    WatchEmulationController* again = openAgain();
    ASSERT_NE(again, nullptr);
    again->engine()->stop();
    // The restored machine goes on from the saved frame, two frames per tick.
    EXPECT_EQ(again->engine()->console()->cpu.ppu.frameCount(),
              saved->ppuState.frame + 2 * again->engine()->tickCount());
}

// A damaged state must cost the player neither the game nor the old file: the screen opens paused,
// the bytes move to a .rejected file, and a later save writes a good state in the usual place.
TEST_F(EmulationScreen, ACorruptStateIsIgnoredAndReplacedAtTheNextSave) {
    addLocalROM(md5, QStringLiteral("Demo"), romFile("demo.nes"));
    {
        QFile file(statePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a state");
    }
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    // The player sees that the saved game did not come back before anything runs.
    EXPECT_FALSE(screen->engine()->isRunning());
    EXPECT_TRUE(screen->paused());
    EXPECT_TRUE(shown("pauseOverlay"));
    // The ROM itself is fine, so the damaged state is reported as a notice and not as a load
    // error.
    EXPECT_TRUE(screen->engine()->loadError().isEmpty());
    // Kept aside before the game ran, and said on the screen.
    EXPECT_FALSE(QFile::exists(statePath()));
    EXPECT_EQ(readFile(statePath() + ".rejected"), QByteArray("not a state"));
    EXPECT_EQ(screen->stateNotice(), QStringLiteral("Estado guardado dañado; se guardó aparte."));
    EXPECT_TRUE(shown("stateNotice"));
    tap("resumeArea");
    EXPECT_TRUE(screen->engine()->isRunning());
    EXPECT_FALSE(shown("pauseOverlay"));
    screen->saveAutoState(false);
    EXPECT_TRUE(loadAutoState(store->saveStatesDirectory(), md5).has_value());
    // The new save must leave the bytes that were set aside untouched.
    EXPECT_EQ(readFile(statePath() + ".rejected"), QByteArray("not a state"));
}

// A state that decodes but that the machine refuses, and one whose audio index the machine folds.
TEST_F(EmulationScreen, AStateTheMachineRefusesIsKeptAsideAndAFoldableOneRestores) {
    addLocalROM(md5, QStringLiteral("Demo"), romFile("demo.nes"));
    const QByteArray refused = readFile(QStringLiteral(KESTREL_SHARED_DIR "/savestates/short-frontBuffer.watchstate"));
    ASSERT_FALSE(refused.isEmpty());
    ASSERT_TRUE(writeAll(statePath(), refused));
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    // Set aside byte for byte, as with a state that does not decode at all.
    EXPECT_EQ(readFile(statePath() + ".rejected"), refused);
    EXPECT_FALSE(QFile::exists(statePath()));
    EXPECT_FALSE(screen->stateNotice().isEmpty());

    // The game's own state, with the index where the phone leaves it: at the buffer's end.
    ASSERT_TRUE(closeGame());
    // The refused file has moved away, so what is loaded here was written by closing the game.
    std::optional<ConsoleState> saved = loadAutoState(store->saveStatesDirectory(), md5);
    ASSERT_TRUE(saved);
    // The size is one past the last valid index. Such a state must be accepted, so no notice may
    // appear and the frame count must go on from the saved one.
    saved->apuState.audioBufferIndex = static_cast<std::uint32_t>(saved->apuState.audioBuffer.size());
    ASSERT_TRUE(writeAutoState(*saved, store->saveStatesDirectory(), md5));
    WatchEmulationController* again = openAgain();
    ASSERT_NE(again, nullptr);
    again->engine()->stop();
    EXPECT_TRUE(again->stateNotice().isEmpty());
    EXPECT_EQ(again->engine()->console()->cpu.ppu.frameCount(),
              saved->ppuState.frame + 2 * again->engine()->tickCount());
    EXPECT_EQ(readFile(statePath() + ".rejected"), refused);  // the older refusal is left alone
}

TEST_F(EmulationScreen, AMissingROMFileShowsItsMessageAndStartsNothing) {
    store->addOrUpdateROM(md5, QStringLiteral("Gone"), 10);  // listed, but no file
    settle();
    launch();
    tap(QStringLiteral("watchROM_") + md5);
    ASSERT_TRUE(waitFor([&] { return shown("emulationPage"); }));
    WatchEmulationController* screen = gameScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(shown("loadError"));
    EXPECT_EQ(QQmlProperty::read(item("loadError"), "text").toString(), "ROM no encontrada.\nEnvíala desde el iPhone.");
    EXPECT_FALSE(screen->engine()->isRunning());
    EXPECT_FALSE(shown("picture"));
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("emulation_missing_rom.png")));
    // The keys and the bar still work, with nothing to act on.
    tap("keyA");
    // The click comes from the key on the screen and does not need a machine behind it.
    EXPECT_EQ(haptic.clicks, 1);
    tap("closeButton");
    // Closing a playable game sends two files; without a machine there is no state, so nothing may
    // be sent or written.
    EXPECT_TRUE(link.files.isEmpty());
    EXPECT_FALSE(QFile::exists(statePath()));
}

TEST_F(EmulationScreen, AnInvalidImageShowsTheEnginesMessage) {
    // The four bytes that mark an NES image, then 17 bytes of text. That leaves five bytes after a
    // 16-byte header, so the file begins like an image but has no program to run. The length is
    // given because the text is used as raw bytes.
    addLocalROM(md5, QStringLiteral("Broken"), QByteArray("NES\x1a but nothing more", 21));
    launch();
    tap(QStringLiteral("watchROM_") + md5);
    ASSERT_TRUE(waitFor([&] { return shown("loadError"); }));
    EXPECT_EQ(QQmlProperty::read(item("loadError"), "text").toString(), "ROM inválida o formato no soportado");
}

// The dead end of a missing file: the screen offers to take the entry off, and the phone then
// offers the ROM again.
TEST_F(EmulationScreen, AMissingROMCanBeRemovedFromItsScreen) {
    store->addOrUpdateROM(md5, QStringLiteral("Gone"), 10);
    {
        // Stands in for an earlier saved game, to show that removing the entry leaves the state on
        // disk. Its content is not read in this test.
        QFile state(statePath());
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("state");
    }
    link.setReachable(true);
    // The phone offers the same md5 as the local entry. Once that entry is gone, the ROM must
    // appear in the list as one to fetch.
    link.publish({{QStringLiteral("Gone"), md5, 10}});
    settle();
    launch();
    tap(QStringLiteral("watchROM_") + md5);
    ASSERT_TRUE(waitFor([&] { return shown("emulationPage"); }));
    ASSERT_TRUE(shown("removeMissingButton"));
    tap("removeMissingButton");
    // Both are asked for, so that the checks below start when the game page has really left the
    // item tree.
    ASSERT_TRUE(waitFor([&] { return shown("romListPage") && !item("emulationPage"); }));
    EXPECT_TRUE(store->localROMs().isEmpty());
    EXPECT_EQ(item(QStringLiteral("watchROM_") + md5), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("phoneROM_") + md5));
    EXPECT_TRUE(QFile::exists(statePath()));  // resumes once synced again
}

TEST_F(EmulationScreen, APlayableROMOffersNoRemoval) {
    ASSERT_NE(open(), nullptr);
    EXPECT_FALSE(shown("removeMissingButton"));
}

TEST_F(EmulationScreen, AMapperWithoutABoardSaysSoInsteadOfABlackScreen) {
    // A well-formed image whose only trouble is its mapper number, so the screen must name that
    // number instead of calling the file invalid.
    const std::vector<std::uint8_t> image = fixture::nesImage({.mapper = 64});
    addLocalROM(md5, QStringLiteral("Unsupported"),
                QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())));
    launch();
    tap(QStringLiteral("watchROM_") + md5);
    ASSERT_TRUE(waitFor([&] { return shown("loadError"); }));
    EXPECT_EQ(QQmlProperty::read(item("loadError"), "text").toString(),
              "Mapper 64 no soportado.\nEsta ROM no se puede jugar.");
    EXPECT_FALSE(shown("picture"));
    EXPECT_FALSE(shown("progress"));
    // Removal is offered for a missing file; here the file is present.
    EXPECT_FALSE(shown("removeMissingButton"));
}

TEST_F(EmulationScreen, Screenshot) {
    WatchEmulationController* screen = open();
    ASSERT_NE(screen, nullptr);
    // At two frames per tick this is at least 80 frames, so the game has had time to draw before
    // the picture is taken.
    ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 40; }));
    settle(100);
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("emulation.png")));
    window()->resize(320, 300);
    // Time for the new layout to be drawn; saveScreenshot() fails on a picture of one colour.
    settle(300);
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("emulation_resized.png")));
}

}  // namespace
}  // namespace kestrel::test
