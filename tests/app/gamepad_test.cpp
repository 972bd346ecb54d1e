// Game controllers through SDL's virtual joysticks, full screen and the picture's scaling, and
// fast-forward: what the desktop adds to the watch's game screen.
#include <SDL.h>

#include <QFile>
#include <QQmlProperty>
#include <QTest>

#include "app/desktop_audio.h"
#include "app/desktop_display.h"
#include "app/desktop_gamepads.h"
#include "app/save_state_files.h"
#include "app/watch_emulation.h"
#include "app_fixture.h"
#include "machine/controller.h"

namespace kestrel::test {
namespace {

// The button's enum value is its bit position: Start, with value 3, becomes 0x08.
constexpr std::uint8_t bit(ControllerButton button) {
    return static_cast<std::uint8_t>(1u << static_cast<int>(button));
}

TEST(GamepadMapping, ReadingsToJoypadButtons) {
    using B = ControllerButton;
    struct Case {
        const char* name;
        GamepadReading reading;
        std::uint8_t bits;
    };
    // Starts from a reading with nothing pressed and applies one change, so each row below states
    // only what differs from rest.
    const auto with = [](auto change) {
        GamepadReading r;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"d-pad up", with([](auto& r) { r.dpadUp = true; }), bit(B::buttonUp)},
        {"d-pad right", with([](auto& r) { r.dpadRight = true; }), bit(B::buttonRight)},
        {"south is B", with([](auto& r) { r.south = true; }), bit(B::buttonB)},
        {"east is A", with([](auto& r) { r.east = true; }), bit(B::buttonA)},
        {"start", with([](auto& r) { r.start = true; }), bit(B::buttonStart)},
        {"back is select", with([](auto& r) { r.back = true; }), bit(B::buttonSelect)},
        {"guide is nothing", with([](auto& r) { r.guide = true; }), 0},
        {"triggers are nothing", with([](auto& r) { r.leftTrigger = r.rightTrigger = 32767; }), 0},
        {"stick left and down", with([](auto& r) {
             // The stick's extremes are not symmetrical, -32768 to 32767. Negative X is left, and
             // positive Y is down, not up.
             r.leftX = -32768;
             r.leftY = 32767;
         }),
         static_cast<std::uint8_t>(bit(B::buttonLeft) | bit(B::buttonDown))},
        {"stick within its dead zone", with([](auto& r) {
             // Together with the next case this brackets the threshold: 12000 still counts as rest
             // and 16384 already as a direction.
             r.leftX = 12000;
             r.leftY = -12000;
         }),
         0},
        {"stick at half", with([](auto& r) { r.leftX = 16384; }), bit(B::buttonRight)},
        {"d-pad up with stick down", with([](auto& r) {
             // Opposite directions from the two sources cancel out: the result is neither up nor
             // down, so the game never sees both at once.
             r.dpadUp = true;
             r.leftY = 32767;
         }),
         0},
        {"d-pad and stick the same way", with([](auto& r) {
             // Two sources for the same direction still set a single bit.
             r.dpadLeft = true;
             r.leftX = -30000;
         }),
         bit(B::buttonLeft)},
    };
    for (const Case& c : cases) EXPECT_EQ(joypadBits(c.reading), c.bits) << c.name;
    EXPECT_FALSE(fastForwardHeld({}));
    // A light pull is not enough: 10000 of 32767 leaves fast-forward off. The left trigger has the
    // same margin for rewinding, and neither trigger sets off the other's function.
    EXPECT_FALSE(fastForwardHeld(with([](auto& r) { r.rightTrigger = 10000; })));
    EXPECT_TRUE(fastForwardHeld(with([](auto& r) { r.rightTrigger = 32767; })));
    EXPECT_FALSE(fastForwardHeld(with([](auto& r) { r.leftTrigger = 32767; })));
    EXPECT_FALSE(rewindHeld(with([](auto& r) { r.leftTrigger = 10000; })));
    EXPECT_TRUE(rewindHeld(with([](auto& r) { r.leftTrigger = 32767; })));
    EXPECT_FALSE(rewindHeld(with([](auto& r) { r.rightTrigger = 32767; })));
}

TEST(PictureScaling, FitOrWholeDevicePixels) {
    struct Case {
        // The room is given in logical units, and ratio is the number of device pixels in one of
        // them. The expected scale is logical units per picture pixel, so a sharp scale may be a
        // fraction when the ratio is above 1.
        double w, h, ratio;
        bool sharp;
        double scale;
    };
    const Case cases[] = {
        {184, 206, 1, false, 184.0 / 256},  // the watch's fit, narrower than one pixel per pixel
        {184, 206, 1, true, 184.0 / 256},   // too small for a whole multiple: fit
        {800, 600, 1, false, 600.0 / 224},  // fit: as large as fits
        {800, 600, 1, true, 2},             // sharp: 2.68 rounds down to 2
        {800, 600, 2, true, 2.5},           // 5 device pixels per pixel at a ratio of 2
        {1920, 1080, 1, true, 4},           // 4.82 across the height of a full-HD screen
        {512, 448, 1, true, 2},             // exactly twice
    };
    for (const Case& c : cases) {
        // For 800 x 600 at a ratio of 2, the height allows 1200 / 224 = 5.36 device pixels per
        // picture pixel and the width 6.25. The smaller one is rounded down to 5 and divided by
        // the ratio, giving 2.5.
        EXPECT_NEAR(pictureScale(c.w, c.h, 256, 224, c.sharp, c.ratio), c.scale, 1e-9)
            << c.w << "x" << c.h << " sharp " << c.sharp;
    }
}

// Fit keeps the watch's place, at the top; a whole multiple is centred both ways, on whole
// device pixels.
TEST(PicturePlacement, FitSitsAtTheTopAndAWholeMultipleInTheMiddle) {
    struct Case {
        double w, h, ratio;
        bool sharp;
        // Left, top, width and height in the same logical units as w and h.
        QRectF place;
    };
    const Case cases[] = {
        {184, 204, 1, false, {0, 0, 184, 161}},             // the watch
        {184, 204, 1, true, {0, 0, 184, 161}},              // too small for a whole multiple: as fit
        {800, 580, 1, false, {(800 - 662.857142857) / 2, 0, 662.857142857, 580}},
        {800, 580, 1, true, {144, 66, 512, 448}},           // twice, in the middle of a full screen
        {801, 581, 1, true, {145, 67, 512, 448}},           // on whole pixels, not halves
        {800, 580, 2, true, {80, 10, 640, 560}},            // 5 device pixels per pixel at a ratio of 2
        {512, 600, 1, true, {0, 76, 512, 448}},             // room only below: still centred
    };
    for (const Case& c : cases) {
        // For 800 x 580 sharp, 580 / 224 = 2.59 rounds down to 2, so the picture is 512 x 448 and
        // sits at (800 - 512) / 2 = 144 and (580 - 448) / 2 = 66. One unit more each way would
        // give 144.5 and 66.5, which go to 145 and 67.
        const QRectF place = picturePlacement(c.w, c.h, 256, 224, c.sharp, c.ratio);
        // A wider tolerance than for the scale alone, because the expected 662.857142857 is itself
        // a rounded number.
        EXPECT_NEAR(place.x(), c.place.x(), 1e-6) << c.w << "x" << c.h << " sharp " << c.sharp;
        EXPECT_NEAR(place.y(), c.place.y(), 1e-6) << c.w << "x" << c.h << " sharp " << c.sharp;
        EXPECT_NEAR(place.width(), c.place.width(), 1e-6) << c.w << "x" << c.h << " sharp " << c.sharp;
        EXPECT_NEAR(place.height(), c.place.height(), 1e-6) << c.w << "x" << c.h << " sharp " << c.sharp;
    }
}

// A controller that exists only inside SDL, in its game-controller button and axis order.
class VirtualPad {
public:
    // Needs SDL's joystick support to be running, so the tests launch the app before they make a
    // pad. If attaching or opening fails, joystick_ stays null and attached() says so.
    VirtualPad() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index < 0) return;
        // The device index can shift when another joystick comes or goes; the instance id stays
        // with this one, so that is what unplug() looks for.
        instance_ = SDL_JoystickGetDeviceInstanceID(index);
        joystick_ = SDL_JoystickOpen(index);
    }
    ~VirtualPad() { unplug(); }
    bool attached() const { return joystick_ != nullptr; }
    // The new state is taken up at SDL's next joystick update, so a test has to poll before it
    // sees the change. The pad must be attached.
    void button(SDL_GameControllerButton which, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, which, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis which, int value) {
        // The value must lie between -32768 and 32767, since the cast does not clamp.
        SDL_JoystickSetVirtualAxis(joystick_, which, static_cast<Sint16>(value));
    }
    void unplug() {
        // Makes a second call do nothing, so a pad can be unplugged by hand and then destroyed.
        if (!joystick_) return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        // Detaching takes a device index, so the current one is looked up by instance id; the
        // index from the constructor may belong to another pad by now.
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == instance_) SDL_JoystickDetachVirtual(index);
        }
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    // Stays -1 when attaching failed.
    SDL_JoystickID instance_ = -1;
};

