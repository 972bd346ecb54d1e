/*
 * Carries messages, payloads with replies, an application context and files between a watch
 * process, which listens on a local socket, and a phone process, which connects and keeps
 * retrying. The public sending methods post tasks to an Endpoint living on the link's own thread,
 * and it alone touches the socket; activate starts that thread. Incoming bytes pass through a
 * LinkFrameReader to handle, which calls the delegate, settles a waiting handler or clears a
 * queued file. Messages, payloads, context and files go out only once the watch has taken the
 * connection, and a file stays in the outbox folder until the peer confirms it.
 */
#include "phonelink/local_socket_link.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "phonelink/link_frame.h"
#include "phonelink/property_list.h"

namespace kestrel {

namespace {

const QString kNotReachable = QStringLiteral("The peer is not reachable");
const QString kConnectionClosed = QStringLiteral("The connection to the peer closed before delivery");
const QString kTooLarge = QStringLiteral("The message is too large for the link");
const QString kAnotherPeer = QStringLiteral("another phone is connected");
// Room for the frame's own fields around a file's bytes and metadata.
constexpr qsizetype kFileFrameOverhead = 64 * 1024;

// Both ends accept only a process of their own user.
bool peerIsSameUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts
    // as a stranger.
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    // Only an equal user id passes: for a process running as user 1000, a peer running as root (0)
    // is refused as well.
    return credentials.uid == geteuid();
}

// Nothing comes back for a file that is missing, cannot be decoded or holds something other than a
// dictionary; callers cannot tell these cases apart.
std::optional<QVariantMap> readPropertyListFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<QVariant> value = decodeBinaryPropertyList(file.readAll(), nullptr);
    if (!value || value->metaType().id() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means it exists but
// belongs to another user. The check for a positive number matters because kill gives 0 and
// negative numbers a meaning of their own, addressing groups of processes.
bool processIsRunning(qint64 pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A received file lives in the inbox only while its callback runs, under the name of the process
// that took it. Whatever a process that has ended left there was delivered, or will be sent again
// by the peer. This process's own files may belong to another link on the same folder.
void sweepInbox(const QString& inbox) {
    const QDir directory(inbox);
    for (const QString& name : directory.entryList(QDir::Files | QDir::Hidden)) {
        // "received-4242-AbCdEf" splits into three parts and gives process 4242. A name of another
        // shape leaves numbered false and is removed, so nothing else may be kept in this folder.
        const QStringList parts = name.split(QLatin1Char('-'));
        bool numbered = false;
        const qint64 pid =
            parts.size() == 3 && parts[0] == QStringLiteral("received") ? parts[1].toLongLong(&numbered) : 0;
        if (numbered && (pid == QCoreApplication::applicationPid() || processIsRunning(pid))) continue;
        QFile::remove(directory.filePath(name));
    }
}

// A queued file whose metadata was never written: its process ended between the two writes, so
// it can never be sent. One whose process still runs (this one included) may be about to get it.
void sweepOutbox(const QString& outbox) {
    const QDir directory(outbox);
    for (const QString& name : directory.entryList({QStringLiteral("*.file")}, QDir::Files | QDir::Hidden)) {
        // Cuts off the five characters of ".file", leaving the name that both files of an entry
        // share.
        const QString base = name.chopped(5);
        if (QFile::exists(directory.filePath(base + QStringLiteral(".plist")))) continue;
        const QStringList parts = base.split(QLatin1Char('-'));
        bool numbered = false;
        // The name is time, process, then a UUID that contains dashes itself, so there are more
        // than three parts and only the second one matters here.
        const qint64 pid = parts.size() > 2 ? parts[1].toLongLong(&numbered) : 0;
        if (numbered && (pid == QCoreApplication::applicationPid() || processIsRunning(pid))) continue;
        QFile::remove(directory.filePath(name));
    }
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old content
// or the new, not a mixture. A failed write makes commit return false, which is why the result of
// write is not looked at.
bool writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

}  // namespace

// Lives on the link's thread and owns everything of the connection.
class LocalSocketLink::Endpoint : public QObject {
public:
    explicit Endpoint(LocalSocketLink& link) : link_(link) {}

    // Runs as a task on the link's thread, so the timers, the server and the sockets created from
    // here on belong to that thread. Both timers have to exist before a connection is tried,
    // because readFrames uses one and a failed attempt starts the other.
    void start() {
        QDir().mkpath(inboxDirectory());
        sweepInbox(inboxDirectory());
        QDir().mkpath(outboxDirectory());
        sweepOutbox(outboxDirectory());
        stallTimer_ = new QTimer(this);
        stallTimer_->setSingleShot(true);
        stallTimer_->setInterval(link_.options_.frameTimeout);
        connect(stallTimer_, &QTimer::timeout, this, [this] {
            // Bytes that arrived while this thread was busy elsewhere count before the verdict.
            if (socket_) socket_->waitForReadyRead(0);
            // The wait above may have run readFrames, which can lose the socket, finish the frame
            // or start the timer again; in each of these cases this expiry no longer counts.
            if (!socket_ || !reader_.hasPartialFrame() || stallTimer_->isActive()) return;
            drop(QStringLiteral("Refused link frame: not complete after %1 ms; connection dropped")
                     .arg(link_.options_.frameTimeout.count()));
        });
        if (link_.role_ == Role::watch) {
            listen();
        } else {
            reconnectTimer_ = new QTimer(this);
            reconnectTimer_->setSingleShot(true);
            reconnectTimer_->setInterval(link_.options_.reconnectInterval);
            connect(reconnectTimer_, &QTimer::timeout, this, [this] { connectToWatch(); });
            connectToWatch();
        }
        // Told even when the watch could not listen or the phone has not connected yet: activation
        // means that the endpoint has started, not that a peer is there.
        link_.withDelegate([](WatchLinkDelegate& delegate) { delegate.activationDidComplete(); });
    }

    // Runs on the link's thread while the destructor waits. Unlike connectionLost, it tells
    // neither the delegate nor the waiting error handlers and plans no new attempt.
    void shutdown() {
        if (reconnectTimer_) reconnectTimer_->stop();
        if (socket_) {
            QLocalSocket* socket = socket_;
            socket_ = nullptr;
            // Detached before the abort, because the disconnected signal would otherwise lead into
            // closed.
            socket->disconnect(this);
            socket->flush();  // what was already answered still reaches the peer
            socket->abort();
            delete socket;
        }
        invalidateReplies();
        link_.reachable_ = false;
        accepted_ = false;
        // Closing the server removes its socket file, which has to happen while the lock is still
        // held; otherwise it could remove the socket of a watch that had just taken over.
        delete server_;
        server_ = nullptr;
        socketLock_.reset();
    }

    void sendMessage(const QVariantMap& message, const WatchErrorHandler& onError) {
        if (!live()) return fail(onError, kNotReachable);
        LinkFrame frame;
        frame.kind = LinkFrame::Kind::message;
        // Numbers start at 1 and keep rising across connections, so an answer can match only the
        // request it was made for. A number used up by a frame that could not be encoded is simply
        // skipped.
        frame.id = nextId_++;
        frame.dictionary = message;
        if (!write(frame)) return fail(onError, kTooLarge);
        // Writing only queues the bytes. The handler waits here until a delivered frame with the
        // same id removes it uncalled, or until the connection is lost and connectionLost calls
        // it.
        if (onError) pendingMessages_.insert(frame.id, onError);
    }

    void sendData(const QByteArray& data, const WatchReplyHandler& onReply, const WatchErrorHandler& onError) {
        if (!live()) return fail(onError, kNotReachable);
        LinkFrame frame;
        frame.kind = LinkFrame::Kind::data;
        frame.id = nextId_++;
        frame.bytes = data;
        // Tells the peer whether to build a reply function at all.
        frame.replyWanted = static_cast<bool>(onReply);
        if (!write(frame)) return fail(onError, kTooLarge);
        if (onReply || onError) pendingData_.insert(frame.id, {onReply, onError});
    }

    void sendContext(const QVariantMap& context) {
        // Only the latest context is kept. Without a live link it waits here, and goLive sends it
        // again on each new connection, changed or not.
        outgoingContext_ = context;
        if (live()) writeContext();
    }

    // Sends the complete outbox entries that are not already under way. Called when the link comes
    // up and after a file is queued; without a live link the entries stay on disk.
    void flushOutbox() {
        if (!live()) return;
        const QStringList entries =
            QDir(outboxDirectory()).entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name);
        for (const QString& entry : entries) {
            // Cuts off the six characters of ".plist". What remains names the entry on disk and
            // identifies the transfer on the wire.
            const QString transfer = entry.chopped(6);
            // Sent on this connection but not confirmed yet; a second flush must not send it
            // twice.
            if (inFlight_.contains(transfer)) continue;
            const QString base = outboxDirectory() + QLatin1Char('/') + transfer;
            const std::optional<QVariantMap> metadata = readPropertyListFile(base + QStringLiteral(".plist"));
            QFile content(base + QStringLiteral(".file"));
            if (!metadata || !content.open(QIODevice::ReadOnly)) {
                watchLog(link_.options_.log, QStringLiteral("Dropped an unreadable queued file transfer ") + transfer);
                // The metadata goes first. If the process ended between the two removals, only a
                // .file would be left, which sweepOutbox clears, rather than an entry that looks
                // complete.
                QFile::remove(base + QStringLiteral(".plist"));
                QFile::remove(base + QStringLiteral(".file"));
                continue;
            }
            LinkFrame frame;
            frame.kind = LinkFrame::Kind::file;
            frame.transfer = transfer;
            frame.dictionary = *metadata;
            frame.bytes = content.readAll();
            if (!write(frame)) continue;
            inFlight_.insert(transfer, base);
        }
    }

    // Sends the bytes as they are, without a frame around them and without asking whether the
    // watch has accepted.
    void writeRaw(const QByteArray& bytes) {
        if (socket_) socket_->write(bytes);
    }

    void hangUp() {
        if (!socket_) return;
        socket_->flush();
        // The empty reason keeps the log quiet. A phone still schedules a new attempt, since the
        // loss goes through connectionLost.
        drop(QString());
    }

    QString outboxDirectory() const { return link_.options_.stateDirectory + QStringLiteral("/outbox"); }
    QString inboxDirectory() const { return link_.options_.stateDirectory + QStringLiteral("/inbox"); }

private:
    // Lets reply functions, which may outlive the connection and be called from any thread, reach
    // the connection they belong to and nothing else.
    struct ReplyTarget {
        // Guards endpoint, which the link's thread clears while a reply function may be reading it
        // on another thread.
        std::mutex mutex;
        Endpoint* endpoint = nullptr;
    };

    void fail(const WatchErrorHandler& onError, const QString& description) {
        if (onError) onError(description);
    }

    void listen() {
        const QString path = link_.options_.socketPath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Taken before the socket is touched: a second watch must not replace the first one's.
        socketLock_ = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        // A lock is given up only when its holder has ended, not because of its age, so a
        // long-running watch keeps it.
        socketLock_->setStaleLockTime(0);
        if (!socketLock_->tryLock(0)) {
            qint64 holder = 0;
            QString host;
            QString application;
            socketLock_->getLockInfo(&holder, &host, &application);
            socketLock_.reset();
            watchLog(link_.options_.log, QStringLiteral("Link could not listen on ") + path +
                                             QStringLiteral(": another watch (process %1) is listening").arg(holder));
            // server_ stays null and nothing tries again later, so this watch remains without a
            // link.
            return;
        }
        // A socket file left by a watch that has ended would make listen fail. Holding the lock
        // shows that no running watch is using it.
        QLocalServer::removeServer(path);
        server_ = new QLocalServer(this);
        // Has to be set before listen, which creates the socket file with these permissions.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
        if (!server_->listen(path)) {
            watchLog(link_.options_.log, QStringLiteral("Link could not listen on ") + path + QStringLiteral(": ") +
                                             server_->errorString());
        }
    }

    // At most one peer is served at a time. A stranger falls through to the abort at the end of
    // the loop, a second peer is told why it is refused, and the first one becomes socket_.
    void acceptConnections() {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            if (!peerIsSameUser(socket->socketDescriptor())) {
                watchLog(link_.options_.log, QStringLiteral("Refused a link connection from another user"));
            } else if (socket_) {
                // Said once per connection: a waiting peer keeps trying.
                if (!refusedSecond_) {
                    watchLog(link_.options_.log, QStringLiteral("Refused a second link connection"));
                }
                refusedSecond_ = true;
                turnAway(socket, kAnotherPeer);
                continue;
            } else {
                adopt(socket);
                continue;
            }
            socket->abort();
            socket->deleteLater();
        }
    }

    // Tells the peer why before closing, so that it does not take the connection for a link.
    void turnAway(QLocalSocket* socket, const QString& reason) {
        LinkFrame refusal;
        refusal.kind = LinkFrame::Kind::refused;
        refusal.reason = reason;
        socket->write(encodeLinkFrame(refusal));
        // disconnectFromServer first lets the written refusal go out and then closes, so the
        // socket must outlive this method; it deletes itself when the close is done.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never reads would keep the socket open.
        QTimer::singleShot(1000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromServer();
    }

    // An attempt in progress is not yet socket_; it becomes the link's connection only in adopt.
    // Each failed attempt discards its socket and starts the timer for the next one.
    void connectToWatch() {
        if (socket_) return;
        auto* socket = new QLocalSocket(this);
        connect(socket, &QLocalSocket::connected, this, [this, socket] {
            if (!peerIsSameUser(socket->socketDescriptor())) {
                watchLog(link_.options_.log, QStringLiteral("Refused a link peer of another user"));
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
                scheduleReconnect();
                return;
            }
            adopt(socket);
        });
        connect(socket, &QLocalSocket::errorOccurred, this, [this, socket] {
            if (socket == socket_) return;  // handled by the disconnection
            socket->disconnect(this);
            socket->deleteLater();
            scheduleReconnect();
        });
        socket->connectToServer(link_.options_.socketPath);
    }

    // Makes the socket the one connection of this link and gives it a clean reader and a fresh
    // reply target, so that nothing from the previous connection carries over.
    void adopt(QLocalSocket* socket) {
        socket_ = socket;
        refusedSecond_ = false;
        reader_.reset();
        replyTarget_ = std::make_shared<ReplyTarget>();
        replyTarget_->endpoint = this;
        // Removes the handlers of the connecting phase, which would otherwise discard the adopted
        // socket on a later error.
        socket->disconnect(this);
        connect(socket, &QLocalSocket::readyRead, this, [this] { readFrames(); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { closed(socket); });
        // The phone waits for the watch's answer; the watch has answered by taking the socket.
        if (link_.role_ == Role::watch) {
            LinkFrame acceptance;
            acceptance.kind = LinkFrame::Kind::accepted;
            // Written before goLive, so the acceptance reaches the phone ahead of the context and
            // the queued files.
            write(acceptance);
            goLive();
        }
        // Bytes that arrived before readyRead was connected may not be announced again, so they
        // are read now. socket_ is tested because the steps above write to it and run delegate
        // code.
        if (socket_ && socket_->bytesAvailable() > 0) readFrames();
    }

    // On the phone there is a time when the socket is connected but the watch has not answered; in
    // that time nothing may be sent as if it would be received.
    bool live() const { return socket_ && accepted_; }

    void goLive() {
        accepted_ = true;
        refusalLogged_ = false;
        link_.reachable_ = true;
        link_.withDelegate([](WatchLinkDelegate& delegate) { delegate.reachabilityDidChange(); });
        // The link may have gone down while the delegate was being told.
        if (!live()) return;
        if (outgoingContext_) writeContext();
        flushOutbox();
    }

    void readFrames() {
        if (!socket_) return;
        QList<LinkFrame> frames;
        const bool ok = reader_.feed(socket_->readAll(), frames);
        // Frames that were complete before a malformed one are still handled. Handling one can
        // drop the connection, as a refusal does, and then the rest is abandoned.
        for (const LinkFrame& frame : frames) {
            handle(frame);
            if (!socket_) return;
        }
        if (!ok) {
            drop(QStringLiteral("Refused link frame: ") + reader_.error() + QStringLiteral("; connection dropped"));
            return;
        }
        // Timed from the first bytes of the frame in progress, so a trickle does not keep it alive.
        if (!reader_.hasPartialFrame()) {
            stallTimer_->stop();
        } else if (!frames.isEmpty() || !stallTimer_->isActive()) {
            // A finished frame gives the partial one behind it a full period of its own. Without
            // one, a running timer is left alone.
            stallTimer_->start();
        }
    }

    void handle(const LinkFrame& frame) {
        switch (frame.kind) {
            case LinkFrame::Kind::accepted:
                // A repeated acceptance is ignored, so the delegate is not told twice and the
                // queue is not flushed again.
                if (link_.role_ == Role::phone && !accepted_) goLive();
                break;
            case LinkFrame::Kind::refused:
                if (link_.role_ == Role::phone) {
                    // Said once until a connection is taken: a refused phone keeps trying.
                    if (!refusalLogged_) {
                        watchLog(link_.options_.log, QStringLiteral("The watch refused the connection: ") +
                                                         frame.reason + QStringLiteral("; trying again"));
                    }
                    refusalLogged_ = true;
                    // Must be set before drop, which leads through connectionLost to
                    // scheduleReconnect, where the flag selects the longer wait.
                    refusedLast_ = true;
                    drop(QString());
                }
                break;
            case LinkFrame::Kind::message: {
                link_.withDelegate([&](WatchLinkDelegate& delegate) { delegate.didReceiveMessage(frame.dictionary); });
                LinkFrame delivered;
                delivered.kind = LinkFrame::Kind::delivered;
                delivered.id = frame.id;
                // Sent after the delegate call has returned, so the sender keeps its error handler
                // until then.
                write(delivered);
                break;
            }
            case LinkFrame::Kind::delivered:
                pendingMessages_.remove(frame.id);
                break;
            case LinkFrame::Kind::data: {
                // Stays empty when the sender wants no reply, and the delegate receives it that
                // way.
                WatchReplyHandler reply;
                if (frame.replyWanted) reply = makeReply(frame.id);
                link_.withDelegate(
                    [&](WatchLinkDelegate& delegate) { delegate.didReceiveMessageData(frame.bytes, reply); });
                break;
            }
            case LinkFrame::Kind::reply: {
                // Taking removes the entry, so a second reply with the same id, or one with an
                // unknown id, finds empty handlers and does nothing.
                const PendingData pending = pendingData_.take(frame.id);
                if (pending.onReply) pending.onReply(frame.bytes);
                break;
            }
            case LinkFrame::Kind::context:
                receiveContext(frame.dictionary);
                break;
            case LinkFrame::Kind::file:
                receiveFile(frame);
                break;
            case LinkFrame::Kind::fileReceived: {
                // Only names this end queued itself are ever deleted.
                const QString base = inFlight_.take(frame.transfer);
                if (base.isEmpty()) break;
                QFile::remove(base + QStringLiteral(".plist"));
                QFile::remove(base + QStringLiteral(".file"));
                break;
            }
        }
    }

    // The function holds only a weak reference to its connection. Called after that connection is
    // gone, it does nothing.
    WatchReplyHandler makeReply(qint64 id) {
        std::weak_ptr<ReplyTarget> target = replyTarget_;
        return [target, id](const QByteArray& bytes) {
            std::shared_ptr<ReplyTarget> alive = target.lock();
            if (!alive) return;
            // Held until the task is posted, so the endpoint cannot be invalidated, and then
            // destroyed, between the check and the call.
            std::lock_guard lock(alive->mutex);
            Endpoint* endpoint = alive->endpoint;
            if (!endpoint) return;
            QMetaObject::invokeMethod(
                endpoint,
                [endpoint, alive, id, bytes] {
                    // The connection may have been replaced while the task was waiting. The id
                    // belongs to the old peer's numbering and must not be sent to the new one.
                    if (endpoint->replyTarget_ != alive) return;
                    LinkFrame reply;
                    reply.kind = LinkFrame::Kind::reply;
                    reply.id = id;
                    reply.bytes = bytes;
                    endpoint->write(reply);
                },
                Qt::QueuedConnection);
        };
    }

    // Saved to disk so that activate can load it at the next start, then published in memory. The
    // delegate is called after the mutex is released, so its callback may itself ask for
    // receivedApplicationContext.
    void receiveContext(const QVariantMap& context) {
        writeFileAtomically(link_.options_.stateDirectory + QStringLiteral("/receivedApplicationContext.plist"),
                            encodeBinaryPropertyList(context));
        {
            std::lock_guard lock(link_.contextMutex_);
            link_.receivedContext_ = context;
        }
        link_.withDelegate([&](WatchLinkDelegate& delegate) { delegate.didReceiveApplicationContext(context); });
    }

    void receiveFile(const LinkFrame& frame) {
        {
            QTemporaryFile file(inboxDirectory() +
                                QStringLiteral("/received-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
            // flush is part of the test because a full disk may show only when the buffered bytes
            // are written out.
            if (!file.open() || file.write(frame.bytes) != frame.bytes.size() || !file.flush()) {
                // Not confirmed, so the peer keeps it queued and sends it again.
                watchLog(link_.options_.log, QStringLiteral("Could not take a received file: ") + file.errorString());
                return;
            }
            file.close();
            const QString path = file.fileName();
            bool taken = false;
            link_.withDelegate([&](WatchLinkDelegate& delegate) {
                taken = true;
                // The path is valid only during this call, so a delegate that wants to keep the
                // file has to copy or move it before returning.
                delegate.didReceiveFile(path, frame.dictionary);
            });
            // With nobody to take it (a peer that only sends), it stays queued at the other end.
            if (!taken) return;
        }  // the received file is gone once the callback is over
        // Confirmed last. If the connection breaks before this frame arrives, the sender still has
        // the entry and sends it again, so the same file can be delivered more than once.
        LinkFrame received;
        received.kind = LinkFrame::Kind::fileReceived;
        received.transfer = frame.transfer;
        write(received);
    }

    // Callers make sure that outgoingContext_ holds a value.
    void writeContext() {
        LinkFrame frame;
        frame.kind = LinkFrame::Kind::context;
        frame.dictionary = *outgoingContext_;
        if (!write(frame)) watchLog(link_.options_.log, QStringLiteral("Application context too large for the link"));
    }

    // Does not ask for accepted_, because the acceptance itself passes through here. True means
    // the bytes were handed to the socket, not that the peer has them; false means no socket or a
    // frame that could not be encoded within the limit.
    bool write(const LinkFrame& frame) {
        if (!socket_) return false;
        const QByteArray bytes = encodeLinkFrame(frame);
        if (bytes.isEmpty()) return false;
        socket_->write(bytes);
        return true;
    }

    void closed(QLocalSocket* socket) {
        if (socket != socket_) return;
        if (socket->bytesAvailable() > 0) readFrames();  // a refusal may come with the close
        // Reading the last bytes may have met a refusal or a bad frame and dropped the socket
        // already; going on would report the loss twice.
        if (socket != socket_) return;
        if (reader_.hasPartialFrame()) {
            watchLog(link_.options_.log, QStringLiteral("Refused link frame: connection closed inside a frame"));
        }
        socket_ = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        connectionLost();
    }

    void drop(const QString& reason) {
        if (!socket_) return;
        if (!reason.isEmpty()) watchLog(link_.options_.log, reason);
        QLocalSocket* socket = socket_;
        // Cleared and detached before the abort, whose disconnected signal would otherwise enter
        // closed for the same loss.
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        // Deleted later because this method can run inside one of the socket's own signals.
        socket->deleteLater();
        connectionLost();
    }

    void invalidateReplies() {
        if (!replyTarget_) return;
        std::lock_guard lock(replyTarget_->mutex);
        replyTarget_->endpoint = nullptr;
        replyTarget_.reset();
    }

    // Common end of closed and drop: resets what belonged to the connection, then reports the
    // loss. The state is already down when handlers and delegate run.
    void connectionLost() {
        invalidateReplies();
        reader_.reset();
        stallTimer_->stop();
        // Forgets what was sent but not confirmed. The files are still in the outbox, so the next
        // flush on a new connection sends them again.
        inFlight_.clear();
        const bool wasLive = accepted_;
        accepted_ = false;
        link_.reachable_ = false;
        // Both tables are emptied before a handler runs, so each waiting handler is told of this
        // loss once.
        const QHash<qint64, WatchErrorHandler> messages = std::exchange(pendingMessages_, {});
        const QHash<qint64, PendingData> data = std::exchange(pendingData_, {});
        // Called without a test because sendMessage stores only handlers that are set; an entry
        // for a payload may have none, hence fail below.
        for (const WatchErrorHandler& onError : messages) onError(kConnectionClosed);
        for (const PendingData& pending : data) fail(pending.onError, kConnectionClosed);
        // A phone that was connected but never accepted had not reported the peer as reachable, so
        // there is no change to tell.
        if (wasLive) link_.withDelegate([](WatchLinkDelegate& delegate) { delegate.reachabilityDidChange(); });
        // Only the phone has this timer; the watch goes on listening.
        if (reconnectTimer_) scheduleReconnect();
    }

    void scheduleReconnect() {
        const bool refused = std::exchange(refusedLast_, false);
        // With intervals of 500 ms and 5000 ms for a refusal, a refused phone waits 5000 ms and
        // any other loss 500 ms. The maximum keeps a refused phone from retrying faster than
        // usual. Starting a running timer restarts it, so one attempt at most is pending.
        reconnectTimer_->start(refused ? std::max(link_.options_.refusedRetryInterval, link_.options_.reconnectInterval)
                                       : link_.options_.reconnectInterval);
    }

    struct PendingData {
        WatchReplyHandler onReply;
        WatchErrorHandler onError;
    };

    LocalSocketLink& link_;
    QLocalServer* server_ = nullptr;
    QLocalSocket* socket_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
    QTimer* stallTimer_ = nullptr;
    std::unique_ptr<QLockFile> socketLock_;
    bool accepted_ = false;       // the watch took the connection: the link is reachable
    bool refusalLogged_ = false;  // the phone said it was turned away, and has not been taken since
    bool refusedLast_ = false;    // the connection just lost was turned away
    bool refusedSecond_ = false;
    LinkFrameReader reader_;
    qint64 nextId_ = 1;
    QHash<qint64, WatchErrorHandler> pendingMessages_;
    QHash<qint64, PendingData> pendingData_;
    std::optional<QVariantMap> outgoingContext_;
    QHash<QString, QString> inFlight_;  // transfer name → its files in the outbox, without suffix
    std::shared_ptr<ReplyTarget> replyTarget_;
};

LocalSocketLink::LocalSocketLink(Role role, Options options) : role_(role), options_(std::move(options)) {
    if (options_.socketPath.isEmpty()) options_.socketPath = defaultSocketPath();
    if (options_.stateDirectory.isEmpty()) options_.stateDirectory = defaultStateDirectory(role);
    thread_.setObjectName(role == Role::watch ? QStringLiteral("org.kestrel.watch.link")
                                              : QStringLiteral("org.kestrel.phone.link"));
    // Created without a parent, because moveToThread does not move an object that has one. The
    // paths are settled first, since the endpoint reads them from its own thread.
    endpoint_ = new Endpoint(*this);
    endpoint_->moveToThread(&thread_);
}

// Waits for the link's thread to finish shutdown, after the tasks posted earlier. The link must
// therefore not be destroyed from that thread, for instance in a delegate callback, where the
// blocking call would wait for itself. Without activation no thread is running to answer, so the
// call is skipped.
LocalSocketLink::~LocalSocketLink() {
    if (activated_) {
        QMetaObject::invokeMethod(
            endpoint_, [this] { endpoint_->shutdown(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    delete endpoint_;
}

QString LocalSocketLink::defaultSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/kestrel-watch.socket");
}

// Each role has its own folder, so a watch and a phone run by the same user do not mix their
// outboxes or saved contexts.
QString LocalSocketLink::defaultStateDirectory(Role role) {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           (role == Role::watch ? QStringLiteral("/link") : QStringLiteral("/phone-link"));
}

void LocalSocketLink::setDelegate(WatchLinkDelegate* delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

void LocalSocketLink::activate() {
    if (activated_) return;
    activated_ = true;
    QDir().mkpath(options_.stateDirectory);
    // Loaded before the thread starts, so receivedApplicationContext can return the last known
    // context before a peer connects.
    if (std::optional<QVariantMap> context =
            readPropertyListFile(options_.stateDirectory + QStringLiteral("/receivedApplicationContext.plist"))) {
        std::lock_guard lock(contextMutex_);
        receivedContext_ = std::move(*context);
    }
    thread_.start();
    // Tasks posted before activation are already queued and run ahead of this one. They find no
    // socket: a message fails as not reachable, while a context is kept for later.
    post([this] { endpoint_->start(); });
}

QVariantMap LocalSocketLink::receivedApplicationContext() const {
    std::lock_guard lock(contextMutex_);
    return receivedContext_;
}

void LocalSocketLink::sendMessage(const QVariantMap& message, WatchErrorHandler onError) {
    post([this, message, onError = std::move(onError)] { endpoint_->sendMessage(message, onError); });
}

void LocalSocketLink::sendMessageData(const QByteArray& data, WatchReplyHandler onReply, WatchErrorHandler onError) {
    post([this, data, onReply = std::move(onReply), onError = std::move(onError)] {
        endpoint_->sendData(data, onReply, onError);
    });
}

void LocalSocketLink::updateApplicationContext(const QVariantMap& context) {
    post([this, context] { endpoint_->sendContext(context); });
}

// Does the copying on the caller's thread, and only the sending is posted. The entry survives the
// end of the process and can be sent by a later run.
void LocalSocketLink::transferFile(const QString& path, const QVariantMap& metadata) {
    const QByteArray encodedMetadata = encodeBinaryPropertyList(metadata);
    // The limit for the file itself is 8388608 - 65536 = 8323072 bytes. Metadata that cannot be
    // encoded is refused here too. A missing file has size 0, passes this test and fails at the
    // copy.
    if (encodedMetadata.isEmpty() || QFileInfo(path).size() > kMaxLinkFrameSize - kFileFrameOverhead) {
        watchLog(options_.log, QStringLiteral("Refused to queue file for the link: ") + path);
        return;
    }
    // Copied now: the caller may rewrite its file before the peer is reachable.
    const QString outbox = options_.stateDirectory + QStringLiteral("/outbox");
    QDir().mkpath(outbox);
    // Named after the time (the order of sending) and the process that queues it.
    const QString transfer = QStringLiteral("%1-%2-%3")
                                 .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString base = outbox + QLatin1Char('/') + transfer;
    // The metadata file is written last: only a complete entry is ever sent.
    if (!QFile::copy(path, base + QStringLiteral(".file")) ||
        !writeFileAtomically(base + QStringLiteral(".plist"), encodedMetadata)) {
        QFile::remove(base + QStringLiteral(".file"));
        watchLog(options_.log, QStringLiteral("Could not queue file for the link: ") + path);
        return;
    }
    post([this] { endpoint_->flushOutbox(); });
}

// Counts the metadata files, since only a complete entry has one. Files sent but not yet confirmed
// are included.
int LocalSocketLink::queuedFileCount() const {
    return static_cast<int>(QDir(options_.stateDirectory + QStringLiteral("/outbox"))
                                .entryList({QStringLiteral("*.plist")}, QDir::Files)
                                .size());
}

void LocalSocketLink::flushQueuedFiles() {
    post([this] { endpoint_->flushOutbox(); });
}

void LocalSocketLink::writeRawBytes(const QByteArray& bytes) {
    post([this, bytes] { endpoint_->writeRaw(bytes); });
}

void LocalSocketLink::disconnectPeer() {
    post([this] { endpoint_->hangUp(); });
}

// Queued even when called from the link's thread, so the method returns before the task has run,
// and tasks run one after another in the order they were posted.
void LocalSocketLink::post(std::function<void()> task) {
    QMetaObject::invokeMethod(endpoint_, std::move(task), Qt::QueuedConnection);
}

}  // namespace kestrel
