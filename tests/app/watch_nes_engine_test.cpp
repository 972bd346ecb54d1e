/*
 * Drives the engine through its public calls and checks the console, picture and rewind history it
 * leaves behind. A typical test loads a small built ROM, starts the engine, pumps the Qt event
 * loop until enough ticks have passed, and stops it before reading console state, so the counts no
 * longer move. Expected frame counts are worked out from the ticks that really ran, not from
 * elapsed time, so a slow machine gives the same result. The environment must be set before the
 * application object is built.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include "app/watch_nes_engine.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

// The QByteArray constructor copies the bytes, so the result stays valid when the vector passed in
// is a temporary.
QByteArray bytes(const std::vector<std::uint8_t>& image) {
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// Runs the event loop until the condition holds or ten seconds pass.
template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met during the last pass still counts even if the time has
    // run out.
    return condition();
}

struct Engine : ::testing::Test {
    // Declared before the engine, which is built from it; members are destroyed in reverse order,
    // so the settings outlive the engine.
    InMemorySettings settings;
    WatchNESEngine engine{settings};
    // An endless loop at $8000; the PPU keeps counting frames.
    QByteArray loop = bytes(fixture::nromProgram({0x4C, 0x00, 0x80}));
};

TEST_F(Engine, StartBeforeALoadDoesNothingAndStopIsHarmless) {
    engine.start();
    EXPECT_FALSE(engine.isRunning());
    engine.stop();
    engine.stop();
    EXPECT_EQ(engine.tickCount(), 0u);
}

TEST_F(Engine, EachTickRunsTwoFramesAndPublishesAPicture) {
    engine.load(loop, "0123");
    ASSERT_NE(engine.console(), nullptr);
    EXPECT_EQ(engine.console()->fileName, "0123");
    engine.start();
    engine.start();  // no second timer
    ASSERT_TRUE(waitFor([&] { return !engine.frame().isNull(); }));
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= 3; }));
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    // Exact equality needs the engine stopped: 3 ticks must have given 6 frames, with none half
    // done.
    EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), 2 * engine.tickCount());
    EXPECT_EQ(engine.frame().size(), QSize(256, 224));
}

TEST_F(Engine, InvalidLoadKeepsTheOldConsoleStopped) {
    engine.load(loop, "good");
    engine.start();
    // Loaded while the good game runs: the failure must stop the engine yet leave the earlier
    // console in place.
    engine.load(QByteArray("not a rom"), "bad");
    EXPECT_EQ(engine.loadError(), QStringLiteral("ROM inválida o formato no soportado"));
    ASSERT_NE(engine.console(), nullptr);
    EXPECT_EQ(engine.console()->fileName, "good");
    EXPECT_FALSE(engine.isRunning());
    // A later successful load clears the error left by the failed one.
    engine.load(loop, "again");
    EXPECT_TRUE(engine.loadError().isEmpty());
}

// A number without a board would run against the placeholder and show only black.
TEST_F(Engine, AMapperWithoutABoardIsALoadErrorNamingIt) {
    engine.load(loop, "good");
    for (int mapper : {6, 64, 255}) {
        SCOPED_TRACE(mapper);
        // Started again on each pass, because the rejected load before it stopped the engine;
        // otherwise the isRunning check would prove nothing.
        engine.start();
        engine.load(bytes(fixture::nesImage({.mapper = mapper})), "unsupported");
        EXPECT_EQ(engine.loadError(),
                  QStringLiteral("Mapper %1 no soportado.\nEsta ROM no se puede jugar.").arg(mapper));
        ASSERT_NE(engine.console(), nullptr);
        EXPECT_EQ(engine.console()->fileName, "good");
        EXPECT_FALSE(engine.isRunning());
    }
    engine.load(bytes(fixture::nesImage({.mapper = 1})), "mmc1");
    EXPECT_TRUE(engine.loadError().isEmpty());
    EXPECT_EQ(engine.console()->fileName, "mmc1");
}

TEST_F(Engine, ButtonsAndResetApplyOnTheEmulationThread) {
    engine.load(loop, "pad");
    engine.setButton(static_cast<int>(ControllerButton::buttonStart), true);
    engine.setButton(8, true);  // no such button
    engine.stop();              // drains the queue
    const auto& buttons = engine.console()->cpu.controllers[0].buttons;
    EXPECT_TRUE(buttons[3]);
    // Exactly one pressed button shows that the out-of-range 8 changed nothing on this joypad.
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), true), 1);

    // Any value other than the program's start will do; finding 0x8000 afterwards then shows that
    // the reset ran.
    engine.console()->cpu.pc = 0x1234;
    engine.reset();
    // Waits for the queued reset even though the engine was never started.
    engine.stop();
    EXPECT_EQ(engine.console()->cpu.pc, 0x8000);
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(Engine, EachPlayerDrivesItsOwnJoypad) {
    struct Case {
        int player, button;
        bool joypad1, joypad2;
    };
    const Case cases[] = {
        {0, 0, true, false},   // A on joypad 1
        {1, 7, false, true},   // Right on joypad 2
        {2, 1, false, false},  // no third joypad
        {-1, 1, false, false},
        {1, 8, false, false},  // no such button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.player << " " << c.button);
        // Loading again gives each case released buttons; otherwise A from the first case would
        // still count on joypad 1 in the second.
        engine.load(loop, "pads");
        engine.setPlayerButton(c.player, c.button, true);
        engine.stop();
        const auto& one = engine.console()->cpu.controllers[0].buttons;
        const auto& two = engine.console()->cpu.controllers[1].buttons;
        EXPECT_EQ(std::count(one.begin(), one.end(), true), c.joypad1 ? 1 : 0);
        EXPECT_EQ(std::count(two.begin(), two.end(), true), c.joypad2 ? 1 : 0);
    }
}

TEST_F(Engine, FastForwardRunsMoreFramesPerTickAndAtMostSixteen) {
    engine.load(loop, "fast");
    engine.setFastForward(true);
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= 3; }));
    engine.stop();
    const std::uint64_t frames = engine.console()->cpu.ppu.frameCount();
    EXPECT_EQ(engine.frameCount(), frames);
    // The number of extra frames is not fixed, so only bounds are checked: 3 ticks must give from
    // 7 to 48 frames.
    EXPECT_GT(frames, 2 * engine.tickCount());
    EXPECT_LE(frames, 16 * engine.tickCount());
    EXPECT_FALSE(engine.frame().isNull());

    engine.setFastForward(false);
    // Ticks keep counting across stop and start, so the normal-speed part is measured from here.
    const std::uint64_t ticks = engine.tickCount();
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= ticks + 2; }));
    engine.stop();
    EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), frames + 2 * (engine.tickCount() - ticks));
}

// Each rewinding tick goes back one tick's two frames, or four ticks with fast-forward held, and
// runs none; let go, the game goes on from there.
TEST_F(Engine, RewindingStepsBackATickAtATimeAndTheGameGoesOnFromThere) {
    engine.load(loop, "rewind");
    engine.start();
    // Twenty ticks leave enough history for both cases below, which use at least 2 and 8 entries.
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= 20; }));
    engine.stop();
    const std::uint64_t frame = engine.console()->cpu.ppu.frameCount();
    ASSERT_EQ(engine.rewindHistory().buffer().size(), engine.tickCount());

    struct Case {
        const char* name;
        bool fastForward;
        std::uint64_t framesPerTick;
    };
    const Case cases[] = {{"rewind", false, 2}, {"rewind with fast-forward", true, 8}};
    // Carried from one case to the next, since the second rewinds from where the first stopped.
    std::uint64_t expected = frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setRewind(true);
        engine.setFastForward(c.fastForward);
        const std::uint64_t ticks = engine.tickCount();
        const std::uint64_t frames = engine.frameCount();
        engine.start();
        ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= ticks + 2; }));
        engine.stop();
        // More than two ticks may pass before the stop, so the real number is used. From frame 40,
        // two plain ticks lead to 36 and two fast ones to 20.
        expected -= c.framesPerTick * (engine.tickCount() - ticks);
        EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), expected);
        // The engine's own counter tells frames run, so unlike the PPU's it stays put while
        // rewinding.
        EXPECT_EQ(engine.frameCount(), frames);
    }
    // One entry per two frames remains: at frame 20 the history holds 10.
    EXPECT_EQ(engine.rewindHistory().buffer().size(), expected / 2);

    engine.setRewind(false);
    engine.setFastForward(false);
    const std::uint64_t ticks = engine.tickCount();
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= ticks + 2; }));
    engine.stop();
    const std::uint64_t played = engine.tickCount() - ticks;
    EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), expected + 2 * played);
    EXPECT_EQ(engine.rewindHistory().buffer().size(), expected / 2 + played);

    // Rewinding past the first tick stays on it; a new game has no past.
    engine.setRewind(true);
    engine.setFastForward(true);
    const std::uint64_t from = engine.tickCount();
    // Each fast tick drops four entries, so 12 entries need about 3 ticks; the 2 added cover the
    // rounded division and push on past the start.
    const std::uint64_t enough = engine.rewindHistory().buffer().size() / 4 + 2;
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= from + enough; }));
    engine.stop();
    // The oldest entry is the state after the first tick, hence frame 2 and not 0.
    EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), 2u);
    EXPECT_EQ(engine.rewindHistory().buffer().size(), 1u);
    engine.load(loop, "another");
    EXPECT_EQ(engine.rewindHistory().buffer().size(), 0u);
}

TEST_F(Engine, AHaltedMachineStillCompletesItsFrames) {
    // Opcode 0x02 jams a 6502, so the CPU halts at its first instruction while the PPU must go on
    // counting frames.
    engine.load(bytes(fixture::nromProgram({0x02})), "kil");
    engine.start();
    ASSERT_TRUE(waitFor([&] { return engine.tickCount() >= 2; }));
    engine.stop();
    EXPECT_TRUE(engine.console()->cpu.isHalted);
    EXPECT_EQ(engine.console()->cpu.ppu.frameCount(), 2 * engine.tickCount());
}

TEST(EnginePicture, PixelBytesAreReadAsAlphaRedGreenBlue) {
    auto picture = std::make_unique<PictureBuffer>();
    const std::uint8_t argb[4] = {0xFF, 0x12, 0x34, 0x56};
    // Copied byte by byte rather than stored as one integer, so the order in memory is the same on
    // any host.
    std::memcpy(picture->data() + 5, argb, 4);
    const QImage image = WatchNESEngine::imageFromPicture(*picture);
    // QImage::pixel returns 0xAARRGGBB, so the bytes FF 12 34 56 must read as 0xFF123456.
    EXPECT_EQ(image.pixel(5, 0), 0xFF123456u);
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to come
    // first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sound goes to SDL's disk writer: no sound device is needed, and a test may read what was played.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
