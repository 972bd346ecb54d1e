/*
 * Checks how ROM chunk packets are encoded and decoded, and how the manager turns a run of them
 * into a stored file. A test builds packets with chunksOf, feeds them through the fixture's link,
 * then compares replies, partial and final files, the active-transfer snapshot, the shown status
 * and the time-out. Chunks must follow in index order: chunk 0 starts a transfer, and any later
 * index but the next one ends it. Table tests come in pairs, a _data slot giving rows to the slot
 * of the same name. The time-out is fired by hand, so no test waits for it.
 */
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <functional>

#include "manager_fixture.h"
#include "phonelink/property_list.h"
#include "phonelink/transfer_failure.h"
#include "phonelink/watch_error.h"

using namespace kestrel;
using namespace kestrel::test;

using Step = std::function<void(ManagerFixture&, QByteArray& payload)>;
// addColumn and QFETCH need a declared metatype, and the macro has to stand outside any namespace,
// before a table uses the type. A Step brings a fixture to the state a row needs and fills in the
// payload, which the test then delivers itself.
Q_DECLARE_METATYPE(Step)

namespace {

// 10240 bytes cut at 4096 make three chunks of 4096, 4096 and 2048 bytes, so chunk 2 is the last.
// The byte counts in the failure rows rest on this size.
const QByteArray kROM = makeROM(10 * 1024, 9);
// Must stay below kROM: globals of one source file are initialised in the order they are written,
// and this digest reads the finished ROM.
const QString kMD5 = md5Of(kROM);

// Passes no format, so the failure rows go out in the codec's default one.
QByteArray packetBytes(const WatchROMChunkPacket& packet) {
    return encodeWatchROMChunkPacket(packet);
}

}  // namespace

