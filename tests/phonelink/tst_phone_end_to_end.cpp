// The watch in this process, the phone as the kestrel-phone program, over the real socket.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "in_memory_link.h"
#include "phonelink/local_socket_link.h"
#include "phonelink/transfer_failure.h"
#include "phonelink/watch_session_manager.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Milliseconds, and an upper bound only: the QTRY macros return as soon as their condition holds,
// so a generous value costs time only when a test fails.
constexpr int kWait = 20000;

// The idle time-out is fired by the test once the phone has done its part, so no timing decides
// the outcome.
struct Watch {
    // Members are initialised in declaration order, not in the order of this list. The delay must
    // stay declared above the manager, because its default initialiser has to run before the
    // pointer is wrapped and handed over. The last link value, 1000 ms, is the limit quoted in the
    // log line that the "stall" row of faults() waits for.
    Watch(const QString& root, LogCapture& log)
        : store(root + "/docs", log.function()),
          link(LocalSocketLink::Role::watch, {root + "/watch.socket", root + "/watch-link", log.function(),
                                              std::chrono::milliseconds(200), std::chrono::milliseconds(1000)}),
          manager(link, store, kTransferIdleTimeout, std::unique_ptr<CancellableDelay>(delay)) {}
    WatchROMStore store;
    LocalSocketLink link;
    // Owned by the manager through the unique_ptr given to its constructor. This raw pointer is
    // kept so that a test can read armed and call fire(), and it must not be used once the manager
    // is gone.
    ManualDelay* delay = new ManualDelay;
    WatchSessionManager manager;
};

}  // namespace

// Each test row gets its own temporary folder holding both sides: docs and watch-link for the
// watch, phone-roms, phone-states and phone-link for the phone, and the watch.socket where they
// meet. The watch runs on this process's event loop, so checks on it mostly poll with QTRY macros,
// which keep that loop turning. What the phone did is judged from its printed output, its exit
// code and the files it leaves.
class PhoneEndToEndTest : public QObject {
    Q_OBJECT

private:
    // Declared in order of dependence: the watch is given the log's function and paths below the
    // root, so both must outlive it. cleanup() releases them in the reverse order.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<Watch> watch_;
    std::unique_ptr<QProcess> phone_;
    // The ROM offered by the phone and its MD5, which is both the key of a transfer and the stem
    // of the file name on the watch.
    QByteArray rom_;
    QString md5_;

    QString path(const QString& name) const { return root_->path() + "/" + name; }
    QString romsDir() const { return path("docs/ROMs"); }

    // The extra options go last on the command line. Assigning phone_ destroys the previous
    // QProcess, so a test that starts a second phone should first let the old one finish, as
    // secondPhone() does.
    void startPhone(const QStringList& extra) {
        phone_ = std::make_unique<QProcess>();
        phone_->setProcessChannelMode(QProcess::MergedChannels);
        phone_->start(KESTREL_PHONE_PROGRAM,
                      QStringList{"serve", "--roms", path("phone-roms"), "--states", path("phone-states"), "--socket",
                                  path("watch.socket"), "--state-dir", path("phone-link")} +
                          extra);
        QVERIFY(phone_->waitForStarted(kWait));
    }
    // readAll() drains the process buffer, so what was read is gathered in output_. A caller
    // polling for a text therefore still finds it when it arrived on an earlier poll or in two
    // pieces.
    QString phoneOutput() {
        if (phone_) output_ += QString::fromUtf8(phone_->readAll());
        return output_;
    }
    QString output_;

