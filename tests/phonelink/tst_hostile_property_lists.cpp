// Lists built to hurt a parser that builds its tree first are refused by every decoder of the link
// before any tree exists, and a good list after them is still read.
#include <QStandardPaths>
#include <QTest>

#include "manager_fixture.h"
#include "phonelink/link_frame.h"
#include "phonelink/property_list.h"
#include "phonelink/watch_error.h"
#include "support/hostile_link_frames.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A message whose body holds `levels` dictionaries inside each other.
LinkFrame nestedMessage(int levels) {
    QVariantMap body{{"leaf", 1LL}};
    for (int k = 0; k < levels; ++k) body = QVariantMap{{"inner", body}};
    LinkFrame message;
    message.id = 7;
    message.dictionary = body;
    return message;
}

}  // namespace

class HostilePropertyListsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedByEveryDecoder_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("error");
        const QString tooDeep = "The property list is nested too deeply";
        QTest::newRow("reference bomb") << fixture::asBytes(fixture::referenceBomb())
                                        << "The property list holds too many values for its size";
        QTest::newRow("binary, 33 deep") << fixture::asBytes(fixture::nestedBinaryArrays(33)) << tooDeep;
        QTest::newRow("binary, 200 000 deep") << fixture::asBytes(fixture::nestedBinaryArrays(200'000)) << tooDeep;
        QTest::newRow("XML, 33 deep") << QByteArray::fromStdString(fixture::nestedXmlArrays(33)) << tooDeep;
        QTest::newRow("XML, 200 000 deep") << QByteArray::fromStdString(fixture::nestedXmlArrays(200'000)) << tooDeep;
    }

    void refusedByEveryDecoder() {
        QFETCH(QByteArray, list);
        QFETCH(QString, error);
        QString got;
        QVERIFY(!decodePropertyList(list, &got));
        QCOMPARE(got, error);
        try {
            decodeWatchROMChunkPacket(list);
            QFAIL("decoded");
        } catch (const WatchError& thrown) {
            QCOMPARE(thrown.description(), error);
        }
        if (list.startsWith("bplist00")) {
            LinkFrameReader reader;
            QList<LinkFrame> frames;
            QVERIFY(!reader.feed(fixture::framed(list), frames));
            QCOMPARE(reader.error(), error);
            QVERIFY(frames.isEmpty());
        }
    }

    // The deepest message the link itself writes is read back; one level more is never written.
    void framesUpToTheLimitPass() {
        const QByteArray deepest = encodeLinkFrame(nestedMessage(30));
        QVERIFY(!deepest.isEmpty());
        QVERIFY(encodeLinkFrame(nestedMessage(31)).isEmpty());
        LinkFrameReader reader;
        QList<LinkFrame> frames;
        QVERIFY(reader.feed(deepest, frames));
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].dictionary, nestedMessage(30).dictionary);
    }

    // A hostile chunk is answered with the reason, leaves nothing behind, and a real transfer follows.
    void hostileChunkIsAnsweredAndTheNextTransferWorks() {
        ManagerFixture f;
        f.link.deliverData(QByteArray::fromStdString(fixture::nestedXmlArrays(200'000)));
        f.settle();
        QCOMPARE(f.link.replies(), QStringList{"The property list is nested too deeply"});
        QVERIFY(!f.manager.activeChunkTransferSnapshot());

        const QByteArray rom = makeROM(4096, 3);
        for (const WatchROMChunkPacket& packet : chunksOf(rom, 1024)) f.send(packet);
        QCOMPARE(f.link.replies().size(), 5);
        QCOMPARE(f.link.replies().last(), QStringLiteral("ok"));
        QVERIFY(QFile::exists(f.romsDir() + "/" + md5Of(rom) + ".nes"));
    }
};

QTEST_GUILESS_MAIN(HostilePropertyListsTest)
#include "tst_hostile_property_lists.moc"