constexpr int kPresses = 0x00;  // RAM of the Start counting program

// The tests follow one order: launch or open(), attach a VirtualPad, poll(), then play() where the
// game itself must notice. A pad made inside a test body is destroyed before the fixture's
// TearDown.
struct Gamepads : AppFixture {
    const QString md5 = QStringLiteral("00112233445566778899aabbccddeeff");
    WatchEmulationController* screen = nullptr;

    // Belongs to the running app, so it can be asked for only after launch().
    DesktopGamepads& pads() { return app->environment().gamepads(); }
    // One poll with the timer's work, and the events it caused.
    void poll() {
        // Polling by hand lets a test decide which changes fall into one reading and which into
        // two.
        pads().poll();
        settle(20);
    }
    // On top of showing the page, this waits for two ticks, so the machine is running before a
    // test looks into it or presses anything.
    void open(const char* rom = "start_counter.nes") {
        addLocalROM(md5, QStringLiteral("Game"), romFile(rom));
        launch();
        ASSERT_TRUE(pads().available());
        QQuickItem* row = item(QStringLiteral("watchROM_") + md5);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(window(), Qt::LeftButton, {}, row->mapToScene(QPointF(10, 10)).toPoint());
        ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("emulationPage")); }));
        screen = gameScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= 2; }));
    }
    template <typename Read>
    auto peek(Read read) {
        // Starts the engine again whatever its state was, so this is for a game that is running;
        // it would set a paused one going.
        screen->engine()->stop();
        auto value = read(*screen->engine()->console());
        screen->engine()->start();
        return value;
    }
    bool held(int player, ControllerButton button) {
        // The player counts from 0, so 0 is joypad 1. The button's enum value is its index in the
        // machine's array.
        return peek([&](Console& c) { return c.cpu.controllers[player].buttons[static_cast<int>(button)]; });
    }
    int presses() {
        return peek([](Console& c) { return int(c.cpu.ram[kPresses]); });
    }
    // A few ticks, so that the game has read its joypad since the last change.
    void play(int ticks = 3) {
        const std::uint64_t from = screen->engine()->tickCount();
        ASSERT_TRUE(waitFor([&] { return screen->engine()->tickCount() >= from + ticks; }));
    }
};

