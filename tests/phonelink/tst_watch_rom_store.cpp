/*
 * Checks how WatchROMStore keeps its ROM files, its roms.json index and its list of entries in
 * step, using a new temporary folder and log for each test. A ROM can enter in two ways:
 * importTransferredROM() copies a received file, and finalizeChunkedROM() takes a partial file
 * already in the ROM folder. Both verify the MD5 before the file gets its final name, and both
 * queue the list entry to the main thread, so tests run the event loop before they look at
 * localROMs(). They report failure differently: the first returns false and logs a line, the
 * second throws a WatchError and logs nothing.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <thread>

#include "phonelink/watch_error.h"
#include "phonelink/watch_rom_store.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::test;

// Needed for the firstSize column, whose values are stored and fetched by meta type.
Q_DECLARE_METATYPE(std::optional<qint64>)

class WatchROMStoreTest : public QObject {
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(), so no test sees files or log lines of another.
    QTemporaryDir* docs_ = nullptr;
    LogCapture* log_ = nullptr;

    // The store belongs to the test object, so one that a test does not delete lives on until the
    // end of the run. It must not be used after cleanup(), which deletes its folder and its log.
    WatchROMStore* makeStore() { return new WatchROMStore(docs_->path(), log_->function(), this); }
    QString romsDir() const { return docs_->path() + "/ROMs"; }

private slots:
    // sharedStoreUsesTheApplicationDataFolder() relies on this: without test mode it would create
    // folders in the user's real application data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        docs_ = new QTemporaryDir;
        log_ = new LogCapture;
        QVERIFY(docs_->isValid());
    }

    // Qt Test calls this after each test, failed ones included, so the temporary folder is removed
    // in either case.
    void cleanup() {
        delete docs_;
        delete log_;
    }

    // "firstSize" is compared only where the list decodes and has an entry; in the other rows it
    // is a filler.
    void jsonForm_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<qint64>>("firstSize");
        QTest::newRow("full entry") << QByteArray(R"([{"name":"A","md5":"aa","fileSize":40976}])") << true << 1
                                    << std::optional<qint64>(40976);
        QTest::newRow("no size") << QByteArray(R"([{"name":"A","md5":"aa"}])") << true << 1 << std::optional<qint64>();
        // A null size means the same as no size, while a size of any other wrong type makes the
        // whole list fail.
        QTest::newRow("null size") << QByteArray(R"([{"name":"A","md5":"aa","fileSize":null}])") << true << 1
                                   << std::optional<qint64>();
        QTest::newRow("extra keys ignored")
            << QByteArray(R"([{"md5":"aa","x":[1],"name":"A","fileSize":7}])") << true << 1 << std::optional<qint64>(7);
        // This is 2^53 + 1, the first whole number a double cannot hold. A decoder that went
        // through double would return 9007199254740992.
        QTest::newRow("large size") << QByteArray(R"([{"name":"A","md5":"aa","fileSize":9007199254740993}])") << true
                                    << 1 << std::optional<qint64>(9007199254740993LL);
        QTest::newRow("empty list") << QByteArray("[]") << true << 0 << std::optional<qint64>();
        QTest::newRow("missing md5") << QByteArray(R"([{"name":"A"}])") << false << 0 << std::optional<qint64>();
        QTest::newRow("missing name") << QByteArray(R"([{"md5":"aa"}])") << false << 0 << std::optional<qint64>();
        QTest::newRow("md5 not text") << QByteArray(R"([{"name":"A","md5":5}])") << false << 0
                                      << std::optional<qint64>();
        // Stricter than the metadata of a received file, where the session manager takes a size
        // given as text as absent and still stores the ROM.
        QTest::newRow("size as text") << QByteArray(R"([{"name":"A","md5":"aa","fileSize":"9"}])") << false << 0
                                      << std::optional<qint64>();
        QTest::newRow("size with fraction")
            << QByteArray(R"([{"name":"A","md5":"aa","fileSize":1.5}])") << false << 0 << std::optional<qint64>();
        // Decoding is all or nothing: the valid first entry is not returned on its own.
        QTest::newRow("one bad element spoils all")
            << QByteArray(R"([{"name":"A","md5":"aa"},{"name":"B"}])") << false << 0 << std::optional<qint64>();
        QTest::newRow("object, not array")
            << QByteArray(R"({"name":"A","md5":"aa"})") << false << 0 << std::optional<qint64>();
        QTest::newRow("not json") << QByteArray("[{") << false << 0 << std::optional<qint64>();
    }

    void jsonForm() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(int, count);
        QFETCH(std::optional<qint64>, firstSize);
        const std::optional<QList<WatchROMInfo>> list = decodeROMList(json);
        QCOMPARE(list.has_value(), decodes);
        // A list that must not decode has nothing more to compare; the line above has already
        // checked that the failure was expected.
        if (!list) return;
        QCOMPARE(list->size(), count);
        if (count > 0) {
            QCOMPARE(list->front().fileSize, firstSize);
            // Each list that decodes must survive being encoded and decoded again, absent sizes
            // and the large one included.
            QCOMPARE(decodeROMList(encodeROMList(*list)), list);
        }
    }

    void encodingLeavesOutAbsentSize() {
        const QByteArray json = encodeROMList({{"Mario", "ab", std::nullopt}, {"Zelda", "cd", 131088}});
        // The index is written in compact form, on one line.
        QVERIFY(!json.contains('\n'));
        QVERIFY(!json.contains(R"("Mario","fileSize")"));
        const auto list = decodeROMList(json);
        QVERIFY(list);
        QCOMPARE(list->at(0), (WatchROMInfo{"Mario", "ab", std::nullopt}));
        QCOMPARE(list->at(1), (WatchROMInfo{"Zelda", "cd", 131088}));
        // Looks at the raw JSON because decoding cannot tell the difference: a "fileSize" of null
        // would also come back as no value.
        QCOMPARE(QJsonDocument::fromJson(json).array().at(0).toObject().contains("fileSize"), false);
    }

    void creationMakesFoldersAndReadsIndex() {
        // The index has to be there before the store is made, as it is read during construction.
        // Neither folder exists yet, so the store must create both.
        QVERIFY(writeFile(docs_->path() + "/roms.json",
                          R"([{"name":"A","md5":"aa","fileSize":3},{"name":"B","md5":"bb"}])"));
        WatchROMStore* store = makeStore();
        QVERIFY(QFileInfo(romsDir()).isDir());
        QVERIFY(QFileInfo(docs_->path() + "/SaveStates").isDir());
        QCOMPARE(store->localROMs(), (QList<WatchROMInfo>{{"A", "aa", 3}, {"B", "bb", std::nullopt}}));
    }

    void badIndexGivesEmptyLibraryAndIsRewrittenWhole() {
        QVERIFY(writeFile(docs_->path() + "/roms.json", R"([{"name":"A","md5":"aa"},{"name":"B"}])"));
        WatchROMStore* store = makeStore();
        QVERIFY(store->localROMs().isEmpty());
        // The index could not be read as a whole, so the store starts empty and this first write
        // replaces the file. The readable entry "A" is gone from it afterwards as well.
        store->addOrUpdateROM("cc", "C", 9);
        QCOMPARE(decodeROMList(readFile(docs_->path() + "/roms.json")), (QList<WatchROMInfo>{{"C", "cc", 9}}));
    }

    // The index alone decides what is in the library. A correctly named ROM file is not picked up
    // by scanning the folder.
    void romFilesWithoutEntryStayInvisible() {
        QDir().mkpath(romsDir());
        const QByteArray rom = makeROM(64);
        QVERIFY(writeFile(romsDir() + "/" + md5Of(rom) + ".nes", rom));
        QVERIFY(makeStore()->localROMs().isEmpty());
    }

    void addOrUpdateInsertsOrReplacesInPlace() {
        WatchROMStore* store = makeStore();
        QSignalSpy changed(store, &WatchROMStore::localROMsChanged);
        store->addOrUpdateROM("aa", "A", 1);
        store->addOrUpdateROM("bb", "B", 2);
        // MD5 texts are compared with case, so "AA" adds a third entry and does not replace "aa".
        store->addOrUpdateROM("AA", "upper case is another entry", 3);
        // The entry keeps its first place and takes all the new values; passing no size removes
        // the old size of 1.
        store->addOrUpdateROM("aa", "A renamed", std::nullopt);
        const QList<WatchROMInfo> expected{
            {"A renamed", "aa", std::nullopt}, {"B", "bb", 2}, {"upper case is another entry", "AA", 3}};
        QCOMPARE(store->localROMs(), expected);
        // Four calls give four signals, so replacing an entry is announced just like adding one.
        QCOMPARE(changed.count(), 4);
        QCOMPARE(decodeROMList(readFile(docs_->path() + "/roms.json")), expected);
        // A new store on the same folder must read back the same list, which shows that the order
        // and the absent size reached the disk.
        delete store;
        QCOMPARE(makeStore()->localROMs(), expected);
    }

    void importTransferredROM_data() {
        QTest::addColumn<QString>("givenMD5");  // "$" stands for the ROM's real MD5 text
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("logLine");
        const QString rejected = "[Kestrel Watch] Rejected transferred ROM with invalid MD5: Game";
        QTest::newRow("verified") << "$" << true << QString();
        // The digest is formatted in lower case and compared as text, so even the right MD5 in
        // upper case is refused.
        QTest::newRow("upper case md5") << "$upper" << false << rejected;
        QTest::newRow("other md5") << "0123456789abcdef0123456789abcdef" << false << rejected;
        QTest::newRow("empty md5") << "" << false << rejected;
        QTest::newRow("slash") << "../outside" << false << rejected;
        // The NUL is added as a QChar because a plain literal would end at it when converted to a
        // QString.
        QTest::newRow("nul") << QString("ab") + QChar(u'\0') + "cd" << false << rejected;
    }

    void importTransferredROM() {
        QFETCH(QString, givenMD5);
        QFETCH(bool, stored);
        QFETCH(QString, logLine);
        const QByteArray rom = makeROM(4096);
        const QString md5 = givenMD5 == "$" ? md5Of(rom) : givenMD5 == "$upper" ? md5Of(rom).toUpper() : givenMD5;
        QTemporaryDir inbox;
        const QString source = inbox.path() + "/received";
        QVERIFY(writeFile(source, rom));
        // What a path built from "../outside" would hit.
        QVERIFY(writeFile(docs_->path() + "/outside.nes.part", "keep"));

        WatchROMStore* store = makeStore();
        QSignalSpy changed(store, &WatchROMStore::localROMsChanged);
        QCOMPARE(store->importTransferredROM(source, md5, "Game", 4096), stored);
        if (stored) {
            QCOMPARE(filesIn(romsDir()), QStringList{md5 + ".nes"});
            QCOMPARE(readFile(romsDir() + "/" + md5 + ".nes"), rom);
            QVERIFY(store->localROMs().isEmpty());  // queued to the main thread, not yet applied
            QTRY_COMPARE_WITH_TIMEOUT(store->localROMs(), (QList<WatchROMInfo>{{"Game", md5, 4096}}), 10000);
            QVERIFY(log_->lines().isEmpty());
        } else {
            // Neither a final nor a partial file may be left: whatever was copied for checking has
            // to be removed again.
            QCOMPARE(filesIn(romsDir()), QStringList());
            QCOMPARE(log_->lines(), QStringList{logLine});
            // Gives a wrongly queued update the chance to arrive; without this the count of zero
            // would prove nothing.
            QCoreApplication::processEvents();
            QCOMPARE(changed.count(), 0);
        }
        QCOMPARE(readFile(docs_->path() + "/outside.nes.part"), QByteArray("keep"));
        // The received file is copied, not moved, so it still belongs to the caller after success
        // and failure alike.
        QCOMPARE(readFile(source), rom);
    }

    void importReplacesAnExistingFileAndEntry() {
        const QByteArray rom = makeROM(2048, 7);
        const QString md5 = md5Of(rom);
        WatchROMStore* store = makeStore();
        // Neighbours on both sides show that the import updates the middle entry where it stands;
        // removing and adding it again would move it to the end.
        store->addOrUpdateROM("first", "First", 1);
        store->addOrUpdateROM(md5, "Old name", 1);
        store->addOrUpdateROM("last", "Last", 1);
        QVERIFY(writeFile(romsDir() + "/" + md5 + ".nes", "damaged copy"));
        // A partial file under the same name must neither stop the import nor end up mixed into
        // the result.
        QVERIFY(writeFile(romsDir() + "/" + md5 + ".nes.part", "left over from an interrupted transfer"));
        QTemporaryDir inbox;
        QVERIFY(writeFile(inbox.path() + "/rom", rom));
        QVERIFY(store->importTransferredROM(inbox.path() + "/rom", md5, "New name", std::nullopt));
        QCOMPARE(readFile(romsDir() + "/" + md5 + ".nes"), rom);
        QVERIFY(!QFile::exists(romsDir() + "/" + md5 + ".nes.part"));
        QTRY_COMPARE_WITH_TIMEOUT(store->localROMs().at(1), (WatchROMInfo{"New name", md5, std::nullopt}), 10000);
        QCOMPARE(store->localROMs().size(), 3);
    }

    void importFailuresToStoreAreLogged() {
        WatchROMStore* store = makeStore();
        // Missing source: the copy fails.
        QVERIFY(!store->importTransferredROM(docs_->path() + "/no such file", "abc", "Lost", 5));
        // Final name taken by a folder: the move fails, and what was there is left alone.
        const QByteArray rom = makeROM(512, 3);
        const QString md5 = md5Of(rom);
        QVERIFY(QDir().mkpath(romsDir() + "/" + md5 + ".nes/inside"));
        QTemporaryDir inbox;
        QVERIFY(writeFile(inbox.path() + "/rom", rom));
        QVERIFY(!store->importTransferredROM(inbox.path() + "/rom", md5, "Blocked", 512));
        // The only name left is the blocking folder itself, so the partial copy was cleaned up
        // after the failed move.
        QCOMPARE(filesIn(romsDir()), QStringList{md5 + ".nes"});
        QVERIFY(QFileInfo(romsDir() + "/" + md5 + ".nes/inside").isDir());
        const QStringList lines = log_->lines();
        QCOMPARE(lines.size(), 2);
        // The fixed text up to and including "Lost: " is 42 characters long, so a longer line has
        // a reason after it. "Blocked" is three letters longer than "Lost", which gives the 45
        // below.
        QVERIFY2(lines[0].startsWith("[Kestrel Watch] Failed to store ROM Lost: ") && lines[0].size() > 42,
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("[Kestrel Watch] Failed to store ROM Blocked: ") && lines[1].size() > 45,
                 qPrintable(lines[1]));
        // Lets a queued entry arrive if one was wrongly sent, before the list is checked to be
        // empty.
        QCoreApplication::processEvents();
        QVERIFY(store->localROMs().isEmpty());
    }

    void importFromAnotherThreadPublishesOnTheMainThread() {
        WatchROMStore* store = makeStore();
        QThread* mainThread = QThread::currentThread();
        QThread* notifiedOn = nullptr;
        // A direct connection runs the lambda on the thread that emits, which is what is being
        // measured. A queued one would run on the main thread whatever the store did.
        connect(
            store, &WatchROMStore::localROMsChanged, store, [&] { notifiedOn = QThread::currentThread(); },
            Qt::DirectConnection);
        const QByteArray rom = makeROM(1000, 4);
        QTemporaryDir inbox;
        QVERIFY(writeFile(inbox.path() + "/rom", rom));
        bool ok = false;
        std::thread delivery([&] { ok = store->importTransferredROM(inbox.path() + "/rom", md5Of(rom), "T", 1000); });
        // The join has to come before "ok" is read, since the other thread writes it without a
        // lock. The entry itself waits in the main thread's queue until the next check runs the
        // event loop.
        delivery.join();
        QVERIFY(ok);
        QTRY_COMPARE_WITH_TIMEOUT(store->localROMs().size(), 1, 10000);
        QCOMPARE(notifiedOn, mainThread);
    }

    // In the error column an empty text means success and "*" means any platform error, whose
    // words vary by system.
    void finalizeChunkedROM_data() {
        QTest::addColumn<QString>("partialContent");  // "rom", "other" or "none"
        QTest::addColumn<bool>("finalBlocked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("partialRemains");
        QTest::newRow("verified") << "rom" << false << QString() << false;
        QTest::newRow("digest differs") << "other" << false << "Transferred ROM checksum did not match" << false;
        // A missing partial file is reported with the same words as a wrong digest, not as an
        // error of its own.
        QTest::newRow("partial missing") << "none" << false << "Transferred ROM checksum did not match" << false;
        // A ROM that verified but could not be moved keeps its partial file, while one with the
        // wrong digest has it deleted.
        QTest::newRow("move fails") << "rom" << true << "*" << true;
    }

    void finalizeChunkedROM() {
        QFETCH(QString, partialContent);
        QFETCH(bool, finalBlocked);
        QFETCH(QString, error);
        QFETCH(bool, partialRemains);
        const QByteArray rom = makeROM(3000, 5);
        const QString md5 = md5Of(rom);
        WatchROMStore* store = makeStore();
        const QString partial = romsDir() + "/" + md5 + ".nes.part";
        // The other ROM is also 3000 bytes long, so only its digest differs from the expected one.
        if (partialContent != "none") QVERIFY(writeFile(partial, partialContent == "rom" ? rom : makeROM(3000, 6)));
        if (finalBlocked) QVERIFY(QDir().mkpath(romsDir() + "/" + md5 + ".nes/inside"));

        // Stays empty if nothing is thrown, which is what the "verified" row expects.
        QString thrown;
        QString domain;
        int code = 0;
        try {
            store->finalizeChunkedROM(md5, "Chunked", 3000);
        } catch (const WatchError& e) {
            thrown = e.description();
            domain = e.domain();
            code = e.code();
        }
        if (error == "*") {
            QVERIFY(!thrown.isEmpty());
            // Errors from the system carry their own domain, so a caller can tell them from the
            // store's "WatchROMStore" errors with code -1.
            QCOMPARE(domain, QString("Platform"));
        } else {
            QCOMPARE(thrown, error);
            if (!error.isEmpty()) {
                QCOMPARE(domain, QString("WatchROMStore"));
                QCOMPARE(code, -1);
            }
        }
        QCOMPARE(QFile::exists(partial), partialRemains);
        // The reason travels in the exception, so the store logs nothing and leaves it to the
        // caller to report.
        QVERIFY(log_->lines().isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(readFile(romsDir() + "/" + md5 + ".nes"), rom);
            QTRY_COMPARE_WITH_TIMEOUT(store->localROMs(), (QList<WatchROMInfo>{{"Chunked", md5, 3000}}), 10000);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(store->localROMs().isEmpty());
        }
    }

    // The file and the entry go, the save state and the other entries stay, in their order.
    void removeROMKeepsItsSaveState() {
        WatchROMStore* store = makeStore();
        // Three ROMs with different digests let the middle one be removed and the order of the
        // other two be checked.
        const QByteArray a = makeROM(100, 1), b = makeROM(100, 2), c = makeROM(100, 3);
        for (const auto& [rom, name] : {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{c, "C"}}) {
            QVERIFY(writeFile(romsDir() + "/" + md5Of(rom) + ".nes", rom));
            store->addOrUpdateROM(md5Of(rom), name, rom.size());
        }
        const QList<WatchROMInfo> before = store->localROMs();
        QVERIFY(writeFile(docs_->path() + "/SaveStates/" + md5Of(b) + ".watchstate", "state"));
        QSignalSpy changed(store, &WatchROMStore::localROMsChanged);

        QVERIFY(store->removeROM(md5Of(b)));
        // Built from the copy taken before the removal, so the remaining entries must be unchanged
        // as well as in order.
        const QList<WatchROMInfo> expected{before[0], before[2]};
        QCOMPARE(store->localROMs(), expected);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(romsDir() + "/" + md5Of(b) + ".nes"));
        QVERIFY(QFile::exists(romsDir() + "/" + md5Of(a) + ".nes"));
        QCOMPARE(readFile(docs_->path() + "/SaveStates/" + md5Of(b) + ".watchstate"), QByteArray("state"));
        QCOMPARE(decodeROMList(readFile(docs_->path() + "/roms.json")), expected);

        // An entry whose file has already gone is removed all the same; an unknown one is not there.
        QVERIFY(QFile::remove(romsDir() + "/" + md5Of(c) + ".nes"));
        QVERIFY(store->removeROM(md5Of(c)));
        // The second removal of the same MD5 finds no entry and returns false, as does the path in
        // the next line, although its last part is a known MD5.
        QVERIFY(!store->removeROM(md5Of(c)));
        QVERIFY(!store->removeROM("../" + md5Of(a)));
        // Only the two successful removals were announced; the refused ones gave no signal.
        QCOMPARE(changed.count(), 2);
        delete store;
        QCOMPARE(makeStore()->localROMs(), (QList<WatchROMInfo>{before[0]}));
    }

    void removePartialFileStaysInItsFolder() {
        WatchROMStore* store = makeStore();
        QVERIFY(writeFile(romsDir() + "/abc.nes.part", "x"));
        // Lies exactly where "../victim" would lead from the ROM folder, so it survives only if
        // such a name is refused.
        QVERIFY(writeFile(docs_->path() + "/victim.nes.part", "x"));
        store->removePartialFile("../victim");
        // Removing a partial file that does not exist is allowed and has no effect.
        store->removePartialFile("missing");
        QVERIFY(QFile::exists(docs_->path() + "/victim.nes.part"));
        store->removePartialFile("abc");
        QVERIFY(!QFile::exists(romsDir() + "/abc.nes.part"));
        // A name that would leave the folder gives an empty path, so callers have to check for
        // that before using the result.
        QCOMPARE(store->romFilePath("../x"), QString());
        QCOMPARE(store->romFilePath("abc"), romsDir() + "/abc.nes");
    }

    void startSweepsPartialFilesLeftByAnEarlierProcess() {
        QVERIFY(QDir().mkpath(romsDir()));
        QVERIFY(writeFile(romsDir() + "/aa.nes.part", "cut short"));
        // The name begins with a dot and is hidden on Unix, where a plain QDir listing would pass
        // it over. The sweep has to include it all the same.
        QVERIFY(writeFile(romsDir() + "/.nes.part", "under the empty MD5"));
        QVERIFY(writeFile(romsDir() + "/aa.nes", "a stored ROM"));
        QVERIFY(writeFile(docs_->path() + "/elsewhere.nes.part", "not in the ROM folder"));
        // Making the store is enough to run the sweep; it goes by the ".nes.part" ending and only
        // inside the ROM folder.
        makeStore();
        QCOMPARE(filesIn(romsDir()), QStringList{"aa.nes"});
        QVERIFY(QFile::exists(docs_->path() + "/elsewhere.nes.part"));
    }

    void md5HexFormatsTheDigest() {
        std::array<std::uint8_t, 16> digest{};
        // Steps of 17 raise both hex digits by one each time: 0x0a, 0x1b, 0x2c and so on. The last
        // value, 15 * 17 + 10 = 265, is cut to a byte and gives 0x09, so both ends check that a
        // leading zero is kept.
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 17 + 0x0a);
        QCOMPARE(WatchROMStore::md5Hex(digest), QString("0a1b2c3d4e5f708192a3b4c5d6e7f809"));
        QCOMPARE(WatchROMStore::md5Hex({}), QString(32, '0'));
    }

    void sharedStoreUsesTheApplicationDataFolder() {
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // Makes sure that test mode is in force before the next line creates folders at this
        // place.
        QVERIFY(expected.contains(".qttest"));
        WatchROMStore& store = WatchROMStore::shared();
        // Both calls must return the same object, as two stores on one folder would each hold
        // their own list and overwrite the other's index.
        QCOMPARE(&store, &WatchROMStore::shared());
        QCOMPARE(store.docs(), expected);
        QVERIFY(QFileInfo(expected + "/ROMs").isDir());
    }
};

QTEST_GUILESS_MAIN(WatchROMStoreTest)
#include "tst_watch_rom_store.moc"
