/*
 * Runs a WatchSessionManager against an in-memory phone link and checks what reachability changes,
 * contexts, files and data chunks do to its ROM list, its transfer status and the folders on disk.
 * Most tests build a ManagerFixture, act on its link, call settle() and only then read the
 * manager, the store, the files or the log. The settling matters because the manager applies its
 * changes on a later turn of the main thread, not inside the call that caused them. Tests of
 * start, destruction and real timers build the link, store and manager by hand, since they need
 * control over the order or the time-out.
 */
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <limits>

#include "manager_fixture.h"
#include "phonelink/transfer_failure.h"
#include "savestate/state_codec.h"

using namespace kestrel;
using namespace kestrel::test;

// Makes the optional size known to Qt's meta type system, through which addColumn and QFETCH store
// and look up a column's value.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Builds a context the way the manager accepts it: the JSON goes in as text. The same bytes left
// as a QByteArray are ignored, which the "value not text" row checks.
QVariantMap listContext(const QByteArray& json) {
    return {{"romListUpdate", QString::fromUtf8(json)}};
}

// KESTREL_SHARED_DIR has to expand to a string literal, because it is joined with the literal
// after it at compile time. Tests that use the result check it for emptiness first, so that a
// missing file is not mistaken for a refused state.
QByteArray sharedState(const char* name) {
    return readFile(QStringLiteral(KESTREL_SHARED_DIR "/savestates/") + name);
}

