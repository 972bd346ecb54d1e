// The rewind history: a ring of snapshots in a byte budget, and the machine it brings back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "app/rewind_buffer.h"
#include "app/rewind_history.h"
#include "machine/cartridge.h"
#include "machine/console.h"
#include "savestate/state_capture.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Snapshots that change a little from one to the next, as a machine's do from tick to tick.
std::vector<Bytes> driftingSnapshots(int count, std::size_t length, unsigned seed) {
    // The seed is fixed by the caller and std::mt19937 gives the same sequence wherever it runs,
    // so a failing snapshot can be produced again.
    std::mt19937 random(seed);
    Bytes current(length);
    for (auto& byte : current) byte = static_cast<std::uint8_t>(random());
    std::vector<Bytes> snapshots;
    for (int i = 0; i < count; ++i) {
        // Changes pile up, since current is never reset: snapshot i differs from snapshot i - 1 in
        // at most 40 bytes, fewer when an index repeats or a byte is given the value it had.
        for (int change = 0; change < 40; ++change) current[random() % length] = static_cast<std::uint8_t>(random());
        snapshots.push_back(current);
    }
    return snapshots;
}

// std::span has no operator==, so the view is copied into a vector that gtest can compare and
// print.
Bytes copyOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(RewindBuffer, GivesTheSnapshotsBackNewestFirstAndStopsAtTheOldest) {
    // 30 snapshots of 4096 bytes are 120 KiB raw, well under 8 MiB and 100 entries, so neither
    // limit should drop anything here.
    RewindBuffer buffer(std::size_t{8} << 20, 100);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_FALSE(buffer.stepBack());
    const std::vector<Bytes> snapshots = driftingSnapshots(30, 4096, 1);
    for (const Bytes& snapshot : snapshots) buffer.push(snapshot);
    ASSERT_EQ(buffer.size(), snapshots.size());
    // The decrement sits in the condition, so the unsigned i runs from 29 down to 0 without
    // wrapping.
    for (std::size_t i = snapshots.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copyOf(buffer.newest()), snapshots[i]);
        // True means an older snapshot has become the newest. At i == 0 the answer is false and
        // the last snapshot stays, which is why the size afterwards is 1 and not 0.
        EXPECT_EQ(buffer.stepBack(), i > 0);
    }
    EXPECT_EQ(buffer.size(), 1u);
    EXPECT_EQ(copyOf(buffer.newest()), snapshots.front());

    // Going on from a point in the past replaces what came after it.
    buffer.push(snapshots[5]);
    // The 29 snapshots stepped over are gone: what is left is the oldest one and the one just
    // pushed.
    ASSERT_EQ(buffer.size(), 2u);
    EXPECT_EQ(copyOf(buffer.newest()), snapshots[5]);
    EXPECT_TRUE(buffer.stepBack());
    EXPECT_EQ(copyOf(buffer.newest()), snapshots.front());
}

