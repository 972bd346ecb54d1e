/*
 * Runs both ends of the local socket link in one process and checks what passes between them:
 * messages, data with replies, the application context and queued files. An End joins a link to a
 * Recorder, whose callbacks come off the main thread, so tests poll with QTRY macros and read the
 * records under a mutex. The watch end listens and the phone end connects. State folders outlive
 * an End, so building a new one plays a restart. Other tests feed a LinkFrameReader by hand, or
 * try InstanceLock, which admits one holder per program and folder.
 */
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <memory>

#include "phonelink/instance_lock.h"
#include "phonelink/link_frame.h"
#include "phonelink/local_socket_link.h"
#include "phonelink/property_list.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Records every callback, and whether any came on the main thread.
class Recorder final : public WatchLinkDelegate {
public:
    // Keeps the content read during the callback together with the path, so that a test can check
    // afterwards that the file itself is gone.
    struct File {
        QByteArray content;
        QVariantMap metadata;
        QString path;
    };

    void activationDidComplete() override {
        note([&] { ++activations; });
    }
    void reachabilityDidChange() override {
        note([&] { ++reachabilityChanges; });
    }
    void didReceiveApplicationContext(const QVariantMap& context) override {
        note([&] { contexts.append(context); });
    }
    void didReceiveMessage(const QVariantMap& message) override {
        note([&] { messages.append(message); });
    }
    void didReceiveMessageData(const QByteArray& data, WatchReplyHandler reply) override {
        note([&] {
            payloads.append(data);
            repliesOffered.append(static_cast<bool>(reply));
        });
        // Runs after note has released the mutex, so the answer is not worked out while a polling
        // test is kept waiting. The handler is empty when the sender asked for no reply, and it
        // may only be called if it is set.
        if (reply && replyWith) reply(replyWith(data));
    }
    void didReceiveFile(const QString& path, const QVariantMap& metadata) override {
        // Read here and not later, because the link removes the file once this callback has
        // returned.
        const QByteArray content = readFile(path);
        note([&] { files.append({content, metadata, path}); });
    }

    // Tests use this for everything the callbacks write. It returns a copy made under the lock, so
    // the value can be compared after the lock is released.
    template <typename F>
    auto read(F f) {
        QMutexLocker locker(&mutex);
        return f();
    }

    // To be set before a peer can send data, since the callback reads it without taking the mutex.
    std::function<QByteArray(const QByteArray&)> replyWith;
    int activations = 0;
    int reachabilityChanges = 0;
    QList<QVariantMap> contexts;
    QList<QVariantMap> messages;
    QList<QByteArray> payloads;
    QList<bool> repliesOffered;
    QList<File> files;
    std::atomic<bool> calledOnMainThread{false};

private:
    // Shares its mutex with read, so a test never sees a record half written. The flag is atomic
    // because it is set before the lock is taken and tests read it directly.
    template <typename F>
    void note(F f) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) calledOnMainThread = true;
        QMutexLocker locker(&mutex);
        f();
    }
    QMutex mutex;
};

// One end of the link with its delegate, in folders of its own.
struct End {
    // The delegate is set before activate, so the first callback already finds it. Without a log
    // the link gets an empty log function. frameTimeout is open to the caller for the test in
    // which a frame stalls.
    End(LocalSocketLink::Role role, const QString& socketPath, const QString& stateDirectory, LogCapture* log,
        std::chrono::milliseconds frameTimeout = std::chrono::milliseconds(10000))
        : link(role, {socketPath, stateDirectory, log ? WatchLogFunction(log->function()) : WatchLogFunction(),
                      std::chrono::milliseconds(50), frameTimeout, std::chrono::milliseconds(100)}) {
        link.setDelegate(&recorder);
        link.activate();
    }
    // Detaches the recorder before any member is destroyed, so callbacks do not reach it while the
    // End is being taken down.
    ~End() { link.setDelegate(nullptr); }
    // Has to stay above link: members are destroyed in reverse order, so the recorder outlives the
    // link that points to it.
    Recorder recorder;
    LocalSocketLink link;
};