TEST_F(Gamepads, TwoControllersDriveTheTwoJoypadsAndTheFirstHidesTheTouchKeys) {
    open();
    VirtualPad first;
    VirtualPad second;
    ASSERT_TRUE(first.attached() && second.attached());
    poll();
    ASSERT_EQ(pads().connectedCount(), 2);
    // Connecting a controller is not enough to hide the touch keys; the first press on it is.
    EXPECT_TRUE(shown("joypad"));

    first.button(SDL_CONTROLLER_BUTTON_START, true);
    poll();
    play();
    EXPECT_EQ(presses(), 1);
    EXPECT_FALSE(shown("joypad"));
    // The release gets its own poll and ticks, so that the game reads Start as up. Without that,
    // the second press would look like the first one still held and the count would stay at 1.
    first.button(SDL_CONTROLLER_BUTTON_START, false);
    poll();
    play();
    first.button(SDL_CONTROLLER_BUTTON_START, true);
    poll();
    play();
    EXPECT_EQ(presses(), 2);
    // Not polled here: the first poll in the loop below delivers it.
    first.button(SDL_CONTROLLER_BUTTON_START, false);

    struct Case {
        const char* name;
        SDL_GameControllerButton button;
        ControllerButton joypad;
    };
    // The mapping goes by position and not by letter: SDL's A is the south button and drives the
    // joypad's B, and SDL's B, to the east, drives A.
    const Case cases[] = {
        {"south", SDL_CONTROLLER_BUTTON_A, ControllerButton::buttonB},
        {"east", SDL_CONTROLLER_BUTTON_B, ControllerButton::buttonA},
        {"back", SDL_CONTROLLER_BUTTON_BACK, ControllerButton::buttonSelect},
        {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, ControllerButton::buttonLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        second.button(c.button, true);
        poll();
        EXPECT_TRUE(held(1, c.joypad));
        EXPECT_FALSE(held(0, c.joypad));
        second.button(c.button, false);
        poll();
        // This game never reads joypad 2: the press stays down until a read has seen it.
        EXPECT_TRUE(held(1, c.joypad));
        // A joypad hands out its eight buttons one per read, so eight reads are sure to include
        // the one under test. The lambda returns 0 only because peek() stores a result.
        peek([](Console& console) {
            for (int read = 0; read < 8; ++read) console.cpu.controllers[1].read();
            return 0;
        });
        // The read has now happened, and one more tick lets the waiting release take effect.
        play(1);
        EXPECT_FALSE(held(1, c.joypad));
    }
    // The stick of the first one, held: joypad 1 only.
    first.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    poll();
    play();
    EXPECT_TRUE(held(0, ControllerButton::buttonDown));
    EXPECT_FALSE(held(1, ControllerButton::buttonDown));

    // Either right trigger fast-forwards, until both are let go.
    first.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    second.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    poll();
    EXPECT_TRUE(screen->engine()->fastForward());
    // Only one of the two triggers is let go, so the other must keep fast-forward on.
    first.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    poll();
    EXPECT_TRUE(screen->engine()->fastForward());
    second.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    poll();
    EXPECT_FALSE(screen->engine()->fastForward());

    // A touch brings the keys back.
    QTest::mousePress(window(), Qt::LeftButton, {}, QPoint(window()->width() / 2, window()->height() / 2));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(window()->width() / 2, window()->height() / 2));
    settle();
    EXPECT_TRUE(shown("joypad"));
}