// The shared NROM state with its audio index changed, encoded again.
QByteArray stateWithAudioIndex(qsizetype length, std::uint32_t index) {
    // decodeState gets a pointer into this array, so the array has to stay alive in a named
    // variable for the whole call.
    const QByteArray bytes = sharedState("nrom-basic.watchstate");
    std::optional<ConsoleState> state =
        decodeState({reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    // Failure comes back as an empty array. receivedStatesAreTriedFirst() verifies that its state
    // is not empty, so a failure here shows up as a failed row.
    if (!state) return {};
    // Length and index are set independently, so a caller can place the index inside, at or past
    // the end: 200 samples with index 201 lies one beyond the last index still accepted.
    state->apuState.audioBuffer.assign(static_cast<std::size_t>(length), 0.5f);
    state->apuState.audioBufferIndex = index;
    const std::optional<std::vector<std::uint8_t>> encoded = encodeState(*state);
    if (!encoded) return {};
    // This constructor copies the bytes, so the result does not depend on the vector that dies on
    // return.
    return QByteArray(reinterpret_cast<const char*>(encoded->data()), static_cast<qsizetype>(encoded->size()));
}

// A one-bank NROM image: the board the shared states were made on.
QByteArray nromImage() {
    // 24592 bytes in all: the 16-byte iNES header, one 16 KB program bank and one 8 KB character
    // bank. The two ones in the header count those banks, and the flag bytes left at zero select
    // mapper 0.
    QByteArray rom(16 + 16384 + 8192, '\0');
    const char header[] = {'N', 'E', 'S', 0x1A, 1, 1};
    for (int i = 0; i < 6; ++i) rom[i] = header[i];
    return rom;
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. initTestCase() runs once, before the others.
class SessionManagerTest : public QObject {
    Q_OBJECT

private slots:
    // Test mode moves the standard locations to a separate test folder, so nothing here can touch
    // a real user's files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void creationActivatesTheLinkAndAppliesTheStoredContext() {
        auto f = std::make_unique<ManagerFixture>();
        QCOMPARE(f->link.activations.load(), 1);
        QCOMPARE(f->manager.isPhoneReachable(), false);
        QVERIFY(f->manager.romList().isEmpty());
        QCOMPARE(f->manager.transferStatus(), TransferStatus{});

        // A link that already holds a context and is reachable when activation completes.
        QTemporaryDir docs;
        WatchROMStore store(docs.path());
        InMemoryLink link;
        // Context and reachability are set before the manager exists, so it can learn of them only
        // through activation and not through a later change.
        link.setStoredContext(listContext(R"([{"name":"A","md5":"aa","fileSize":5}])"));
        link.setReachable(true);
        WatchSessionManager manager(link, store);
        QSignalSpy reachable(&manager, &WatchSessionManager::isPhoneReachableChanged);
        // The check is repeated while the event loop runs, for up to ten seconds, because the end
        // of activation arrives later than the constructor's return.
        QTRY_COMPARE_WITH_TIMEOUT(manager.isPhoneReachable(), true, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(manager.romList(), (QList<WatchROMInfo>{{"A", "aa", 5}}), 10000);
        // The spy is attached after construction. A count of one therefore also shows that the
        // change was not announced from inside the constructor, where the spy would have missed
        // it.
        QCOMPARE(reachable.count(), 1);
    }

    void reachabilityFollowsTheLink() {
        ManagerFixture f;
        QSignalSpy changed(&f.manager, &WatchSessionManager::isPhoneReachableChanged);
        f.link.setReachable(true);
        // Waiting for the first change before making the second keeps the two apart; otherwise
        // true and false could be seen as no change at all.
        QTRY_COMPARE_WITH_TIMEOUT(f.manager.isPhoneReachable(), true, 10000);
        f.link.setReachable(false);
        QTRY_COMPARE_WITH_TIMEOUT(f.manager.isPhoneReachable(), false, 10000);
        QCOMPARE(changed.count(), 2);
        QVERIFY(f.link.sent().isEmpty());  // a change triggers no request
    }

    // "replaces" tells whether the context takes the place of the list already held, and "count"
    // is the size of the new list. For rows that replace nothing, the count is not looked at.
    void applicationContext_data() {
        QTest::addColumn<QVariantMap>("context");
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<int>("count");
        QTest::newRow("empty list") << listContext("[]") << true << 0;
        QTest::newRow("entry without size") << listContext(R"([{"name":"N","md5":"nn"}])") << true << 1;
        QTest::newRow("two entries") << listContext(R"([{"name":"N","md5":"nn"},{"name":"M","md5":"mm","fileSize":1}])")
                                     << true << 2;
        QTest::newRow("invalid json") << listContext("[{") << false << 0;
        // One entry without an MD5 spoils the whole list: the good entry "N" before it is not
        // taken over either.
        QTest::newRow("entry without md5") << listContext(R"([{"name":"N","md5":"nn"},{"name":"X"}])") << false << 0;
        QTest::newRow("value not text") << QVariantMap{{"romListUpdate", QByteArray("[]")}} << false << 0;
        QTest::newRow("no key") << QVariantMap{{"other", "[]"}} << false << 0;
        QTest::newRow("empty dictionary") << QVariantMap{} << false << 0;
    }

    void applicationContext() {
        QFETCH(QVariantMap, context);
        QFETCH(bool, replaces);
        QFETCH(int, count);
        ManagerFixture f;
        // An old list comes first so that "ignored" and "replaced by an empty list" can be told
        // apart: "[]" leaves no entries, while "[{" leaves "Old" in place.
        f.link.deliverContext(listContext(R"([{"name":"Old","md5":"oo"}])"));
        QTRY_COMPARE_WITH_TIMEOUT(f.manager.romList().size(), 1, 10000);
        f.link.deliverContext(context);
        // A refused context changes nothing that could be waited for, so the test settles and then
        // looks once.
        f.settle();
        if (replaces) {
            QCOMPARE(f.manager.romList().size(), count);
            // Only the row without a size has a count of one; the absent size must come through as
            // no value and not as zero.
            if (count == 1) QCOMPARE(f.manager.romList().front(), (WatchROMInfo{"N", "nn", std::nullopt}));
        } else {
            QCOMPARE(f.manager.romList(), (QList<WatchROMInfo>{{"Old", "oo", std::nullopt}}));
        }
    }

    // A request made while the phone is out of reach is dropped, not kept for later: after the
    // phone comes back and a second request is made, exactly one message has been sent.
    void requestROMListOnlyWhenReachable() {
        ManagerFixture f;
        f.manager.requestROMList();
        QVERIFY(f.link.sent().isEmpty());
        f.link.setReachable(true);
        f.settle();
        f.manager.requestROMList();
        QCOMPARE(f.link.sent().size(), 1);
        QCOMPARE(f.link.sent().front().message, (QVariantMap{{"requestROMList", true}}));
        // The list request carries no error handler, unlike a ROM request, whose failed delivery
        // must end the pending transfer.
        QVERIFY(!f.link.sent().front().onError);
    }

    // requestROM() answers and sends its message at once, but the status follows on the next turn
    // of the main thread. It returns false, and sends nothing, when the phone is out of reach or
    // another transfer is pending.
    void requestROM() {
        ManagerFixture f;
        QVERIFY(!f.manager.requestROM("aa", "A", 10));
        QVERIFY(f.link.sent().isEmpty());
        f.link.setReachable(true);
        f.settle();
        QVERIFY(f.manager.requestROM("aa", "A", 10));
        // Pending from the next turn of the main thread on.
        QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
        QCOMPARE(f.link.sent().size(), 1);
        QCOMPARE(f.link.sent().front().message, (QVariantMap{{"requestROM", "aa"}}));
        f.settle();
        // The status repeats the MD5, name and size that were asked for, with a count of zero and
        // no message.
        QCOMPARE(f.manager.transferStatus(), (TransferStatus{"aa", "A", 10, 0, std::nullopt}));
        QCOMPARE(f.delay->schedules, 1);
        // The pending "aa" blocks this request for "bb"; the message count stays at one, so the
        // refusal comes before anything is sent.
        QVERIFY(!f.manager.requestROM("bb", "B", std::nullopt));
        QCOMPARE(f.link.sent().size(), 1);
        // A phone that never answers: the time-out armed with the request ends it.
        f.delay->fire();
        f.settle();
        // Ending a transfer by time-out clears every field except the message, so a new request
        // could be made from here.
        QCOMPARE(f.manager.transferStatus(), (TransferStatus{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             QString(kTransferPausedText)}));
    }

    void requestDeliveryFailureEndsThePendingTransfer() {
        ManagerFixture f;
        f.link.setReachable(true);
        f.settle();
        QVERIFY(f.manager.requestROM("aa", "A", std::nullopt));
        f.settle();
        // Written after the request was made and settled, so that its absence later can only come
        // from handling the failure.
        QVERIFY(writeFile(f.partialPath("aa"), "stale"));
        // Index 0 is the first message sent, the request for "aa". The text given here must reach
        // the user unchanged as the transfer's error message.
        f.link.failMessage(0, "Phone went away");
        QTRY_COMPARE_WITH_TIMEOUT(f.manager.transferErrorMessage(), std::optional<QString>("Phone went away"), 10000);
        QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
        // Looked at without waiting: by the time the message can be seen, the partial file has to
        // be gone.
        QVERIFY(!QFile::exists(f.partialPath("aa")));
        QVERIFY(f.statusOnlyOnMainThread);
        // The next request clears the message.
        QVERIFY(f.manager.requestROM("bb", "B", 1));
        f.settle();
        QCOMPARE(f.manager.transferErrorMessage(), std::nullopt);
    }

    // The link keeps the request's error handler longer than the manager lives. The handler must
    // therefore notice that the manager is gone, and the test passes if calling it late neither
    // crashes nor hangs.
    void deliveryFailureAfterTheManagerIsGoneDoesNothing() {
        QTemporaryDir docs;
        WatchROMStore store(docs.path());
        InMemoryLink link;
        link.setReachable(true);
        {
            // The inner block ends the manager's life before that of the link and the store it was
            // built on, while its request is still unanswered.
            WatchSessionManager manager(link, store);
            QTRY_VERIFY_WITH_TIMEOUT(manager.isPhoneReachable(), 10000);
            QVERIFY(manager.requestROM("aa", "A", 1));
        }
        link.failMessage(0, "late");
        link.sync();
    }

    // Rows that store nothing leave the listed name and size empty, as those are compared only for
    // stored ROMs.
    void romFileReceipt_data() {
        QTest::addColumn<QVariantMap>("metadata");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("listedName");
        QTest::addColumn<std::optional<qint64>>("listedSize");
        // The ROM must be made with the same arguments as in romFileReceipt(), or the rows
        // expected to verify would carry the wrong digest.
        const QString md5 = md5Of(makeROM(3000, 8));
        QTest::newRow("complete") << QVariantMap{{"fileType", "rom"},
                                                 {"romMD5", md5},
                                                 {"romName", "Game"},
                                                 {"romFileSize", 3000LL}}
                                  << true << "Game" << std::optional<qint64>(3000);
        QTest::newRow("no name: listed under its md5")
            << QVariantMap{{"fileType", "rom"}, {"romMD5", md5}} << true << md5 << std::optional<qint64>();
        // The fraction is cut off, not rounded: 3000.9 gives 3000.
        QTest::newRow("size with a fraction is truncated")
            << QVariantMap{{"fileType", "rom"}, {"romMD5", md5}, {"romName", "G"}, {"romFileSize", 3000.9}} << true
            << "G" << std::optional<qint64>(3000);
        QTest::newRow("size as text is absent")
            << QVariantMap{{"fileType", "rom"}, {"romMD5", md5}, {"romName", "G"}, {"romFileSize", "3000"}} << true
            << "G" << std::optional<qint64>();
        // 1e300 is far above the largest qint64, about 9.2e18, and converting such a double is
        // undefined in C++. The range has to be checked first, and the ROM is still stored, only
        // without a size.
        QTest::newRow("size out of range is absent")
            << QVariantMap{{"fileType", "rom"}, {"romMD5", md5}, {"romName", "G"}, {"romFileSize", 1e300}} << true
            << "G" << std::optional<qint64>();
        // NaN compares false with everything, so a range check written as "too small or too large"
        // would let it through to the conversion.
        QTest::newRow("size not a number is absent")
            << QVariantMap{{"fileType", "rom"},
                           {"romMD5", md5},
                           {"romName", "G"},
                           {"romFileSize", std::numeric_limits<double>::quiet_NaN()}}
            << true << "G" << std::optional<qint64>();
        QTest::newRow("no md5: never verifies")
            << QVariantMap{{"fileType", "rom"}, {"romName", "G"}} << false << "" << std::optional<qint64>();
        QTest::newRow("wrong md5") << QVariantMap{{"fileType", "rom"}, {"romMD5", md5Of("x")}, {"romName", "G"}}
                                   << false << "" << std::optional<qint64>();
        // The right digest follows the slash, but the text as a whole is neither the digest nor a
        // plain file name, so the file is refused.
        QTest::newRow("md5 with a slash")
            << QVariantMap{{"fileType", "rom"}, {"romMD5", "../" + md5}} << false << "" << std::optional<qint64>();
        QTest::newRow("other file type") << QVariantMap{{"fileType", "image"}, {"romMD5", md5}} << false << ""
                                         << std::optional<qint64>();
        QTest::newRow("no metadata") << QVariantMap{} << false << "" << std::optional<qint64>();
    }

    void romFileReceipt() {
        QFETCH(QVariantMap, metadata);
        QFETCH(bool, stored);
        QFETCH(QString, listedName);
        QFETCH(std::optional<qint64>, listedSize);
        ManagerFixture f;
        const QByteArray rom = makeROM(3000, 8);
        const QString md5 = md5Of(rom);
        // A partial file from an earlier attempt at the same ROM must not get in the way, and a
        // successful import has to remove it.
        QVERIFY(writeFile(f.partialPath(md5), "left over"));
        f.link.deliverFile(rom, metadata);
        f.settle();
        if (stored) {
            QCOMPARE(readFile(f.romsDir() + "/" + md5 + ".nes"), rom);
            QCOMPARE(f.store.localROMs(), (QList<WatchROMInfo>{{listedName, md5, listedSize}}));
            QVERIFY(!QFile::exists(f.partialPath(md5)));
        } else {
            QVERIFY(!QFile::exists(f.romsDir() + "/" + md5 + ".nes"));
            QVERIFY(f.store.localROMs().isEmpty());
        }
        // No row may put anything among the save states, whichever branch the file type led to.
        QVERIFY(filesIn(f.docs.path() + "/SaveStates").isEmpty());
    }

    // A "$" stands for the MD5 of the ROM that is delivered. A good import ends whatever transfer
    // is pending, but a failed one ends it only if the pending transfer is for that same ROM, so
    // an unrelated bad file cannot stop it.
    void fileImportOutcomeAndThePendingTransfer_data() {
        QTest::addColumn<bool>("good");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("expectedPending");  // empty: no pending transfer afterwards
        QTest::addColumn<QString>("expectedMessage");
        const QString failed = kChecksumMismatchText;
        QTest::newRow("good import clears the same ROM") << true << "$"
                                                         << ""
                                                         << "";
        QTest::newRow("good import clears another ROM") << true << "other"
                                                        << ""
                                                        << "";
        QTest::newRow("failed import of the pending ROM") << false << "$"
                                                          << "" << failed;
        QTest::newRow("failed import of another ROM") << false << "other"
                                                      << "other"
                                                      << "";
    }

    void fileImportOutcomeAndThePendingTransfer() {
        QFETCH(bool, good);
        QFETCH(QString, pending);
        QFETCH(QString, expectedPending);
        QFETCH(QString, expectedMessage);
        ManagerFixture f;
        const QByteArray rom = makeROM(2000, 3);
        const QString md5 = md5Of(rom);
        f.link.setReachable(true);
        f.settle();
        // The name "Pending" differs from the "Game" in the file's metadata, which lets the log
        // check below tell which of the two is used.
        QVERIFY(f.manager.requestROM(pending == "$" ? md5 : pending, "Pending", 2000));
        f.settle();
        QByteArray content = rom;
        // Flipping one bit keeps the length at 2000 bytes, so only the digest can reveal the
        // damage.
        if (!good) content[100] = char(content[100] ^ 1);
        f.link.deliverFile(content, {{"fileType", "rom"}, {"romMD5", md5}, {"romName", "Game"}});
        f.settle();
        // No value is turned into an empty string, which is how the table writes "nothing pending"
        // and "no message".
        QCOMPARE(f.manager.pendingTransferMD5().value_or(QString()), expectedPending);
        QCOMPARE(f.manager.transferErrorMessage().value_or(QString()), expectedMessage);
        if (!good) {
            QCOMPARE(f.log.lines(), QStringList{"[Kestrel Watch] Rejected transferred ROM with invalid MD5: Game"});
        }
    }

    // A ROM file that verifies but cannot be moved into place: the system's own words.
    void fileImportThatCannotBeStoredSaysWhy() {
        ManagerFixture f;
        const QByteArray rom = makeROM(2000, 4);
        const QString md5 = md5Of(rom);
        // A folder that is not empty sits at the ROM's final name, so the verified file cannot be
        // moved there.
        QVERIFY(QDir().mkpath(f.romsDir() + "/" + md5 + ".nes/inside"));
        f.link.setReachable(true);
        f.settle();
        QVERIFY(f.manager.requestROM(md5, "Game", 2000));
        f.settle();
        f.link.deliverFile(rom, {{"fileType", "rom"}, {"romMD5", md5}, {"romName", "Game"}});
        f.settle();
        const QString message = f.manager.transferErrorMessage().value_or(QString());
        // The part after the fixed text comes from the system and varies, so the test asks only
        // that something follows it.
        QVERIFY2(message.startsWith(kStoreFailedText) && message.size() > QString(kStoreFailedText).size(),
                 qPrintable(message));
        QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
        // The time-out has to be disarmed together with the transfer, or it could fire later and
        // put its own message in place of this one.
        QVERIFY(!f.delay->armed);
        QVERIFY(f.store.localROMs().isEmpty());
        QCOMPARE(f.log.lines().size(), 1);
        QVERIFY(f.log.lines().front().startsWith("[Kestrel Watch] Failed to store ROM Game: "));
    }

    void timerDelayFiresOnlyWhenNotCancelled() {
        TimerDelay delay;
        int fired = 0;
        // The event loop does not run between this line and the cancel, so the task has no chance
        // to fire first, however short its delay.
        delay.schedule(std::chrono::milliseconds(1), [&] { ++fired; });
        delay.cancel();
        // The two tasks add different amounts, so the total tells which of them ran: 10 means this
        // one alone, 11 would mean both.
        delay.schedule(std::chrono::milliseconds(20), [&] { fired += 10; });  // replaces the first task
        QTRY_COMPARE_WITH_TIMEOUT(fired, 10, 10000);
        delay.schedule(std::chrono::milliseconds(1), [&] { ++fired; });
        delay.cancel();
        // That something does not happen can only be shown by waiting; 50 ms is well beyond the
        // cancelled task's 1 ms.
        QTest::qWait(50);
        QCOMPARE(fired, 10);
    }

    void idleTimeoutOnTheRealTimer() {
        QTemporaryDir docs;
        WatchROMStore store(docs.path());
        InMemoryLink link;
        // The third argument shortens the idle time-out to 30 ms, so the real timer can be used
        // without a long wait.
        WatchSessionManager manager(link, store, std::chrono::milliseconds(30));
        const QByteArray rom = makeROM(5000, 1);
        // 5000 bytes in pieces of 4096 make two chunks, and only the first is delivered. The
        // transfer thus begins without any request and stays unfinished until the time-out ends
        // it.
        link.deliverData(encodeWatchROMChunkPacket(chunksOf(rom, 4096)[0]));
        QTRY_COMPARE_WITH_TIMEOUT(manager.transferErrorMessage(), std::optional<QString>(kTransferPausedText), 10000);
        QVERIFY(!QFile::exists(docs.path() + "/ROMs/" + md5Of(rom) + ".nes.part"));
    }

    // The stored name is the MD5 text plus ".watchstate". A missing MD5, or one that is not text,
    // counts as empty and gives the bare ".watchstate"; one with a slash is refused.
    void saveStateReceipt_data() {
        QTest::addColumn<QVariantMap>("metadata");
        QTest::addColumn<QString>("storedAs");  // empty: nothing stored
        QTest::newRow("by md5") << QVariantMap{{"fileType", "savestate"}, {"romMD5", "abc"}, {"timestamp", 1.5}}
                                << "abc.watchstate";
        QTest::newRow("no md5") << QVariantMap{{"fileType", "savestate"}} << ".watchstate";
        QTest::newRow("md5 not text") << QVariantMap{{"fileType", "savestate"}, {"romMD5", 5LL}} << ".watchstate";
        QTest::newRow("md5 with a slash") << QVariantMap{{"fileType", "savestate"}, {"romMD5", "../abc"}} << "";
        QTest::newRow("file type not text")
            << QVariantMap{{"fileType", QByteArray("savestate")}, {"romMD5", "abc"}} << "";
    }

    void saveStateReceipt() {
        QFETCH(QVariantMap, metadata);
        QFETCH(QString, storedAs);
        ManagerFixture f;
        const QString states = f.docs.path() + "/SaveStates";
        const QByteArray state = sharedState("nrom-basic.watchstate");
        QVERIFY(!state.isEmpty());
        // With an old state under "abc", the accepted row shows that it is replaced and the
        // refused rows show that it is left alone.
        QVERIFY(writeFile(states + "/abc.watchstate", "old state"));
        f.link.deliverFile(state, metadata);
        f.settle();
        if (storedAs.isEmpty()) {
            QCOMPARE(filesIn(states), QStringList{"abc.watchstate"});
            QCOMPARE(readFile(states + "/abc.watchstate"), QByteArray("old state"));
            // This is where a path built from "../abc" would end up, one level above the save
            // states.
            QVERIFY(!QFile::exists(f.docs.path() + "/abc.watchstate"));
        } else {
            QCOMPARE(readFile(states + "/" + storedAs), state);
        }
        QVERIFY(f.store.localROMs().isEmpty());
        // Receiving a save state is not a ROM transfer and must leave the transfer status
        // untouched.
        QCOMPARE(f.manager.transferStatus(), TransferStatus{});
    }

    // A received state must restore before it replaces the watch's own; one that does not is kept
    // aside, newest only, with one log line.
    void receivedStatesAreTriedFirst_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("romInLibrary");
        QTest::addColumn<QString>("refusal");  // empty: stored
        const QByteArray good = sharedState("nrom-basic.watchstate");
        QTest::newRow("restores, ROM at hand") << good << true << "";
        QTest::newRow("restores, no ROM yet") << good << false << "";
        // An index equal to the length is still accepted, as 200 of 200 here and 0 of 0 in the
        // next row. 201 of 200 is the first that is refused.
        QTest::newRow("index at the buffer's end") << stateWithAudioIndex(200, 200) << true << "";
        QTest::newRow("empty buffer, index 0") << stateWithAudioIndex(0, 0) << true << "";
        QTest::newRow("index past the end")
            << stateWithAudioIndex(200, 201) << true << "its records do not fit the machine";
        // The same state is refused with the same words whether or not the ROM is there, so the
        // check of the records does not depend on having the ROM.
        QTest::newRow("index past the end, no ROM")
            << stateWithAudioIndex(200, 201) << false << "its records do not fit the machine";
        QTest::newRow("truncated") << good.left(good.size() / 2) << true << "it does not decode";
        QTest::newRow("not compressed") << sharedState("not-lzfse.watchstate") << false << "it does not decode";
        QTest::newRow("short picture, ROM at hand")
            << sharedState("short-frontBuffer.watchstate") << true << "its records do not fit the machine";
        QTest::newRow("short picture, no ROM")
            << sharedState("short-frontBuffer.watchstate") << false << "its records do not fit the machine";
    }

    void receivedStatesAreTriedFirst() {
        QFETCH(QByteArray, state);
        QFETCH(bool, romInLibrary);
        QFETCH(QString, refusal);
        // Catches a shared file that could not be read or a state that could not be built, which
        // would otherwise look like an ordinary refusal.
        QVERIFY(!state.isEmpty());
        ManagerFixture f;
        const QString states = f.docs.path() + "/SaveStates";
        // Only the file is put in place, with no entry in the store's list. Its real digest is not
        // "abc" either, as the state is matched to the ROM by file name.
        if (romInLibrary) QVERIFY(writeFile(f.romsDir() + "/abc.nes", nromImage()));
        QVERIFY(writeFile(states + "/abc.watchstate", "the player's own"));
        // An older refusal is there beforehand: a newly refused state must overwrite it, and an
        // accepted one must not touch it.
        QVERIFY(writeFile(states + "/abc.watchstate.rejected", "an older refusal"));
        f.link.deliverFile(state, {{"fileType", "savestate"}, {"romMD5", "abc"}});
        f.settle();
        if (refusal.isEmpty()) {
            QCOMPARE(readFile(states + "/abc.watchstate"), state);
            QCOMPARE(readFile(states + "/abc.watchstate.rejected"), QByteArray("an older refusal"));
            QVERIFY(f.log.lines().isEmpty());
        } else {
            QCOMPARE(readFile(states + "/abc.watchstate"), QByteArray("the player's own"));
            // The refused bytes are kept exactly as received, even when they did not decode.
            QCOMPARE(readFile(states + "/abc.watchstate.rejected"), state);
            QCOMPARE(f.log.lines(), QStringList{"[Kestrel Watch] Refused the save state for abc: received from the "
                                                "phone, " +
                                                refusal + "; kept as abc.watchstate.rejected"});
        }
        // Exactly these two names may remain, so any temporary file used while trying or storing
        // the state has to be gone.
        QCOMPARE(filesIn(states), (QStringList{"abc.watchstate", "abc.watchstate.rejected"}));
    }
};

QTEST_GUILESS_MAIN(SessionManagerTest)
#include "tst_session_manager.moc"