    // Phone connected and its list arrived.
    void waitForList() {
        QTRY_VERIFY_WITH_TIMEOUT(watch_->manager.isPhoneReachable(), kWait);
        // Exactly one entry, although init() puts two files in the folder: notes.txt must not be
        // offered as a ROM.
        QTRY_COMPARE_WITH_TIMEOUT(watch_->manager.romList().size(), 1, kWait);
        QCOMPARE(watch_->manager.romList().front(), (WatchROMInfo{"Test Game", md5_, rom_.size()}));
    }

private slots:
    // Sends QStandardPaths lookups in this process to test locations, away from the user's real
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Builds both sides afresh but leaves the phone unstarted, since each test chooses its
    // options.
    void init() {
        root_ = std::make_unique<QTemporaryDir>();
        log_ = std::make_unique<LogCapture>();
        QDir().mkpath(path("phone-roms"));
        // 40 * 1024 + 16 is 40976 bytes. In chunks of 4096 that makes ten full ones (40960 bytes)
        // and an eleventh of 16, hence the "1/11" and "2/11" expected in faults_data(). Changing
        // the size changes those texts.
        rom_ = makeROM(40 * 1024 + 16, 11);
        md5_ = md5Of(rom_);
        QVERIFY(writeFile(path("phone-roms/Test Game.nes"), rom_));
        QVERIFY(writeFile(path("phone-roms/notes.txt"), "not a ROM"));
        watch_ = std::make_unique<Watch>(root_->path(), *log_);
        output_.clear();
    }

    // Runs after failed tests too. The phone is stopped first, and its output is printed before
    // phone_ is reset because phoneOutput() reads the remainder from it. The folder goes last,
    // when neither side uses it any more.
    void cleanup() {
        if (phone_) {
            phone_->kill();
            phone_->waitForFinished(kWait);
            if (QTest::currentTestFailed()) qWarning().noquote() << "phone said:\n" << phoneOutput();
            phone_.reset();
        }
        watch_.reset();
        log_.reset();
        root_.reset();
    }

