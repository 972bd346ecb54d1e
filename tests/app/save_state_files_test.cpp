/*
 * Checks how machine states are written to disk, read back and handed to the phone. Real states
 * come from running the demo ROM for a chosen number of frames, so the frame counter tells one
 * state from another. Each test works in its own temporary directory, and a fake link records the
 * files queued for sending. Failures are expected to show in the return value and to leave neither
 * files nor queued transfers.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/save_state_files.h"
#include "app_fixture.h"
#include "machine/console.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"

namespace kestrel::test {
namespace {

// Has no value for any key, so the console runs on its defaults and no stored setting can
// influence the state.
struct NoSettings final : SettingsStore {
    std::optional<int> integer(const std::string&) const override { return std::nullopt; }
};

// A state of the demo after a few frames.
ConsoleState demoState(int frames) {
    std::ifstream file(KESTREL_ROM_DIR "/demo.nes", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const NoSettings settings;
    Console console(Cartridge(bytes, "demo"), settings);
    // The flag passed to runFrame() alternates, false on even frames and true on odd ones.
    for (int i = 0; i < frames; ++i) console.runFrame(i % 2 == 1);
    return captureState(console, true);
}

// Everything but the date, which the property list keeps at its own precision.
bool sameMachine(const ConsoleState& a, const ConsoleState& b) {
    // Dates may differ by less than a millisecond. The auto-save flag and slot are not compared
    // here, so the round-trip test checks them itself.
    return a.md5 == b.md5 && a.cpuState == b.cpuState && a.apuState == b.apuState && a.ppuState == b.ppuState &&
           a.mapperState == b.mapperState && std::abs(a.date.secondsSince2001 - b.date.secondsSince2001) < 0.001;
}

TEST(SaveStateFiles, WrittenStatesReadBackAndBadFilesGiveNothing) {
    QTemporaryDir dir;
    const ConsoleState state = demoState(12);
    // Asked before anything is written: a missing file gives an empty result.
    EXPECT_FALSE(loadAutoState(dir.path(), "abc"));  // no file
    ASSERT_TRUE(writeAutoState(state, dir.path(), "abc"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/abc.watchstate"));
    const std::optional<ConsoleState> back = loadAutoState(dir.path(), "abc");
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameMachine(*back, state));
    EXPECT_EQ(back->ppuState.frame, 12u);
    EXPECT_TRUE(back->isAutoSave);
    EXPECT_EQ(back->slotIndex, 0);

    // Truncated and foreign files are ignored.
    const QByteArray whole = readFile(dir.path() + "/abc.watchstate");
    // The first half of a real file still begins correctly but lacks its end, where a binary
    // property list keeps its trailer. The other has the right magic and nothing usable after it,
    // so recognising the first bytes is not enough.
    for (const QByteArray& bad : {whole.left(whole.size() / 2), QByteArray("bplist00 but nothing else")}) {
        QFile file(dir.path() + "/bad.watchstate");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        // Closed so that the bytes are on disk before they are loaded.
        file.close();
        EXPECT_FALSE(loadAutoState(dir.path(), "bad"));
    }
}

TEST(SaveStateFiles, ANewStateReplacesTheOldOneWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeAutoState(demoState(4), dir.path(), "abc"));
    ASSERT_TRUE(writeAutoState(demoState(9), dir.path(), "abc"));
    // Frame 9 and not 4 shows that the second write won.
    EXPECT_EQ(loadAutoState(dir.path(), "abc")->ppuState.frame, 9u);
    // Nothing is left beside it (the write went through a temporary file and a rename).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"abc.watchstate"});
}

TEST(SaveStateFiles, FailuresWriteNothing) {
    QTemporaryDir dir;
    const ConsoleState state = demoState(2);
    // A directory that does not exist is an error and is not created, which the listing below
    // confirms by including directories.
    EXPECT_FALSE(writeAutoState(state, dir.path() + "/missing", "abc"));
    // A key containing a path separator is refused for writing and reading alike, as "../abc"
    // would otherwise lead out of the given directory.
    EXPECT_FALSE(writeAutoState(state, dir.path(), "../abc"));
    EXPECT_FALSE(loadAutoState(dir.path(), "../abc"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    FakeLink link;
    // The outgoing copy has to be written first, so when that fails nothing may be queued.
    EXPECT_FALSE(sendStateToPhone(state, "abc", link, dir.path() + "/missing"));
    EXPECT_FALSE(sendStateToPhone(state, "a/b", link, dir.path()));
    EXPECT_TRUE(link.files.isEmpty());
}

TEST(SaveStateFiles, SendingWritesTheOutgoingCopyAndQueuesItWithItsMetadata) {
    QTemporaryDir outgoing;
    FakeLink link;
    const ConsoleState state = demoState(6);
    // The two clock readings bracket the send. The timestamp must lie between them, in seconds
    // since 1970, with a millisecond of slack at each end for rounding.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    ASSERT_TRUE(sendStateToPhone(state, "abc", link, outgoing.path()));
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    ASSERT_EQ(link.files.size(), 1);
    EXPECT_EQ(link.files[0].path, outgoing.path() + "/abc.watchstate");
    // An exact count, so an extra metadata key fails the test too.
    EXPECT_EQ(link.files[0].metadata.size(), 3);
    EXPECT_EQ(link.files[0].metadata.value("romMD5").toString(), "abc");
    EXPECT_EQ(link.files[0].metadata.value("fileType").toString(), "savestate");
    const double timestamp = link.files[0].metadata.value("timestamp").toDouble();
    EXPECT_GE(timestamp, before - 0.001);
    EXPECT_LE(timestamp, after + 0.001);
    const std::optional<ConsoleState> copy = loadAutoState(outgoing.path(), "abc");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(sameMachine(*copy, state));
    // The copy stays after the send.
    EXPECT_TRUE(QFile::exists(outgoing.path() + "/abc.watchstate"));
}

}  // namespace
}  // namespace kestrel::test