// The length is passed apart from the body so that a test can announce a size that is not true. It
// goes in front as four bytes, most significant first: 8 becomes 00 00 00 08.
QByteArray rawFrame(const QByteArray& body, quint32 length) {
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes + body;
}

}  // namespace

class LocalSocketLinkTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    LogCapture* watchLog_ = nullptr;

    QString socketPath() const { return dir_->path() + "/run/watch.socket"; }
    // The state folder is the same at each call, so a second watch() in one test is a restart that
    // finds what the first one stored. phone() works the same way with its own folder.
    std::unique_ptr<End> watch() {
        return std::make_unique<End>(LocalSocketLink::Role::watch, socketPath(), dir_->path() + "/watch", watchLog_);
    }
    std::unique_ptr<End> phone() {
        return std::make_unique<End>(LocalSocketLink::Role::phone, socketPath(), dir_->path() + "/phone", nullptr);
    }
    // The two ends learn of the connection separately, so a test waits for both before it relies
    // on the link.
    static bool connected(End& a, End& b) { return a.link.isReachable() && b.link.isReachable(); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        watchLog_ = new LogCapture;
    }
    // The Ends are locals of the tests and already gone here, so none still uses the folder or the
    // log that are removed.
    void cleanup() {
        dir_.reset();
        delete watchLog_;
    }

    void frameReader_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("refused");
        LinkFrame message;
        message.kind = LinkFrame::Kind::message;
        message.id = 7;
        message.dictionary = {{"requestROMList", true}};
        const QByteArray good = encodeLinkFrame(message);
        // Cuts off the four length bytes, leaving the bare property list for the rows that need a
        // prefix of their own.
        const QByteArray body = good.mid(4);
        QTest::newRow("one frame") << good << 1 << false;
        QTest::newRow("two frames") << good + good << 2 << false;
        QTest::newRow("half a frame waits") << good.left(good.size() / 2) << 0 << false;
        // The good frame in front is still handed over: one frame comes out although the stream is
        // refused.
        QTest::newRow("good then garbage") << good + rawFrame("garbage!", 8) << 1 << true;
        QTest::newRow("zero length") << rawFrame({}, 0) << 0 << true;
        // Only one byte follows the prefix. The refusal must come from the announced length,
        // without waiting for a body of that size.
        QTest::newRow("over the cap, judged by the prefix")
            << rawFrame("x", quint32(kMaxLinkFrameSize + 1)) << 0 << true;
        // The prefix matches the shortened body, so the frame counts as complete and it is the
        // property list inside that cannot be read.
        QTest::newRow("truncated body") << rawFrame(body.left(body.size() - 9), quint32(body.size() - 9)) << 0 << true;
        // The same content would pass in binary form: on this link a body in XML is refused,
        // although chunk payloads may use it.
        QTest::newRow("xml body")
            << rawFrame(encodeXmlPropertyList(QVariantMap{{"kind", "delivered"}, {"id", 1LL}}),
                        quint32(encodeXmlPropertyList(QVariantMap{{"kind", "delivered"}, {"id", 1LL}}).size()))
            << 0 << true;
        const QByteArray unknown = encodeBinaryPropertyList(QVariantMap{{"kind", "shout"}, {"id", 1LL}});
        QTest::newRow("unknown kind") << rawFrame(unknown, quint32(unknown.size())) << 0 << true;
        const QByteArray missing = encodeBinaryPropertyList(QVariantMap{{"kind", "data"}, {"id", 1LL}});
        QTest::newRow("field missing") << rawFrame(missing, quint32(missing.size())) << 0 << true;
        // The id is a string where an integer belongs; kind and body are as they should be.
        const QByteArray wrong =
            encodeBinaryPropertyList(QVariantMap{{"kind", "reply"}, {"id", "1"}, {"body", QByteArray("x")}});
        QTest::newRow("field of the wrong type") << rawFrame(wrong, quint32(wrong.size())) << 0 << true;
        const QByteArray array = encodeBinaryPropertyList(QVariantList{1LL});
        QTest::newRow("not a dictionary") << rawFrame(array, quint32(array.size())) << 0 << true;
    }

    void frameReader() {
        QFETCH(QByteArray, stream);
        QFETCH(int, frames);
        QFETCH(bool, refused);
        // Whole, and byte by byte: the result must not depend on how the bytes arrive.
        for (int piece : {int(stream.size()), 1}) {
            LinkFrameReader reader;
            QList<LinkFrame> out;
            bool ok = true;
            // Stops at the first refusal, as a reader that has reported an error is not fed again.
            // With piece 1 the length prefix itself arrives in four calls.
            for (qsizetype at = 0; at < stream.size() && ok; at += piece) ok = reader.feed(stream.mid(at, piece), out);
            QCOMPARE(!ok, refused);
            QCOMPARE(int(out.size()), frames);
            if (refused) QVERIFY(!reader.error().isEmpty());
            // The two accepted rows with whole frames leave nothing behind, so false is expected.
            // "half a frame waits" yields 0 frames and must report a partial one.
            if (!refused) QCOMPARE(reader.hasPartialFrame(), frames == 0);
        }
    }

    void frameRoundTrip() {
        LinkFrame file;
        file.kind = LinkFrame::Kind::file;
        file.transfer = "0001-x";
        file.dictionary = {{"fileType", "savestate"}, {"timestamp", 12.5}};
        file.bytes = makeROM(300000);
        QList<LinkFrame> out;
        LinkFrameReader reader;
        QVERIFY(reader.feed(encodeLinkFrame(file), out));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].transfer, file.transfer);
        QCOMPARE(out[0].dictionary, file.dictionary);
        QCOMPARE(out[0].bytes, file.bytes);
        LinkFrame huge = file;
        // The bytes alone fill the cap, so with the other fields the frame is over it. The encoder
        // answers with an empty array rather than a frame the reader would refuse.
        huge.bytes = QByteArray(kMaxLinkFrameSize, 'x');
        QVERIFY(encodeLinkFrame(huge).isEmpty());
    }

    void socketIsOnlyForTheSameUser() {
        auto w = watch();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // 077 masks the rights of group and others; none of them may be set, or other users could
        // open the socket.
        QCOMPARE(int(info.st_mode & 077), 0);
        QCOMPARE(info.st_uid, ::geteuid());
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // Only compares the path and the rights of its folder. The test's own socket lies in the
        // temporary folder, so a running watch is not disturbed.
        QCOMPARE(LocalSocketLink::defaultSocketPath(), runtime + "/kestrel-watch.socket");
        QCOMPARE(int(QFileInfo(runtime).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)),
                 0);
    }

    void reachabilityFollowsTheConnection() {
        auto w = watch();
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.activations; }), 1, 10000);
        QVERIFY(!w->link.isReachable());
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        // The arrival of the phone is change 1 and its departure, checked below, change 2. The
        // peer turned away in between adds none.
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.reachabilityChanges; }), 1, 10000);
        // A second peer is turned away while the first is connected.
        auto intruder =
            std::make_unique<End>(LocalSocketLink::Role::phone, socketPath(), dir_->path() + "/p2", nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(watchLog_->lines().contains("[Kestrel Watch] Refused a second link connection"),
                                 10000);
        // The end of the refused connection must not be mistaken for the end of the accepted one.
        intruder.reset();
        QVERIFY(p->link.isReachable());
        p.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!w->link.isReachable(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.reachabilityChanges; }), 2, 10000);
        QVERIFY(!w->recorder.calledOnMainThread);
    }

    void messagesReportFailedDelivery() {
        auto w = watch();
        std::atomic<int> errors{0};
        QString description;
        // Nobody is connected yet, so the error handler has to run. It stores the text before it
        // raises the counter, and the test reads the text only after seeing the counter.
        w->link.sendMessage({{"requestROMList", true}}, [&](const QString& text) {
            description = text;
            ++errors;
        });
        QTRY_COMPARE_WITH_TIMEOUT(errors.load(), 1, 10000);
        QVERIFY(!description.isEmpty());

        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        // This handler raises the same counter, so a late error for the delivered message would
        // show as 2 below, even after the phone has gone.
        w->link.sendMessage({{"requestROM", "abc"}}, [&](const QString&) { ++errors; });
        QTRY_COMPARE_WITH_TIMEOUT(p->recorder.read([&] { return p->recorder.messages.size(); }), 1, 10000);
        QCOMPARE(p->recorder.read([&] { return p->recorder.messages.front(); }), (QVariantMap{{"requestROM", "abc"}}));
        p.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!w->link.isReachable(), 10000);
        QCOMPARE(errors.load(), 1);  // delivered, so its handler stays silent
    }

    void messageDataCarriesAnOptionalReply() {
        auto w = watch();
        // Set before the phone exists, so the first payload already finds it.
        w->recorder.replyWith = [](const QByteArray& data) { return "got " + data; };
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        QStringList replies;
        std::atomic<int> count{0};
        p->link.sendMessageData("one",
                                [&](const QByteArray& reply) {
                                    replies.append(QString::fromUtf8(reply));
                                    ++count;
                                },
                                {});
        // Sent without a reply handler: the watch still receives the data, but is offered no reply
        // function. Hence three payloads and only two answers.
        p->link.sendMessageData("two", {}, {});
        p->link.sendMessageData("three",
                                [&](const QByteArray& reply) {
                                    replies.append(QString::fromUtf8(reply));
                                    ++count;
                                },
                                {});
        // The counter goes up after the text is appended, so once it reads 2 both replies are in
        // the list.
        QTRY_COMPARE_WITH_TIMEOUT(count.load(), 2, 10000);
        QCOMPARE(replies, (QStringList{"got one", "got three"}));
        QCOMPARE(w->recorder.read([&] { return w->recorder.payloads; }), (QList<QByteArray>{"one", "two", "three"}));
        QCOMPARE(w->recorder.read([&] { return w->recorder.repliesOffered; }), (QList<bool>{true, false, true}));
    }

    void applicationContextIsKeptAcrossLaunches() {
        auto w = watch();
        auto p = phone();
        const QVariantMap context{{"romListUpdate", R"([{"name":"A","md5":"aa"}])"}};
        // Sent without waiting for the connection; the link has to bring the context over as soon
        // as there is one.
        p->link.updateApplicationContext(context);
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.contexts.size(); }), 1, 10000);
        QCOMPARE(w->link.receivedApplicationContext(), context);
        p.reset();
        w.reset();
        auto again = watch();
        // Checked without waiting and with no phone running, so the context comes from the watch's
        // state folder and is there as soon as activate has returned.
        QCOMPARE(again->link.receivedApplicationContext(), context);
    }

    void filesWaitOnDiskUntilThePeerIsReachable() {
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/state", "state bytes"));
        {
            auto p = phone();
            p->link.transferFile(source.path() + "/state", {{"fileType", "savestate"}, {"romMD5", "abc"}});
            QCOMPARE(p->link.queuedFileCount(), 1);
        }  // the phone program ends before any watch is there
        // Changing the source after queueing shows that the link made its own copy: the watch must
        // still get "state bytes".
        QVERIFY(writeFile(source.path() + "/state", "rewritten afterwards"));
        auto w = watch();
        auto p = phone();
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.files.size(); }), 1, 10000);
        const Recorder::File file = w->recorder.read([&] { return w->recorder.files.front(); });
        QCOMPARE(file.content, QByteArray("state bytes"));
        QCOMPARE(file.metadata, (QVariantMap{{"fileType", "savestate"}, {"romMD5", "abc"}}));
        QVERIFY(!QFile::exists(file.path));  // gone once the callback returned
        // The entry leaves the queue a little after the file has arrived, when the watch has
        // confirmed it, so this needs a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(p->link.queuedFileCount(), 0, 10000);
        // Delivered once: a new connection sends nothing again.
        p.reset();
        p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        // Serves as a marker on the new connection: once it has arrived, the file count must still
        // be 1.
        p->link.sendMessage({{"ping", true}}, {});
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.messages.size(); }), 1, 10000);
        QCOMPARE(w->recorder.read([&] { return w->recorder.files.size(); }), 1);
    }

    void badFramesDropTheConnectionAndKeepWhatIsStored_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logStart");
        const QByteArray garbage = "this is not a property list";
        QTest::newRow("malformed") << rawFrame(garbage, quint32(garbage.size()))
                                   << "[Kestrel Watch] Refused link frame: ";
        // Announces 2147483647 bytes and sends four. The connection must drop on the prefix alone.
        QTest::newRow("oversized") << rawFrame("xxxx", 0x7fffffff) << "[Kestrel Watch] Refused link frame: frame of ";
    }

    void badFramesDropTheConnectionAndKeepWhatIsStored() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logStart);
        auto w = watch();
        auto p = phone();
        const QVariantMap context{{"romListUpdate", "[]"}};
        p->link.updateApplicationContext(context);
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.contexts.size(); }), 1, 10000);
        // The count so far is the starting point, as the number of changes up to here is not what
        // this test is about.
        const int changes = w->recorder.read([&] { return w->recorder.reachabilityChanges; });
        p->link.writeRawBytes(bytes);
        // Dropped (the phone may already be back, hence "at least").
        QTRY_VERIFY_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.reachabilityChanges; }) >= changes + 1,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!watchLog_->lines().isEmpty(), 10000);
        QVERIFY2(watchLog_->lines().front().startsWith(logStart), qPrintable(watchLog_->lines().front()));
        QVERIFY(watchLog_->lines().front().endsWith("; connection dropped"));
        // The stored context survives the drop, so one bad frame costs the connection but no data
        // already taken.
        QCOMPARE(w->link.receivedApplicationContext(), context);
        // The phone comes back by itself and the link works again.
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        p->link.sendMessage({{"ping", true}}, {});
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.messages.size(); }), 1, 10000);
    }

    // A peer that starts a frame and goes quiet loses its place to the real phone.
    void stalledPeerIsDroppedAndThePhoneGetsIn() {
        // Built directly and not with watch(), to shorten the frame limit from 10000 ms to 300 ms.
        auto w = std::make_unique<End>(LocalSocketLink::Role::watch, socketPath(), dir_->path() + "/watch", watchLog_,
                                       std::chrono::milliseconds(300));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
        QLocalSocket stalled;
        stalled.connectToServer(socketPath());
        QVERIFY(stalled.waitForConnected(10000));
        // A bare socket that has sent nothing yet already counts as the peer, which is why it can
        // keep the real phone out.
        QTRY_VERIFY_WITH_TIMEOUT(w->link.isReachable(), 10000);
        LinkFrame message;
        message.kind = LinkFrame::Kind::message;
        message.dictionary = {{"requestROMList", true}};
        const QByteArray frame = encodeLinkFrame(message);
        stalled.write(frame.left(frame.size() / 2));
        QVERIFY(stalled.waitForBytesWritten(10000));
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(
            watchLog_->lines().contains(
                "[Kestrel Watch] Refused link frame: not complete after 300 ms; connection dropped"),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        QCOMPARE(w->recorder.read([&] { return w->recorder.messages.size(); }), 0);
        // Whole frames, however slowly they follow one another, keep the phone connected.
        for (int i = 0; i < 3; ++i) {
            // Three waits of 150 ms add up to 450 ms, more than the 300 ms limit. The phone would
            // be dropped if the limit covered quiet time between frames and not just an unfinished
            // frame.
            QTest::qWait(150);
            p->link.sendMessage({{"ping", i}}, {});
        }
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.messages.size(); }), 3, 10000);
        QVERIFY(p->link.isReachable());
    }

    // A phone turned away says so, and never takes the connection for a link.
    void refusedPhoneKnowsItWasRefused() {
        auto w = watch();
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        LogCapture secondLog;
        // Uses a state folder of its own, so the two phones compete for the connection and for
        // nothing else.
        auto second =
            std::make_unique<End>(LocalSocketLink::Role::phone, socketPath(), dir_->path() + "/p2", &secondLog);
        const QString refused =
            "[Kestrel Watch] The watch refused the connection: another phone is connected; trying again";
        QTRY_VERIFY_WITH_TIMEOUT(secondLog.lines().contains(refused), 10000);
        // The phone goes on trying during this time. Comparing the whole log, and not just
        // searching it, shows that the refusal is logged once and not per attempt.
        QTest::qWait(300);  // a few more attempts, said only once
        QCOMPARE(secondLog.lines(), QStringList{refused});
        QVERIFY(!second->link.isReachable());
        QCOMPARE(second->recorder.read([&] { return second->recorder.reachabilityChanges; }), 0);
        // Once the place is free, the waiting phone is taken.
        p.reset();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *second), 10000);
        QCOMPARE(second->recorder.read([&] { return second->recorder.reachabilityChanges; }), 1);
    }

    // A second watch on the same socket leaves the first one's alone.
    void secondWatchDoesNotTakeTheSocket() {
        auto w = watch();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
        LogCapture secondLog;
        // The same socket path but another state folder, so the socket is the only thing the two
        // watches contend for.
        auto second =
            std::make_unique<End>(LocalSocketLink::Role::watch, socketPath(), dir_->path() + "/w2", &secondLog);
        QTRY_VERIFY_WITH_TIMEOUT(!secondLog.lines().isEmpty(), 10000);
        QVERIFY2(secondLog.lines().front().startsWith("[Kestrel Watch] Link could not listen on " + socketPath() +
                                                      ": another watch (process "),
                 qPrintable(secondLog.lines().front()));
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        QVERIFY(!second->link.isReachable());
        // Once the first has gone, a new watch takes the socket.
        p.reset();
        // The second watch ends before the first, so no other watch is around when the socket
        // becomes free for the new one.
        second.reset();
        w.reset();
        auto again = watch();
        p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*again, *p), 10000);
    }

    // Files a killed process left in its inbox or half-queued go at the next start; a live process's stay.
    void leftoversAreSweptAtStart() {
        // The process has finished, so its id stands for an owner that no longer runs. The sleep
        // below supplies the id of one that does.
        QProcess ended;
        ended.start("true", {});
        QVERIFY(ended.waitForFinished(10000));
        QProcess running;
        running.start("sleep", {"30"});
        QVERIFY(running.waitForStarted(10000));
        const QString inbox = dir_->path() + "/watch/inbox";
        // The folders are filled before the watch is built, since the sweep belongs to its start.
        QVERIFY(QDir().mkpath(inbox));
        const QString alive = QString("received-%1-aaaaaa").arg(running.processId());
        const QString own = QString("received-%1-cccccc").arg(QCoreApplication::applicationPid());
        // The owner's process id is part of the name. The entry of the ended process and the one
        // without an id must go; those of the sleeping process and of this test stay.
        for (const QString& name :
             {QString("received-%1-bbbbbb").arg(ended.processId()), own, QString("received-dddddd"), alive}) {
            QVERIFY(writeFile(inbox + "/" + name, QByteArray(1000, 'x')));
        }
        // A queued file without its metadata is kept only while the process queueing it runs.
        const QString outbox = dir_->path() + "/watch/outbox";
        QVERIFY(QDir().mkpath(outbox));
        // Number, process id, rest: the id tells whether someone may still be about to write the
        // metadata. A name without an id has no such owner and is removed.
        const QString queuing = QString("0000000000000001-%1-x.file").arg(running.processId());
        QVERIFY(writeFile(outbox + "/" + QString("0000000000000001-%1-y.file").arg(ended.processId()), "cut off"));
        QVERIFY(writeFile(outbox + "/" + queuing, "metadata to come"));
        QVERIFY(writeFile(outbox + "/0000000000000001-x.file", "older name, cut off"));
        auto w = watch();
        // The sweep has to be done by the time activation is reported, as the folders are checked
        // next without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(w->recorder.read([&] { return w->recorder.activations; }), 1, 10000);
        QStringList kept{alive, own};
        // Process ids differ from run to run, so the expected names are sorted to match the order
        // of filesIn.
        kept.sort();
        QCOMPARE(filesIn(inbox), kept);
        QCOMPARE(filesIn(outbox), QStringList{queuing});
        running.kill();
        running.waitForFinished(10000);
    }

    // A peer with no delegate takes no file: it stays queued for one that does.
    void filesAreConfirmedOnlyWhenTaken() {
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/state", "state bytes"));
        auto w = watch();
        // Echoes the data back, which the round trips below need in order to finish.
        w->recorder.replyWith = [](const QByteArray& data) { return data; };
        w->link.transferFile(source.path() + "/state", {{"fileType", "savestate"}, {"romMD5", "abc"}});
        QCOMPARE(w->link.queuedFileCount(), 1);
        {
            // Left without a delegate on purpose: it connects and receives, but has nobody to hand
            // a file to. It is destroyed at the end of the block, which frees the connection for
            // the phone that follows.
            LocalSocketLink bare(LocalSocketLink::Role::phone,
                                 {socketPath(), dir_->path() + "/bare", {}, std::chrono::milliseconds(50)});
            bare.activate();
            QTRY_VERIFY_WITH_TIMEOUT(bare.isReachable(), 10000);
            // Two round trips: the file, and anything the phone said about it, have been through.
            for (int round = 0; round < 2; ++round) {
                std::atomic<bool> answered{false};
                bare.sendMessageData("ping", [&](const QByteArray&) { answered = true; }, {});
                QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
            }
            // Sending the file was not enough. It leaves the queue only on a confirmation, and
            // this peer gave none.
            QCOMPARE(w->link.queuedFileCount(), 1);
        }
        auto p = phone();
        QTRY_COMPARE_WITH_TIMEOUT(p->recorder.read([&] { return p->recorder.files.size(); }), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->link.queuedFileCount(), 0, 10000);
    }

    void instanceLockIsPerProgramAndFolder() {
        const QString runtime = dir_->path() + "/run";
        QVERIFY(QDir().mkpath(dir_->path() + "/library"));
        InstanceLock first("kestrel-watch", dir_->path() + "/library", runtime);
        QVERIFY(first.tryLock());
        QVERIFY(first.tryLock());  // already held
        QVERIFY(first.lockPath().startsWith(runtime + "/kestrel-watch-"));
        // The same folder spelled another way.
        InstanceLock again("kestrel-watch", dir_->path() + "/run/../library/", runtime);
        QCOMPARE(again.lockPath(), first.lockPath());
        // Refused although both objects live in the same process: the lock belongs to the object
        // that took it. The holder is therefore this very process.
        QVERIFY(!again.tryLock());
        QCOMPARE(again.holder(), QCoreApplication::applicationPid());
        // The first lock never called listenForLaterStarts, so there is no one to answer and the
        // call gives up after 100 ms.
        QVERIFY(!again.askHolderToActivate(100));  // the holder does not listen
        InstanceLock otherFolder("kestrel-watch", dir_->path() + "/other", runtime);
        // Another folder, or another program on the same folder, does not collide with the first
        // lock.
        QVERIFY(otherFolder.tryLock());
        InstanceLock otherProgram("kestrel-phone", dir_->path() + "/library", runtime);
        QVERIFY(otherProgram.tryLock());
    }

    void laterStartsHandFilesOverInPieces() {
        const QString runtime = dir_->path() + "/run-files";
        InstanceLock holder("kestrel-watch", dir_->path() + "/library", runtime);
        QVERIFY(holder.tryLock());
        QVERIFY(holder.listenForLaterStarts());
        QList<QStringList> handed;
        int activations = 0;
        connect(&holder, &InstanceLock::filesHandedOver, this, [&](const QStringList& paths) { handed.append(paths); });
        connect(&holder, &InstanceLock::activationRequested, this, [&] { ++activations; });
        // The socket for later starts lies beside the lock file, under the same name with another
        // ending.
        const QString socketPath = QString(holder.lockPath()).replace(".lock", ".activate");

        // A request that arrives in pieces, with a name that needs escaping and a line that is no file.
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        QVERIFY(socket.waitForConnected(2000));
        // A request is the word "open", one encoded file URL per line, and an empty line as its
        // end. "a b%.nes" travels as "a%20b%25.nes" and has to come out decoded. The line that is
        // no local file is left out of the result.
        const QByteArray request = "open\n" + QUrl::fromLocalFile("/roms/a b%.nes").toEncoded() +
                                   "\nhttps://example.org/x.nes\n" + QUrl::fromLocalFile("/roms/c.nes").toEncoded() +
                                   "\n\n";
        // Sends just "ope". flush pushes the bytes out now, and qWait runs the event loop for 50
        // ms; no activation may follow from a part of a request.
        socket.write(request.left(3));
        socket.flush();
        QTest::qWait(50);
        QCOMPARE(activations, 0);
        socket.write(request.mid(3));
        QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 5000);
        // Both files arrive in one signal and in the order sent, so a start with several files
        // counts as a single request.
        QCOMPARE(handed, QList<QStringList>{QStringList({"/roms/a b%.nes", "/roms/c.nes"})});
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 5000);
        QCOMPARE(socket.readLine(), QByteArray("ok\n"));

        // A request without its end that goes past the limit is cut off, unanswered.
        QLocalSocket flood;
        flood.connectToServer(socketPath);
        QVERIFY(flood.waitForConnected(2000));
        // "open" and its line break are 5 bytes, so this goes 5 past the limit and has no empty
        // line to end it. The holder closes the connection, and the counts below stay at 1.
        flood.write("open\n" + QByteArray(InstanceLock::maxRequestSize, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(activations, 1);
        QCOMPARE(handed.size(), 1);
    }

    void frameCutShortByTheClosingPeerIsLogged() {
        auto w = watch();
        auto p = phone();
        QTRY_VERIFY_WITH_TIMEOUT(connected(*w, *p), 10000);
        LinkFrame message;
        message.kind = LinkFrame::Kind::message;
        message.dictionary = {{"requestROMList", true}};
        const QByteArray frame = encodeLinkFrame(message);
        // The frame lacks its last 3 bytes when the connection closes. The reader still holds a
        // partial frame then, and the watch logs that instead of dropping it silently.
        p->link.writeRawBytes(frame.left(frame.size() - 3));
        p->link.disconnectPeer();
        QTRY_VERIFY_WITH_TIMEOUT(
            watchLog_->lines().contains("[Kestrel Watch] Refused link frame: connection closed inside a frame"), 10000);
        QCOMPARE(w->recorder.read([&] { return w->recorder.messages.size(); }), 0);
    }
};

// Provides the QCoreApplication that the recorder compares threads against, and whose event loop
// the QTRY macros keep running while they wait.
QTEST_GUILESS_MAIN(LocalSocketLinkTest)
#include "tst_local_socket_link.moc"