    // The same ROM by three routes: eleven chunks, a single chunk because 65536 exceeds its 40976
    // bytes, and a plain file transfer.
    void sync_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("in chunks") << QStringList{"--chunk-size", "4096"};
        QTest::newRow("in one chunk") << QStringList{"--chunk-size", "65536"};
        QTest::newRow("as one file") << QStringList{"--as-file"};
    }

    void sync() {
        QFETCH(QStringList, options);
        startPhone(options);
        waitForList();
        // The list has already arrived without being asked for; this checks that an explicit
        // request reaches the phone as well.
        watch_->manager.requestROMList();
        QTRY_VERIFY_WITH_TIMEOUT(phoneOutput().contains("watch asked for the ROM list"), kWait);
        QVERIFY(watch_->manager.requestROM(watch_->manager.romList().front()));
        QTRY_COMPARE_WITH_TIMEOUT(watch_->store.localROMs(), (QList<WatchROMInfo>{{"Test Game", md5_, rom_.size()}}),
                                  kWait);
        QCOMPARE(readFile(romsDir() + "/" + md5_ + ".nes"), rom_);
        // The full listing is compared, so a leftover partial file would fail here even with the
        // ROM itself intact.
        QCOMPARE(filesIn(romsDir()), QStringList{md5_ + ".nes"});
        // The index on disk must agree with the list held in memory.
        QCOMPARE(decodeROMList(readFile(path("docs/roms.json"))), watch_->store.localROMs());
        // A default-constructed status means idle: no pending transfer and no error left showing.
        QTRY_COMPARE_WITH_TIMEOUT(watch_->manager.transferStatus(), TransferStatus{}, kWait);
        QVERIFY(log_->lines().isEmpty());
    }

    // Each fault of the phone program, and what the watch shows for it. A refusal ends the transfer
    // at once with its cause; what the watch cannot see (a phone gone quiet) ends in the time-out.
    void faults_data() {
        QTest::addColumn<QStringList>("options");
        // Text in the phone's output which shows that it has done its part; faults() waits for it
        // before going on.
        QTest::addColumn<QString>("phoneSays");
        QTest::addColumn<QString>("message");
        // True where the watch gets no refusal to end the transfer with, so the test has to fire
        // the idle time-out itself.
        QTest::addColumn<bool>("byTimeout");
        // Ends with "--fault" so that each row appends just the fault's name. That name has to
        // stay the last option, because faults() picks its special cases by options.last().
        const QStringList chunks{"--chunk-size", "4096", "--fault"};
        const QString refused = kRefusedChunkText;
        const QString checksum = kChecksumMismatchText;
        const QString paused = kTransferPausedText;
        QTest::newRow("wrong md5") << chunks + QStringList{"wrong-md5"} << "Transferred ROM checksum did not match"
                                   << checksum << false;
        QTest::newRow("file that does not match its md5")
            << QStringList{"--as-file", "--fault", "wrong-md5"} << "as one file" << checksum << false;
        // A repeated chunk and a skipped one both break the expected sequence, so this row and the
        // next share one cause and one message.
        QTest::newRow("duplicated chunk")
            << chunks + QStringList{"duplicate-chunk"} << "ROM chunks arrived out of order" << refused << false;
        QTest::newRow("chunk out of order")
            << chunks + QStringList{"skip-chunk"} << "ROM chunks arrived out of order" << refused << false;
        QTest::newRow("size other than announced")
            << chunks + QStringList{"wrong-size"} << "ROM transfer finished with missing data"
            << QString(kSizeMismatchText) << false;
        // Names no transfer the watch could end; the phone stops, so the time-out does.
        QTest::newRow("md5 holds a slash") << chunks + QStringList{"slash-md5"}
                                           << "watch refused chunk 1/11: Transferred ROM checksum" << paused << true;
        QTest::newRow("request never answered")
            << chunks + QStringList{"ignore-request"} << "not answering" << paused << true;
        QTest::newRow("truncated frame") << chunks + QStringList{"truncated-frame"} << "sent a truncated frame"
                                         << paused << true;
        QTest::newRow("disconnect mid-transfer")
            << chunks + QStringList{"disconnect-after=3"} << "hanging up after 3 chunks" << paused << true;
        QTest::newRow("more data than announced")
            << chunks + QStringList{"oversize"} << "watch refused chunk 1/11: ROM transfer finished with missing data"
            << QString(kSizeMismatchText) << false;
        QTest::newRow("stalled inside a frame")
            << chunks + QStringList{"stall"} << "stalled inside the frame of chunk 2/11" << paused << true;
    }

    void faults() {
        QFETCH(QStringList, options);
        QFETCH(QString, phoneSays);
        QFETCH(QString, message);
        QFETCH(bool, byTimeout);
        // Something already in the library, which no fault may harm.
        const QByteArray kept = makeROM(2000, 99);
        QVERIFY(writeFile(path("kept.nes"), kept));
        QVERIFY(watch_->store.importTransferredROM(path("kept.nes"), md5Of(kept), "Kept", 2000));
        QTRY_COMPARE_WITH_TIMEOUT(watch_->store.localROMs().size(), 1, kWait);
        // Taken after the import has shown up, so that the byte-for-byte comparison further down
        // covers the entry for the kept ROM.
        const QByteArray index = readFile(path("docs/roms.json"));

        startPhone(options);
        waitForList();
        QVERIFY(watch_->manager.requestROM(md5_, "Test Game", rom_.size()));
        QTRY_VERIFY_WITH_TIMEOUT(phoneOutput().contains(phoneSays), kWait);
        // Matched by prefix because the option carries a count, as in "disconnect-after=3".
        const bool disconnects = options.last().startsWith("disconnect");
        if (disconnects) QTRY_VERIFY_WITH_TIMEOUT(!watch_->manager.isPhoneReachable(), kWait);
        if (options.last() == "stall") {
            // The stalled connection is dropped, and the same phone is taken again.
            QTRY_VERIFY_WITH_TIMEOUT(log_->lines().contains("[Kestrel Watch] Refused link frame: not complete after "
                                                            "1000 ms; connection dropped"),
                                     kWait);
            // Two in total: the first connection and the one made after the drop.
            QTRY_COMPARE_WITH_TIMEOUT(phoneOutput().count("connected to the watch"), 2, kWait);
        }
        if (byTimeout) {
            // Every chunk the watch took is processed and its progress shown, and it still waits.
            watch_->manager.activeChunkTransferSnapshot();
            QCoreApplication::processEvents();
            // The transfer must still be open before the time-out is fired; otherwise the message
            // checked below could have come from some other ending.
            QVERIFY(watch_->manager.pendingTransferMD5());
            QVERIFY(watch_->delay->armed);
            watch_->delay->fire();
        }
        QTRY_COMPARE_WITH_TIMEOUT(watch_->manager.transferErrorMessage(), std::optional<QString>(message), kWait);
        QCOMPARE(watch_->manager.pendingTransferMD5(), std::nullopt);
        // An ended transfer must leave no time-out armed that could later strike the next one.
        QVERIFY(!watch_->delay->armed);
        // No partial file, nothing outside the ROM folder, and the library as it was.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(romsDir()), QStringList{md5Of(kept) + ".nes"}, kWait);
        QCOMPARE(filesIn(path("docs")), (QStringList{"ROMs", "SaveStates", "roms.json"}));
        QCOMPARE(readFile(path("docs/roms.json")), index);
        QCOMPARE(watch_->store.localROMs(), (QList<WatchROMInfo>{{"Kept", md5Of(kept), 2000}}));
        if (options.last() == "oversize") {
            // Ended at the first chunk, before anything of it was written.
            QVERIFY(!watch_->manager.activeChunkTransferSnapshot());
        }
        if (options.contains("truncated-frame")) {
            QVERIFY(!log_->lines().isEmpty());
            QVERIFY2(log_->lines().front().startsWith("[Kestrel Watch] Refused link frame: "),
                     qPrintable(log_->lines().front()));
        }
        if (disconnects) {
            // Hanging up is what this phone was told to do, so it ends by itself with exit code 0.
            QTRY_COMPARE_WITH_TIMEOUT(phone_->state(), QProcess::NotRunning, kWait);
            QCOMPARE(phone_->exitCode(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!watch_->manager.isPhoneReachable(), kWait);
        } else if (watch_->manager.isPhoneReachable()) {
            // Nothing is left pending: the ROM can be asked for again at once. The phone still has its
            // fault, so the new request may end again within one turn of the event loop: every status
            // is recorded, not only the one seen last.
            QStringList pending;
            // Context object of the connection. It is declared after pending and so destroyed
            // first, which disconnects the lambda before the list it refers to goes away. A status
            // without a transfer is recorded as an empty string.
            QObject recorder;
            connect(&watch_->manager, &WatchSessionManager::transferStatusChanged, &recorder,
                    [&] { pending.append(watch_->manager.pendingTransferMD5().value_or(QString())); });
            QVERIFY(watch_->manager.requestROM(md5_, "Test Game", rom_.size()));
            QTRY_VERIFY_WITH_TIMEOUT(pending.contains(md5_), kWait);
        }
    }

    void saveStatesBothWays() {
        startPhone({});
        waitForList();
        // Watch to phone.
        QVERIFY(writeFile(path("outgoing.watchstate"), "state from the watch"));
        // The phone names the stored file after the romMD5 entry, which is how the check below
        // finds it.
        watch_->link.transferFile(path("outgoing.watchstate"),
                                  {{"romMD5", md5_}, {"fileType", "savestate"}, {"timestamp", 1.0e9}});
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path("phone-states/" + md5_ + ".watchstate")),
                                  QByteArray("state from the watch"), kWait);
        QVERIFY(phoneOutput().contains("stored save state " + md5_ + ".watchstate"));
        // Phone to watch, pushed while the serving program holds the connection.
        const QByteArray state = readFile(KESTREL_SHARED_DIR "/savestates/nrom-basic.watchstate");
        // With an empty fixture the comparison at the end would say little about the delivery.
        QVERIFY(!state.isEmpty());
        QVERIFY(writeFile(path("incoming.watchstate"), state));
        QProcess push;
        push.setProcessChannelMode(QProcess::MergedChannels);
        // Uses the same state directory as the serving phone, besides the same socket.
        push.start(KESTREL_PHONE_PROGRAM, {"push-state", path("incoming.watchstate"), "--rom", md5_, "--socket",
                                           path("watch.socket"), "--state-dir", path("phone-link"), "--wait", "20"});
        QVERIFY(push.waitForFinished(30000));
        const QString said = QString::fromUtf8(push.readAll());
        QVERIFY2(push.exitCode() == 0, qPrintable(said));
        QVERIFY(said.contains("delivered save state for " + md5_));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path("docs/SaveStates/" + md5_ + ".watchstate")), state, kWait);
    }

    // One serving phone per folder of states; one on another folder is refused by the watch, and says so.
    void secondPhone() {
        startPhone({});
        waitForList();
        QProcess same;
        same.setProcessChannelMode(QProcess::MergedChannels);
        same.start(KESTREL_PHONE_PROGRAM, {"serve", "--roms", path("phone-roms"), "--states", path("phone-states"),
                                           "--socket", path("watch.socket"), "--state-dir", path("phone-link")});
        // Same states folder as the running phone, so this one must give up by itself with exit
        // code 1 and name the process that holds the folder.
        QVERIFY(same.waitForFinished(kWait));
        QCOMPARE(same.exitCode(), 1);
        QVERIFY2(same.readAll().contains("kestrel-phone serve is already running for " + path("phone-states").toUtf8() +
                                         " (process " + QByteArray::number(phone_->processId()) + ")"),
                 "no word of the running phone");

        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        // Its own states and link folders get it past the check that stopped the previous one, so
        // here it is the watch that refuses, over the shared socket.
        other.start(KESTREL_PHONE_PROGRAM, {"serve", "--roms", path("phone-roms"), "--states", path("other-states"),
                                            "--socket", path("watch.socket"), "--state-dir", path("other-link")});
        QVERIFY(other.waitForStarted(kWait));
        QByteArray said;
        // The condition is evaluated again on each poll, and the += keeps earlier output, so the
        // sentence is found even when it arrives in parts.
        QTRY_VERIFY_WITH_TIMEOUT((said += other.readAll())
                                     .contains("link: The watch refused the connection: "
                                               "another phone is connected; trying again"),
                                 kWait);
        other.kill();
        other.waitForFinished(kWait);
        // The rest is collected after the kill, so that the check for what must not appear covers
        // the whole output.
        said += other.readAll();
        QVERIFY2(!said.contains("connected to the watch") && !said.contains("published"), said.constData());
        QVERIFY(watch_->manager.isPhoneReachable());

        // A phone killed outright leaves its lock file; the next one takes it over.
        phone_->kill();
        QVERIFY(phone_->waitForFinished(kWait));
        // Waits for the watch to notice the loss; otherwise the next check for a reachable phone
        // could be met by the old connection.
        QTRY_VERIFY_WITH_TIMEOUT(!watch_->manager.isPhoneReachable(), kWait);
        startPhone({});
        QTRY_VERIFY_WITH_TIMEOUT(watch_->manager.isPhoneReachable(), kWait);
        // A phone turned away by the leftover lock would have exited, as the one with the same
        // folder did above.
        QVERIFY(phone_->state() == QProcess::Running);
    }

    void pushStateWithoutWatchStaysQueued() {
        // Takes the watch away, so nothing answers on the socket when the state is pushed.
        watch_.reset();
        const QByteArray state = readFile(KESTREL_SHARED_DIR "/savestates/nrom-basic.watchstate");
        QVERIFY(writeFile(path("incoming.watchstate"), state));
        QProcess push;
        push.start(KESTREL_PHONE_PROGRAM, {"push-state", path("incoming.watchstate"), "--rom", "abc", "--socket",
                                           path("watch.socket"), "--state-dir", path("phone-link"), "--wait", "0"});
        QVERIFY(push.waitForFinished(30000));
        // Exit code 2 stands for queued but not delivered, as against 0 for the delivery in
        // saveStatesBothWays().
        QCOMPARE(push.exitCode(), 2);
        // The next serving phone delivers it.
        watch_ = std::make_unique<Watch>(root_->path(), *log_);
        // startPhone() passes the same phone-link directory that the push was given, which is
        // where the two programs share the queued state. The "abc" given as the ROM becomes the
        // file name on the watch, though no such ROM is in its library.
        startPhone({});
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path("docs/SaveStates/abc.watchstate")), state, kWait);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(PhoneEndToEndTest)
#include "tst_phone_end_to_end.moc"