TEST_F(Gamepads, AControllerPulledOutMidGameLetsGoAndAnotherCanTakeItsPlace) {
    open();
    // On the heap so that it can be destroyed, which unplugs it, in the middle of the test.
    auto pad = std::make_unique<VirtualPad>();
    poll();
    ASSERT_EQ(pads().connectedCount(), 1);
    // All three changes come before one poll, so they arrive in a single reading.
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    pad->button(SDL_CONTROLLER_BUTTON_B, true);
    pad->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    poll();
    play();
    ASSERT_TRUE(held(0, ControllerButton::buttonRight));
    ASSERT_TRUE(held(0, ControllerButton::buttonA));
    EXPECT_TRUE(screen->engine()->fastForward());

    // Pulled out with two buttons and the trigger still held. No release comes from the pad, so
    // the poll that notices the loss has to let go of everything.
    pad.reset();
    poll();
    EXPECT_EQ(pads().connectedCount(), 0);
    // The game reads its joypad in these ticks, so releases waiting for a read are through before
    // the checks.
    play();
    EXPECT_FALSE(held(0, ControllerButton::buttonRight));
    EXPECT_FALSE(held(0, ControllerButton::buttonA));
    EXPECT_FALSE(screen->engine()->fastForward());

    // Plugged in while the game runs, with Start already down: that press does not count until
    // it is let go and pressed again.
    VirtualPad another;
    another.button(SDL_CONTROLLER_BUTTON_START, true);
    poll();
    EXPECT_EQ(pads().connectedCount(), 1);
    play();
    EXPECT_EQ(presses(), 0);
    another.button(SDL_CONTROLLER_BUTTON_START, false);
    // This poll between release and press is needed: without it the next reading would again show
    // Start down, and nothing would seem to have changed.
    poll();
    another.button(SDL_CONTROLLER_BUTTON_START, true);
    poll();
    play();
    EXPECT_EQ(presses(), 1);
}