// Each test that needs a manager builds its own ManagerFixture, so no transfer, file or status
// carries over from one row to the next.
class ChunkTransferTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Test mode turns the writable data and
    // settings locations to test folders, away from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void packetCodec_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("binary") << int(PropertyListFormat::binary);
        QTest::newRow("xml") << int(PropertyListFormat::xml);
    }

    void packetCodec() {
        QFETCH(int, format);
        // The values sit where a codec could lose something: a name outside ASCII, a size beyond
        // 32 bits, a negative offset, and data holding NUL and 0xff. The explicit length 4 is
        // needed because a plain C string would end at the first NUL. Chunk 3 with offset -5 also
        // shows that decoding does not check the fields against each other.
        const WatchROMChunkPacket packet{"id", "abc", "Name ñ", 1234567890123, 3, 7, -5, QByteArray("\0\1\2\xff", 4)};
        const QByteArray bytes = encodeWatchROMChunkPacket(packet, PropertyListFormat(format));
        QCOMPARE(bytes.startsWith("bplist00"), format == int(PropertyListFormat::binary));
        // The decoder is not told the format; it has to recognise it from the bytes.
        QCOMPARE(decodeWatchROMChunkPacket(bytes), packet);
    }

    void packetDecodingFailures_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The one valid list that the rows below spoil in a single place, so that a refusal can
        // only come from that change.
        const QVariantMap good{{"transferID", "t"}, {"md5", "m"},         {"name", "n"},   {"fileSize", 1LL},
                               {"chunkIndex", 0LL}, {"totalChunks", 1LL}, {"offset", 0LL}, {"data", QByteArray("x")}};
        QTest::newRow("not a property list") << QByteArray("hello");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array at the top") << encodeBinaryPropertyList(QVariantList{good});
        // Two rows for each of the eight keys: one without the key, one with a value of another
        // type.
        for (const QString& key : good.keys()) {
            QVariantMap missing = good;
            missing.remove(key);
            QTest::newRow(qPrintable("without " + key)) << encodeBinaryPropertyList(missing);
            QVariantMap wrong = good;
            // transferID becomes the integer 5 and the other keys the string "5". For md5 and name
            // a string would still be valid, so the next line replaces it with a boolean;
            // fileSize, for instance, keeps "5".
            wrong[key] = key == "transferID" ? QVariant(5LL) : QVariant(QStringLiteral("5"));
            if (key == "md5" || key == "name") wrong[key] = QVariant(true);
            QTest::newRow(qPrintable("wrong type for " + key)) << encodeBinaryPropertyList(wrong);
        }
        // The library underneath aborts on a NUL inside a string or key; such lists are refused first.
        QVariantMap named = good;
        // A marker that occurs nowhere else in the encoded list, so indexOf finds the value and
        // not the key "name". Overwriting its second letter in place keeps the stored length
        // right, and the NUL is the only thing wrong with the list.
        named["name"] = "GQame";
        QByteArray nulInString = encodeBinaryPropertyList(named);
        nulInString[nulInString.indexOf("GQame") + 1] = '\0';
        QTest::newRow("NUL in a string") << nulInString;
        QByteArray nulInKey = encodeBinaryPropertyList(good);
        // Offset 5 in "chunkIndex" is the "I", so the NUL lands in the middle of the key.
        nulInKey[nulInKey.indexOf("chunkIndex") + 5] = '\0';
        QTest::newRow("NUL in a key") << nulInKey;
        QByteArray xmlWithNul = encodeXmlPropertyList(named);
        xmlWithNul[xmlWithNul.indexOf("GQame") + 1] = '\0';
        QTest::newRow("NUL in an XML list") << xmlWithNul;
        QVariantMap real = good;
        // Zero would be a valid index, so this row is refused for the stored type alone and not
        // for the value.
        real["chunkIndex"] = 0.0;
        QTest::newRow("real for an integer") << encodeBinaryPropertyList(real);
    }

    void packetDecodingFailures() {
        QFETCH(QByteArray, bytes);
        try {
            decodeWatchROMChunkPacket(bytes);
            // Reached only if decoding returned. An exception other than WatchError would pass the
            // catch below and fail the test too.
            QFAIL("decoded");
        } catch (const WatchError& error) {
            // The text must not be empty, because the manager sends it to the phone as the reply
            // when a payload does not decode.
            QVERIFY(!error.description().isEmpty());
        }
    }

    void extraKeysAreIgnored() {
        // A complete list plus one unknown key with a nested, mixed value: a sender may add keys
        // without breaking this decoder.
        QVariantMap map{{"transferID", "t"},
                        {"md5", "m"},
                        {"name", "n"},
                        {"fileSize", 1LL},
                        {"chunkIndex", 0LL},
                        {"totalChunks", 1LL},
                        {"offset", 0LL},
                        {"data", QByteArray("x")},
                        {"extra", QVariantList{1LL, "two"}}};
        QCOMPARE(decodeWatchROMChunkPacket(encodeBinaryPropertyList(map)).data, QByteArray("x"));
    }

    void wholeTransfer_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("wrongOffsets");
        // The sizes give 1, 7, 6 and 3 chunks. 100000 bytes are six chunks of 16384 and a last one
        // of 1696; 5000 bytes are five chunks of 999 and a last one of 5.
        QTest::newRow("one chunk") << 700 << 1024 << int(PropertyListFormat::binary) << false;
        QTest::newRow("16 KiB chunks") << 100000 << 16384 << int(PropertyListFormat::binary) << false;
        QTest::newRow("xml chunks") << 5000 << 999 << int(PropertyListFormat::xml) << false;
        QTest::newRow("offsets are not read") << 3000 << 1000 << int(PropertyListFormat::binary) << true;
    }

    void wholeTransfer() {
        QFETCH(int, size);
        QFETCH(int, chunkSize);
        QFETCH(int, format);
        QFETCH(bool, wrongOffsets);
        ManagerFixture f;
        const QByteArray rom = makeROM(size, size);
        const QList<WatchROMChunkPacket> packets = chunksOf(rom, chunkSize);
        for (WatchROMChunkPacket packet : packets) {
            // Every packet then claims offset 77. The file still has to come out right, so the
            // bytes are placed by order of arrival and not by this field.
            if (wrongOffsets) packet.offset = 77;
            f.link.deliverData(encodeWatchROMChunkPacket(packet, PropertyListFormat(format)));
        }
        // Replies come in later than deliverData returns, so the test waits for one per packet.
        // settle then lets the remaining work finish before files and status are read.
        QTRY_COMPARE_WITH_TIMEOUT(f.link.replies().size(), int(packets.size()), 10000);
        QCOMPARE(f.link.replies(), QStringList(packets.size(), "ok"));
        f.settle();
        const QString md5 = md5Of(rom);
        QCOMPARE(readFile(f.romsDir() + "/" + md5 + ".nes"), rom);
        // The list has exactly one name, which also proves that the partial file is gone.
        QCOMPARE(filesIn(f.romsDir()), QStringList{md5 + ".nes"});
        QCOMPARE(f.store.localROMs(), (QList<WatchROMInfo>{{"Game", md5, size}}));
        // The list in memory and the one saved in roms.json have to agree, or the ROM would be
        // lost from the list at the next start.
        QCOMPARE(decodeROMList(readFile(f.docs.path() + "/roms.json")), f.store.localROMs());
        QVERIFY(!f.manager.activeChunkTransferSnapshot());
        QCOMPARE(f.manager.transferStatus(), TransferStatus{});
        // Pending at chunk 0, then progress per chunk up to the full size, then cleared.
        QCOMPARE(f.statusHistory.front(), (TransferStatus{md5, "Game", size, 0, std::nullopt}));
        // The last entry is the cleared status, so the one before it holds the final progress:
        // received equals the full size, with no error text.
        QCOMPARE(f.statusHistory.at(f.statusHistory.size() - 2),
                 (TransferStatus{md5, "Game", size, size, std::nullopt}));
        QCOMPARE(f.statusHistory.back(), TransferStatus{});
        QVERIFY(f.statusOnlyOnMainThread);
        QVERIFY(!f.delay->armed);
        // One schedule per chunk: the 7-chunk row expects 7. Each chunk restarts the 20000 ms
        // wait, and the end of the transfer disarms it.
        QCOMPARE(f.delay->schedules, int(packets.size()));
        QCOMPARE(f.delay->lastDelay, std::chrono::milliseconds(20000));
    }

    // The failure table: each row prepares a transfer, then sends one more payload. A refusal that
    // names a transfer ends it at once, with its cause; one that names none leaves the status.
    void failureTable_data() {
        QTest::addColumn<Step>("prepare");
        QTest::addColumn<QString>("reply");    // "*" for the system's own description
        QTest::addColumn<QString>("partial");  // untouched or deleted
        QTest::addColumn<QString>("active");   // untouched or absent
        QTest::addColumn<QString>("message");  // empty: the status is untouched; "*": the storage text
        const QList<WatchROMChunkPacket> chunks = chunksOf(kROM, 4096);  // three chunks
        // Builds a Step that sends the first `sent` chunks as they are and lets `last` write the
        // payload under test. Everything is captured by value, because the Step runs in
        // failureTable, long after the locals of this function are gone.
        const auto after = [chunks](int sent, std::function<void(QByteArray&)> last) -> Step {
            return [chunks, sent, last](ManagerFixture& f, QByteArray& payload) {
                for (int i = 0; i < sent; ++i) f.send(chunks[i]);
                last(payload);
            };
        };
        const auto packet = [](WatchROMChunkPacket p) { return [p](QByteArray& out) { out = packetBytes(p); }; };
        WatchROMChunkPacket slash = chunks[1];
        slash.md5 = "../" + kMD5;
        WatchROMChunkPacket otherID = chunks[1];
        otherID.transferID = "T2";
        WatchROMChunkPacket otherMD5 = chunks[1];
        otherMD5.md5 = md5Of("else");
        WatchROMChunkPacket fewer = chunks[2];
        // 2047 bytes instead of 2048 bring the total to 10239, one short of the announced 10240.
        fewer.data.chop(1);
        WatchROMChunkPacket more = chunks[2];
        // 2049 bytes bring the total to 10241, one more than announced.
        more.data.append('x');
        WatchROMChunkPacket corrupt = chunks[2];
        // Flipping one bit keeps the length, so the size check passes and only the digest can
        // tell.
        corrupt.data[0] = char(corrupt.data[0] ^ 1);  // same size, other bytes
        const QString refused = kRefusedChunkText;
        const QString size = kSizeMismatchText;
        const QString checksum = kChecksumMismatchText;

        // Bytes that do not decode name no transfer, so the one in progress keeps its partial
        // file, its place and its status.
        QTest::newRow("payload does not decode") << after(1, [](QByteArray& p) { p = "garbage"; }) << "*"
                                                 << "untouched"
                                                 << "untouched"
                                                 << "";
        // An md5 with a slash would lead out of the ROM folder when used in a file name. It is
        // refused before it touches the active transfer, with the checksum text as reply.
        QTest::newRow("md5 holds a slash") << after(1, packet(slash)) << "Transferred ROM checksum did not match"
                                           << "untouched"
                                           << "untouched"
                                           << "";
        // Nothing was pending, so nothing is shown.
        QTest::newRow("no transfer, index 1") << after(0, packet(chunks[1])) << "ROM chunks arrived out of order"
                                              << "deleted"
                                              << "absent"
                                              << "";
        QTest::newRow("other transferID") << after(1, packet(otherID)) << "ROM chunks arrived out of order"
                                          << "deleted"
                                          << "absent" << refused;
        // The refusal drops the active transfer, which therefore ends too.
        QTest::newRow("other md5") << after(1, packet(otherMD5)) << "ROM chunks arrived out of order"
                                   << "deleted"
                                   << "absent" << refused;
        // After chunks 0 and 1 the next index is 2, so a repeated chunk 1 is refused and not taken
        // as a harmless duplicate.
        QTest::newRow("same chunk twice") << after(2, packet(chunks[1])) << "ROM chunks arrived out of order"
                                          << "deleted"
                                          << "absent" << refused;
        QTest::newRow("index skipped") << after(1, packet(chunks[2])) << "ROM chunks arrived out of order"
                                       << "deleted"
                                       << "absent" << refused;
        // With the partial file removed, writing chunk 1 has to fail with the system's text.
        // Creating the file afresh would leave it without the bytes of chunk 0.
        QTest::newRow("partial cannot be opened") << Step([chunks](ManagerFixture& f, QByteArray& p) {
            f.send(chunks[0]);
            QFile::remove(f.partialPath(kMD5));
            p = packetBytes(chunks[1]);
        }) << "*"
                                                  << "deleted"
                                                  << "absent"
                                                  << "*";
        QTest::newRow("last chunk short") << after(2, packet(fewer)) << "ROM transfer finished with missing data"
                                          << "deleted"
                                          << "absent" << size;
        // Bytes beyond the announced size are refused before they are written, at any chunk.
        QTest::newRow("last chunk long") << after(2, packet(more)) << "ROM transfer finished with missing data"
                                         << "deleted"
                                         << "absent" << size;
        WatchROMChunkPacket early = chunks[1];
        // 4096 bytes of chunk 0, 4096 of chunk 1 and these 2049 make 10241, one byte over the
        // size. The last chunk is never needed for the refusal.
        early.data.append(QByteArray(2049, 'x'));
        QTest::newRow("middle chunk past the size")
            << after(1, packet(early)) << "ROM transfer finished with missing data"
            << "deleted"
            << "absent" << size;
        QTest::newRow("digest differs") << after(2, packet(corrupt)) << "Transferred ROM checksum did not match"
                                        << "deleted"
                                        << "absent" << checksum;
        QTest::newRow("move into place fails") << Step([chunks](ManagerFixture& f, QByteArray& p) {
            // A folder that is not empty stands under the final name, so the finished file cannot
            // be moved there. Chunks 0 and 1 are still accepted, since the final name matters only
            // at the end.
            QDir().mkpath(f.romsDir() + "/" + kMD5 + ".nes/inside");
            f.send(chunks[0]);
            f.send(chunks[1]);
            p = packetBytes(chunks[2]);
        }) << "*"
                                               << "deleted"
                                               << "absent"
                                               << "*";
    }

    void failureTable() {
        QFETCH(Step, prepare);
        QFETCH(QString, reply);
        QFETCH(QString, partial);
        QFETCH(QString, active);
        QFETCH(QString, message);
        ManagerFixture f;
        // What a "../" name would reach, and a partial file of another transfer.
        QVERIFY(writeFile(f.docs.path() + "/" + kMD5 + ".nes.part", "outside"));
        QByteArray payload;
        prepare(f, payload);
        const int repliesBefore = int(f.link.replies().size());
        // The chunks sent by the Step must all have been accepted; otherwise the row would start
        // from another state than it describes.
        QVERIFY(f.link.replies() == QStringList(repliesBefore, "ok"));
        // The state is taken just before the payload, so "untouched" means equal to this, whether
        // or not a transfer was running.
        const bool partialBefore = QFile::exists(f.partialPath(kMD5));
        const QByteArray partialContentBefore = readFile(f.partialPath(kMD5));
        const std::optional<ActiveChunkTransfer> activeBefore = f.manager.activeChunkTransferSnapshot();
        const TransferStatus statusBefore = f.manager.transferStatus();
        const bool armedBefore = f.delay->armed;

        f.link.deliverData(payload);
        QTRY_COMPARE_WITH_TIMEOUT(f.link.replies().size(), repliesBefore + 1, 10000);
        f.settle();
        const QString got = f.link.replies().back();
        if (reply == "*") {
            // The system's wording varies, so this only rules out "ok" and the link's own texts,
            // which begin with "ROM " or "Transferred".
            QVERIFY2(!got.isEmpty() && got != "ok" && !got.startsWith("ROM ") && !got.startsWith("Transferred"),
                     qPrintable(got));
        } else {
            QCOMPARE(got, reply);
        }

        if (partial == "untouched") {
            QCOMPARE(QFile::exists(f.partialPath(kMD5)), partialBefore);
            QCOMPARE(readFile(f.partialPath(kMD5)), partialContentBefore);
        } else {
            QVERIFY(!QFile::exists(f.partialPath(kMD5)));
        }
        const std::optional<ActiveChunkTransfer> activeAfter = f.manager.activeChunkTransferSnapshot();
        if (active == "absent") {
            QVERIFY(!activeAfter);
        } else {
            // Compares the whole snapshot: a refusal that names no transfer may not move its
            // position either.
            QCOMPARE(activeAfter, activeBefore);
        }
        if (message.isEmpty()) {
            QCOMPARE(f.manager.transferStatus(), statusBefore);
            QCOMPARE(f.delay->armed, armedBefore);
        } else {
            // Ended at once: the row can be tried again, and no time-out is left to fire.
            const std::optional<QString> shown = f.manager.transferErrorMessage();
            QVERIFY(shown);
            if (message == "*") {
                QVERIFY2(shown->startsWith(kStoreFailedText) && shown->size() > QString(kStoreFailedText).size(),
                         qPrintable(*shown));
                // What follows the fixed opening on the watch must be exactly what the phone was
                // told.
                QCOMPARE(shown->mid(QString(kStoreFailedText).size()), got);
            } else {
                QCOMPARE(*shown, message);
            }
            QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
            QCOMPARE(f.manager.receivedTransferBytes(), std::nullopt);
            QVERIFY(!f.delay->armed);
        }
        QVERIFY(f.statusOnlyOnMainThread);
        QVERIFY(f.store.localROMs().isEmpty());
        QCOMPARE(readFile(f.docs.path() + "/" + kMD5 + ".nes.part"), QByteArray("outside"));
        // The row whose move fails has put a folder under this name, so a folder is allowed here
        // but a file is not.
        QVERIFY(!QFile::exists(f.romsDir() + "/" + kMD5 + ".nes") ||
                QFileInfo(f.romsDir() + "/" + kMD5 + ".nes").isDir());
    }

    void failureTexts_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        // Code -1 appears under three domains with three results, so domain and code count
        // together. The description is shown only in the last two rows, appended to a fixed
        // opening.
        QTest::newRow("out of order") << "WatchROMChunk" << -1 << "ROM chunks arrived out of order"
                                      << QString(kRefusedChunkText);
        QTest::newRow("size") << "WatchROMChunk" << -2 << "ROM transfer finished with missing data"
                              << QString(kSizeMismatchText);
        QTest::newRow("checksum") << "WatchROMStore" << -1 << "Transferred ROM checksum did not match"
                                  << QString(kChecksumMismatchText);
        QTest::newRow("another refusal") << "WatchROMChunk" << -9 << "something new"
                                         << QString(kOtherRefusalText) + "something new";
        QTest::newRow("file system") << "Platform" << -1 << "No space left on device"
                                     << QString(kStoreFailedText) + "No space left on device";
    }

    void failureTexts() {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(QString, text);
        QCOMPARE(transferFailureText(WatchError(domain, code, description)), text);
    }

    void idleTimeoutEndsTheTransfer() {
        ManagerFixture f;
        const QList<WatchROMChunkPacket> chunks = chunksOf(kROM, 4096);
        f.send(chunks[0]);
        QVERIFY(f.delay->armed);
        f.send(chunks[1]);
        QCOMPARE(f.delay->schedules, 2);  // re-armed by every written chunk
        QVERIFY(QFile::exists(f.partialPath(kMD5)));
        // Runs the armed time-out at once, in place of the 20000 ms wait.
        f.delay->fire();
        f.settle();
        QCOMPARE(f.manager.transferStatus(), (TransferStatus{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             "Transfer paused. Keep iPhone nearby and try again."}));
        QVERIFY(!QFile::exists(f.partialPath(kMD5)));
        QVERIFY(!f.manager.activeChunkTransferSnapshot());
        // The rest of the transfer is refused.
        f.send(chunks[2]);
        QCOMPARE(f.link.replies().back(), QString("ROM chunks arrived out of order"));
        QVERIFY(f.store.localROMs().isEmpty());
    }

    // The progress shown up to the refusal, then the cause, with nothing left pending.
    void checksumFailureEndsTheTransferAtOnce() {
        ManagerFixture f;
        QList<WatchROMChunkPacket> chunks = chunksOf(kROM, 4096);
        // The changed byte sits in the last chunk, so the first two are accepted and the digest
        // fails only after all 10240 bytes are in. That is why the history below shows full
        // progress before the error.
        chunks[2].data[5] = char(chunks[2].data[5] ^ 0x40);
        for (const auto& chunk : chunks) f.send(chunk);
        QCOMPARE(f.link.replies(), (QStringList{"ok", "ok", "Transferred ROM checksum did not match"}));
        QCOMPARE(f.statusHistory.at(f.statusHistory.size() - 2),
                 (TransferStatus{kMD5, "Game", kROM.size(), kROM.size(), std::nullopt}));
        QCOMPARE(f.manager.transferStatus(), (TransferStatus{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             QString(kChecksumMismatchText)}));
        QVERIFY(!f.delay->armed);
        // Only a new chunk 0 is accepted afterwards.
        f.send(chunks[1]);
        QCOMPARE(f.link.replies().back(), QString("ROM chunks arrived out of order"));
        // A stray chunk with no transfer active must not replace the cause already on show.
        QCOMPARE(f.manager.transferErrorMessage(), std::optional<QString>(kChecksumMismatchText));
        // The same XOR a second time restores the byte, so the packets are valid again and the
        // retry can succeed from chunk 0.
        chunks[2].data[5] = char(chunks[2].data[5] ^ 0x40);
        for (const auto& chunk : chunks) f.send(chunk);
        QCOMPARE(f.manager.transferStatus(), TransferStatus{});
        QCOMPARE(f.store.localROMs(), (QList<WatchROMInfo>{{"Game", kMD5, kROM.size()}}));
    }

    void refusedChunkWithoutReplyFunction() {
        ManagerFixture f;
        const QList<WatchROMChunkPacket> chunks = chunksOf(kROM, 4096);
        // The second argument says whether a reply function goes along. Only the middle call has
        // one, hence a single "ok" for three chunks.
        f.send(chunks[0], false);
        f.send(chunks[0], true);  // starts over: chunk 0 always does
        // After the restart index 1 is due, so chunk 2 is refused.
        f.send(chunks[2], false);
        QCOMPARE(f.link.replies(), QStringList{"ok"});
        QVERIFY(!QFile::exists(f.partialPath(kMD5)));
        QVERIFY(!f.manager.activeChunkTransferSnapshot());
        // The phone learns nothing, the watch shows the cause all the same.
        QCOMPARE(f.manager.transferErrorMessage(), std::optional<QString>(kRefusedChunkText));
        QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
        QVERIFY(!f.delay->armed);
    }

    void newTransferReplacesTheActiveOne() {
        ManagerFixture f;
        // 6000 bytes make two chunks, of 4096 and 1904. With the first chunk of T1 that gives the
        // three "ok" replies.
        const QByteArray other = makeROM(6000, 2);
        f.send(chunksOf(kROM, 4096, "T1")[0]);
        const QList<WatchROMChunkPacket> second = chunksOf(other, 4096, "T2", "Other");
        for (const auto& chunk : second) f.send(chunk);
        QCOMPARE(f.link.replies(), (QStringList{"ok", "ok", "ok"}));
        QCOMPARE(f.store.localROMs(), (QList<WatchROMInfo>{{"Other", md5Of(other), 6000}}));
        // The first transfer can never finish: its partial file is gone, and its chunks are refused.
        QVERIFY(!QFile::exists(f.partialPath(kMD5)));
        f.send(chunksOf(kROM, 4096, "T1")[1]);
        QCOMPARE(f.link.replies().back(), QString("ROM chunks arrived out of order"));
    }

    // However large the announced size, no transfer takes more than the cap in all.
    void chunksPastTheCapEndTheTransfer() {
        ManagerFixture f;
        const qint64 announced = kMaxChunkedROMSize * 4;
        const QByteArray block(4 * 1024 * 1024, 'x');
        const qint64 total = announced / block.size();
        // The cap is 16 MiB and the announced size 64 MiB, or 16 blocks of 4 MiB. Four blocks
        // reach the cap exactly and are accepted; the fifth would make 20 MiB and is refused. The
        // digest is never compared, so any md5 will do.
        for (qint64 i = 0; i < 5; ++i) f.send({"T1", kMD5, "Huge", announced, i, total, i * block.size(), block});
        QCOMPARE(f.link.replies(), (QStringList{"ok", "ok", "ok", "ok", "ROM transfer finished with missing data"}));
        QVERIFY(!QFile::exists(f.partialPath(kMD5)));
        QVERIFY(!f.manager.activeChunkTransferSnapshot());
        // The transfer ends at once with its cause, after 16 MiB had been shown as received.
        QCOMPARE(f.manager.transferErrorMessage(), std::optional<QString>(kSizeMismatchText));
        QCOMPARE(f.manager.pendingTransferMD5(), std::nullopt);
        QVERIFY(std::any_of(f.statusHistory.cbegin(), f.statusHistory.cend(), [](const TransferStatus& status) {
            return status.receivedTransferBytes == std::optional<qint64>(kMaxChunkedROMSize);
        }));
    }

    void failTransferOfAnotherROMLeavesTheStatus() {
        ManagerFixture f;
        f.send(chunksOf(kROM, 4096)[0]);
        const TransferStatus before = f.manager.transferStatus();
        // The md5 given is not the one in progress, so the call must change nothing. With the
        // right md5 below, the same call shows the message, stops the time-out and removes the
        // partial file.
        f.manager.failTransfer("another", "message");
        f.settle();
        QCOMPARE(f.manager.transferStatus(), before);
        QVERIFY(f.manager.activeChunkTransferSnapshot());
        QVERIFY(QFile::exists(f.partialPath(kMD5)));
        f.manager.failTransfer(kMD5, "gone");
        f.settle();
        QCOMPARE(f.manager.transferErrorMessage(), std::optional<QString>("gone"));
        QVERIFY(!f.delay->armed);
        QVERIFY(!QFile::exists(f.partialPath(kMD5)));
    }

    // A write the system refuses ends the transfer in the system's words; a new request starts
    // from chunk 0.
    void failedOpenEndsTheTransfer() {
        ManagerFixture f;
        const QList<WatchROMChunkPacket> chunks = chunksOf(kROM, 4096);
        f.send(chunks[0]);
        // Moving the file away makes the next write fail, while its 4096 bytes stay at hand for
        // the step below.
        QVERIFY(QFile::rename(f.partialPath(kMD5), f.partialPath(kMD5) + ".aside"));
        f.send(chunks[1]);
        const QString reply = f.link.replies().back();
        QVERIFY(reply != "ok");
        QCOMPARE(f.manager.transferErrorMessage(), std::optional<QString>(kStoreFailedText + reply));
        QVERIFY(QFile::rename(f.partialPath(kMD5) + ".aside", f.partialPath(kMD5)));
        // The partial file is back, yet chunk 1 is refused: the manager's own record decides, not
        // what lies on disk.
        f.send(chunks[1]);
        QCOMPARE(f.link.replies().back(), QString("ROM chunks arrived out of order"));
        for (const auto& chunk : chunks) f.send(chunk);
        // The first three replies are "ok", the system's text and the refusal. The file put back
        // still held chunk 0, so a matching result shows that a new chunk 0 starts the file over
        // and does not append.
        QCOMPARE(f.link.replies().mid(3), (QStringList{"ok", "ok", "ok"}));
        QCOMPARE(readFile(f.romsDir() + "/" + kMD5 + ".nes"), kROM);
        QCOMPARE(f.manager.transferStatus(), TransferStatus{});
    }
};

// Creates a QCoreApplication without a GUI, so the tests run without a display. The .moc include
// that follows is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ChunkTransferTest)
#include "tst_chunk_transfer.moc"