TEST(RewindBuffer, KeepsToItsBudgetAndCountByDroppingTheOldest) {
    struct Case {
        const char* name;
        std::size_t budget, maxSnapshots, length;
        int pushes;
        unsigned changesPerSnapshot;
    };
    // Each row is meant to run into one limit. Raw, 128 KiB holds 8 snapshots of 16 KiB and 600
    // are pushed; 25 entries are allowed and 100 are pushed; in the last row 16384 random writes
    // per snapshot leave little in common with the one before, and 512 KiB holds 32 of them raw.
    const Case cases[] = {
        {"bytes run out first", 128 * 1024, 10000, 16384, 600, 40},
        {"the count runs out first", 64u << 20, 25, 16384, 100, 40},
        {"snapshots that do not compress", 512 * 1024, 10000, 16384, 100, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        RewindBuffer buffer(c.budget, c.maxSnapshots);
        std::vector<Bytes> pushed;
        Bytes current(c.length);
        for (int i = 0; i < c.pushes; ++i) {
            for (unsigned change = 0; change < c.changesPerSnapshot; ++change) {
                current[random() % c.length] = static_cast<std::uint8_t>(random());
            }
            pushed.push_back(current);
            buffer.push(current);
            // Both limits are checked after each push, so going over for a while and shrinking
            // later would fail too.
            ASSERT_LE(buffer.bytesUsed(), c.budget);
            ASSERT_LE(buffer.size(), c.maxSnapshots);
        }
        // More than one but fewer than were pushed: something was dropped, and enough is left for
        // the order check below to mean something.
        ASSERT_GT(buffer.size(), 1u);
        EXPECT_LT(buffer.size(), pushed.size());
        // What is held is the latest, in order.
        const std::size_t held = buffer.size();
        // The count was taken before the loop because stepBack() shrinks size() on the way. With
        // 600 pushes, k = 0 is compared with pushed[599], k = 1 with pushed[598].
        for (std::size_t k = 0; k < held; ++k) {
            ASSERT_EQ(copyOf(buffer.newest()), pushed[pushed.size() - 1 - k]) << k;
            buffer.stepBack();
        }
    }
}

TEST(RewindBuffer, AnotherLengthStartsOverAndOneLargerThanTheBudgetIsNotKept) {
    RewindBuffer buffer(64 * 1024, 100);
    for (const Bytes& snapshot : driftingSnapshots(5, 1024, 2)) buffer.push(snapshot);
    ASSERT_EQ(buffer.size(), 5u);
    const Bytes other(2048, 0x5A);
    // The five snapshots of 1024 bytes cannot be stepped back to from one of 2048, so the push
    // leaves only itself.
    buffer.push(other);
    EXPECT_EQ(buffer.size(), 1u);
    EXPECT_EQ(copyOf(buffer.newest()), other);
    EXPECT_FALSE(buffer.stepBack());

    // 128 KiB can never fit in 64 KiB. The refused push also clears the 2048-byte snapshot held
    // until now, so newest() is empty and does not show an outdated state.
    buffer.push(Bytes(128 * 1024, 1));
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.newest().empty());
    EXPECT_LE(buffer.bytesUsed(), 1024u);
}

// ---- The machine

struct NoSettings final : SettingsStore {
    // Whatever key is asked for, there is no stored value, so the runs do not depend on a user's
    // settings.
    std::optional<int> integer(const std::string&) const override { return std::nullopt; }
};

// The directory macro is a string literal joined to the file name at compile time. A file that
// cannot be opened gives empty bytes here, not an error.
Cartridge demoCartridge() {
    std::ifstream file(KESTREL_ROM_DIR "/demo.nes", std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(file), {}};
    return Cartridge(bytes, "demo");
}

ConsoleState stateOf(Console& console) {
    ConsoleState state = captureState(console, false);
    // The date is reset so that it plays no part when two states are compared.
    state.date = {};
    return state;
}

struct Tick {
    ConsoleState state;
    PictureBuffer picture;
};

// One tick of the engine: a skipped and a drawn frame.
Tick play(Console& console) {
    // Two frames per tick is what the frame counts below rest on: after tick index n the console
    // has run 2 * (n + 1) frames.
    console.runFrame(false);
    console.runFrame(true);
    return {stateOf(console), console.frontBuffer()};
}

TEST(RewindHistory, SteppingBackGivesTheMachineAndPictureOfThatTickAndItGoesOnAsBefore) {
    const NoSettings settings;
    const Cartridge cartridge = demoCartridge();
    ASSERT_TRUE(cartridge.isValid());
    Console console(cartridge, settings);
    RewindHistory history;
    std::vector<Tick> seen;
    for (int tick = 0; tick < 120; ++tick) {
        // The state is noted and captured with no frame run in between, so seen[n] describes the
        // same moment as capture n.
        seen.push_back(play(console));
        history.capture(console);
    }
    ASSERT_EQ(history.buffer().size(), seen.size());

    // The steps add up: at goes from 119 to 118, 109 and 69, where the frame count must be 2 * 70
    // = 140.
    std::size_t at = seen.size() - 1;
    for (const int steps : {1, 9, 40}) {
        SCOPED_TRACE(steps);
        EXPECT_EQ(history.stepBack(console, steps, settings), steps);
        at -= steps;
        EXPECT_EQ(console.cpu.ppu.frameCount(), 2 * (at + 1));
        EXPECT_TRUE(stateOf(console) == seen[at].state);
        EXPECT_TRUE(console.frontBuffer() == seen[at].picture);
        EXPECT_FALSE(console.frontBuffer() == seen[at + steps].picture);  // the demo moves
    }
    // From there the game runs exactly as it did the first time.
    for (std::size_t next = at + 1; next < seen.size(); ++next) {
        const Tick again = play(console);
        // Captures must go on during the replay: 70 are left after the steps back, and ticks 70 to
        // 119 add 50, which makes the 120 expected below.
        history.capture(console);
        ASSERT_TRUE(again.state == seen[next].state) << next;
        ASSERT_TRUE(again.picture == seen[next].picture) << next;
    }
    EXPECT_EQ(history.buffer().size(), seen.size());

    // No further back than the first capture.
    EXPECT_EQ(history.stepBack(console, 1000, settings), int(seen.size()) - 1);
    EXPECT_TRUE(stateOf(console) == seen.front().state);
}