TEST_F(Gamepads, TheFirstControllerMovesThroughTheListAndOpensAGame) {
    addLocalROM(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), QStringLiteral("First"),
                romFile("start_counter.nes"));
    addLocalROM(md5, QStringLiteral("Second"), romFile("start_counter.nes"));
    launch();
    VirtualPad pad;
    poll();
    ASSERT_EQ(pads().connectedCount(), 1);
    // Polls after each change, so press and release are seen as two readings and one call is one
    // step in the list.
    const auto press = [&](SDL_GameControllerButton button) {
        pad.button(button, true);
        poll();
        pad.button(button, false);
        poll();
    };
    // Down goes through the header's link to the rows, one at a time; south opens the one in focus.
    const auto focus = [&] {
        QQuickItem* focused = window()->activeFocusItem();
        // An empty name when nothing has the focus, which simply fails the prefix checks below.
        return focused ? focused->objectName() : QString();
    };
    // Steps down until a row has the focus, however many header items come first. The limit of
    // four ends the loop if the focus never gets there, and the check below then fails.
    for (int step = 0; step < 4 && !focus().startsWith("watchROM_"); ++step) press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const QString firstFocus = focus();
    EXPECT_TRUE(firstFocus.startsWith("watchROM_")) << firstFocus.toStdString();
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const QString secondFocus = focus();
    EXPECT_TRUE(secondFocus.startsWith("watchROM_")) << secondFocus.toStdString();
    EXPECT_NE(firstFocus, secondFocus);
    // Going up must land on the very row the focus came from, which shows that one press moves by
    // exactly one row.
    press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(focus(), firstFocus);
    press(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("emulationPage")); }));
    EXPECT_TRUE(pads().gameShown());

    // In the game the guide button closes it, saved; the list takes the controller again.
    press(SDL_CONTROLLER_BUTTON_GUIDE);
    // The page has to be gone altogether before the list can have the controller back.
    ASSERT_TRUE(waitFor([&] { return !item(QStringLiteral("emulationPage")); }));
    EXPECT_FALSE(pads().gameShown());
}