// Half a minute of play, a tick every two frames, in the 64 MiB the engine gives the history.
TEST(RewindHistory, HalfAMinuteOfTheDemoFitsTheBudget) {
    const NoSettings settings;
    Console console(demoCartridge(), settings);
    RewindHistory history;
    // 30 seconds of 30 ticks each: 900 captures over 1800 frames. In 64 MiB that leaves about 74
    // KB for each on average.
    constexpr std::size_t kTicks = 30 * 30;
    for (std::size_t tick = 0; tick < kTicks; ++tick) {
        console.runFrame(false);
        console.runFrame(true);
        history.capture(console);
    }
    // An equal count shows that nothing was dropped to stay within the budget.
    EXPECT_EQ(history.buffer().size(), kTicks);
    EXPECT_LE(history.buffer().bytesUsed(), kRewindByteBudget);
    EXPECT_EQ(history.stepBack(console, int(kTicks), settings), int(kTicks) - 1);
    EXPECT_EQ(console.cpu.ppu.frameCount(), 2u);
}

TEST(RewindHistory, AJoypadBetweenItsStrobeAndItsReadsIsBroughtBack) {
    const NoSettings settings;
    // An endless loop; the joypads are set by hand.
    Console console(Cartridge(fixture::nromProgram({0x4C, 0x00, 0x80}), "loop"), settings);
    RewindHistory history;
    console.runFrame(true);
    // The values are set after the frame and right before the capture. The second capture gets
    // different ones, so a restore that left the joypads out would show 7 and 0.
    console.cpu.controllers[0].index = 3;
    console.cpu.controllers[1].strobe = 1;
    history.capture(console);
    console.runFrame(true);
    console.cpu.controllers[0].index = 7;
    console.cpu.controllers[1].strobe = 0;
    history.capture(console);
    EXPECT_EQ(history.stepBack(console, 1, settings), 1);
    EXPECT_EQ(console.cpu.controllers[0].index, 3);
    EXPECT_EQ(console.cpu.controllers[1].strobe, 1);
    EXPECT_EQ(console.cpu.ppu.frameCount(), 1u);
}

TEST(RewindSnapshot, BytesThatAreNotASnapshotLeaveTheConsoleAlone) {
    const NoSettings settings;
    Console console(demoCartridge(), settings);
    console.runFrame(true);
    Bytes snapshot;
    encodeSnapshot(console, snapshot);
    const ConsoleState before = stateOf(console);
    // Nothing, a few bytes, half and one byte short. A restore has to find out that the data is
    // incomplete before it changes the console, or the comparison with the earlier state fails.
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, snapshot.size() / 2, snapshot.size() - 1}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(restoreSnapshot(console, std::span(snapshot).first(length), settings));
        EXPECT_TRUE(stateOf(console) == before);
    }
    // The length must match exactly, so one byte too many is refused as well. The same bytes at
    // their own length are then accepted, which shows that the refusals were about length.
    Bytes longer = snapshot;
    longer.push_back(0);
    EXPECT_FALSE(restoreSnapshot(console, longer, settings));
    EXPECT_TRUE(restoreSnapshot(console, snapshot, settings));
    EXPECT_TRUE(stateOf(console) == before);
}

}  // namespace
}  // namespace kestrel