TEST_F(Gamepads, TabFastForwardsWithoutSavingAndFocusLossLetsGo) {
    // Written before open(), which launches the app, so the setting is already there at start; 1
    // means sharp scaling.
    QSettings().setValue(kPictureScalingKey, 1);
    open("demo.nes");
    EXPECT_TRUE(QQmlProperty::read(item("picture"), "sharp").toBool());
    const QString statePath = store->saveStatesDirectory() + "/" + md5 + ".watchstate";
    EXPECT_FALSE(QFile::exists(statePath));
    QTest::keyPress(window(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(screen->engine()->fastForward());
    // Tab is a key press like others: using the keyboard hides the touch keys, as a controller
    // does.
    EXPECT_FALSE(shown("joypad"));
    // More frames than two per tick: each fast tick runs up to sixteen.
    const std::uint64_t ticks = screen->engine()->tickCount();
    const std::uint64_t frames = screen->engine()->frameCount();
    play(6);
    const std::uint64_t frameDelta = screen->engine()->frameCount() - frames;
    const std::uint64_t tickDelta = screen->engine()->tickCount() - ticks;
    // With exactly 6 ticks, normal speed would make 12 frames, so there must be more than 12. The
    // upper limit is then 16 * 7 = 112, one tick's worth above 16 * 6.
    EXPECT_GT(frameDelta, 2 * tickDelta);
    // The two counters are read apart, so a tick may be counted in part at either end.
    EXPECT_LE(frameDelta, 16 * (tickDelta + 1));
    QTest::keyRelease(window(), Qt::Key_Tab);
    settle();
    EXPECT_FALSE(screen->engine()->fastForward());
    EXPECT_FALSE(QFile::exists(statePath));
    EXPECT_TRUE(link.files.isEmpty());

    QTest::keyPress(window(), Qt::Key_Tab);
    settle();
    ASSERT_TRUE(screen->engine()->fastForward());
    // Called directly, with Tab still down and no release event, as when the focus goes elsewhere.
    screen->releaseKeyboardKeys();
    EXPECT_FALSE(screen->engine()->fastForward());
}

// R or a left trigger held goes back in time, from memory: nothing is saved or sent meanwhile.
TEST_F(Gamepads, RAndTheLeftTriggerRewindWithoutSaving) {
    open("demo.nes");
    // Gives the engine some frames to go back through before the first rewind.
    play(6);
    const QString statePath = store->saveStatesDirectory() + "/" + md5 + ".watchstate";
    WatchNESEngine& engine = *screen->engine();
    // Runs the same checks for any pair of actions, so the keyboard and the trigger are held to
    // the same rules: rewinding while held, and running forward again once let go.
    const auto rewindOnce = [&](auto hold, auto letGo) {
        hold();
        EXPECT_TRUE(engine.rewind());
        const std::uint64_t frames = engine.frameCount();
        play(3);
        // No frame was run, so no game time passed.
        EXPECT_EQ(engine.frameCount(), frames);
        // Frames must begin to count again after this, which shows that the game goes on from
        // where the rewind left it and does not stay stopped.
        letGo();
        EXPECT_FALSE(engine.rewind());
        play(2);
        EXPECT_GT(engine.frameCount(), frames);
    };
    rewindOnce(
        [&] {
            QTest::keyPress(window(), Qt::Key_R);
            settle();
        },
        [&] {
            QTest::keyRelease(window(), Qt::Key_R);
            settle();
        });
    EXPECT_FALSE(shown("joypad"));

    // Attached only after the keyboard's round, so that round is shown to work without a
    // controller.
    VirtualPad pad;
    poll();
    ASSERT_EQ(pads().connectedCount(), 1);
    rewindOnce(
        [&] {
            pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
            poll();
        },
        [&] {
            pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
            poll();
        });
    EXPECT_FALSE(QFile::exists(statePath));
    // Checks the whole directory and not one path, so a state saved under another name would be
    // noticed too.
    EXPECT_TRUE(QDir(store->saveStatesDirectory()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(link.files.isEmpty());

    QTest::keyPress(window(), Qt::Key_R);
    settle();
    ASSERT_TRUE(engine.rewind());
    // Losing the keyboard must end a rewind just as it ends fast-forward, with R never released.
    screen->releaseKeyboardKeys();
    EXPECT_FALSE(engine.rewind());
}

TEST_F(Gamepads, FullScreenAndScalingAreSettingsThatF11AndTheScreenChange) {
    launch();
    DesktopDisplaySetting& display = *app->environment().display();
    EXPECT_FALSE(display.fullScreen());
    EXPECT_FALSE(display.sharpScaling());
    QTest::keyClick(window(), Qt::Key_F11);
    settle();
    EXPECT_TRUE(display.fullScreen());
    // Checked apart from the display object: the change has to be stored as well as applied.
    EXPECT_TRUE(QSettings().value(kFullScreenKey).toBool());
    EXPECT_EQ(window()->visibility(), QWindow::FullScreen);
    QTest::keyClick(window(), Qt::Key_F11);
    settle();
    EXPECT_FALSE(display.fullScreen());
    EXPECT_NE(window()->visibility(), QWindow::FullScreen);

    QQuickItem* gear = item("settingsLink");
    QTest::mouseClick(window(), Qt::LeftButton, {}, gear->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    EXPECT_EQ(QQmlProperty::read(item("fullScreenHeader"), "text").toString(), "Full Screen");
    EXPECT_EQ(QQmlProperty::read(item("scalingHeader"), "text").toString(), "Scaling");
    // Tells whether a row shows its tick. The row and its checkmark must both exist, so this is
    // for use while the settings page is open.
    const auto checked = [&](const char* name) {
        return findItem(item(QLatin1String(name)), QStringLiteral("checkmark"))->isVisible();
    };
    // The rows are checked in pairs, so a tick left behind on the old choice would be caught as
    // well as a missing new one.
    EXPECT_TRUE(checked("fullScreen_false"));
    EXPECT_FALSE(checked("fullScreen_true"));
    EXPECT_TRUE(checked("scaling_0"));
    EXPECT_FALSE(checked("scaling_1"));
    QQuickItem* sharp = item("scaling_1");
    // The arrow keys go down to the row, which scrolls into view.
    for (int step = 0; step < 12 && window()->activeFocusItem() != sharp; ++step) {
        QTest::keyClick(window(), Qt::Key_Down);
        settle();
    }
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("settings-display.png")));
    // The click needs the row in view, which the steps above saw to. It is aimed near the row's
    // top left corner, not its middle.
    QTest::mouseClick(window(), Qt::LeftButton, {}, sharp->mapToScene(QPointF(20, 8)).toPoint());
    settle();
    EXPECT_EQ(QSettings().value(kPictureScalingKey).toInt(), 1);
    EXPECT_TRUE(display.sharpScaling());
    EXPECT_TRUE(checked("scaling_1"));
    EXPECT_FALSE(checked("scaling_0"));
}

// Off by default; M on the game screen and the settings screen turn it on and off, and it is
// remembered. While on, the machine runs with full audio timing.
TEST_F(Gamepads, SoundIsASettingThatMAndTheScreenChange) {
    open("demo.nes");
    DesktopSound& sound = *app->environment().sound();
    // Looks at the machine itself and not at the setting, so the test shows that the choice has
    // reached the emulation.
    const auto fullAudio = [&] { return peek([](Console& c) { return c.cpu.emulatesAudioTiming; }); };
    EXPECT_FALSE(sound.soundOn());
    EXPECT_FALSE(fullAudio());
    QTest::keyClick(window(), Qt::Key_M);
    settle();
    EXPECT_TRUE(sound.soundOn());
    EXPECT_TRUE(QSettings().value(kSoundOnKey).toBool());
    // The setting changes at once, but the machine is looked at only after some ticks, which give
    // the change time to reach it.
    play();
    EXPECT_TRUE(fullAudio());
    // The sample rate goes with the timing: 44100 Hz while sound is on, and back to 12000 Hz once
    // it is off.
    EXPECT_EQ(peek([](Console& c) { return c.cpu.apu.sampleRate; }), SampleRate::_44100Hz);
    QTest::keyClick(window(), Qt::Key_M);
    settle();
    EXPECT_FALSE(sound.soundOn());
    EXPECT_FALSE(QSettings().value(kSoundOnKey).toBool());
    play();
    EXPECT_FALSE(fullAudio());
    EXPECT_EQ(peek([](Console& c) { return c.cpu.apu.sampleRate; }), SampleRate::_12000Hz);

    // Back to the list first, since the settings are opened from its header.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return shown("romListPage"); }));
    QQuickItem* gear = item("settingsLink");
    QTest::mouseClick(window(), Qt::LeftButton, {}, gear->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    EXPECT_EQ(QQmlProperty::read(item("soundHeader"), "text").toString(), "Sound");
    const auto checked = [&](const char* name) {
        return findItem(item(QLatin1String(name)), QStringLiteral("checkmark"))->isVisible();
    };
    EXPECT_TRUE(checked("sound_false"));
    EXPECT_FALSE(checked("sound_true"));
    QQuickItem* on = item("sound_true");
    // Moves the focus to the row so that it scrolls into view before the click; sixteen steps at
    // most, so the loop always ends.
    for (int step = 0; step < 16 && window()->activeFocusItem() != on; ++step) {
        QTest::keyClick(window(), Qt::Key_Down);
        settle();
    }
    QTest::mouseClick(window(), Qt::LeftButton, {}, on->mapToScene(QPointF(20, 8)).toPoint());
    settle();
    // Turned on from the settings screen this time, with no game open: the sound object, the
    // stored value and the ticks must all agree.
    EXPECT_TRUE(sound.soundOn());
    EXPECT_TRUE(QSettings().value(kSoundOnKey).toBool());
    EXPECT_TRUE(checked("sound_true"));
    EXPECT_FALSE(checked("sound_false"));
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("settings-sound.png")));
}

}  // namespace
}  // namespace kestrel::test
