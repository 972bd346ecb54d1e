#include "phonelink/instance_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

namespace kestrel {

namespace {

// A request is "activate\n", or "open\n" followed by one file URL a line and an empty line.
const QByteArray kActivate = "activate\n";
const QByteArray kOpen = "open\n";
const QByteArray kActivated = "ok\n";

// The same folder named two ways (relative, with "..", through a link) gives the same lock.
QString folderKey(const QString& folder) {
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    const QString path = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

}  // namespace

InstanceLock::InstanceLock(const QString& program, const QString& folder, QString runtimeDirectory, QObject* parent)
    : QObject(parent) {
    if (runtimeDirectory.isEmpty()) {
        runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    QDir().mkpath(runtimeDirectory);
    const QString base = runtimeDirectory + QLatin1Char('/') + program + QLatin1Char('-') + folderKey(folder);
    lockPath_ = base + QStringLiteral(".lock");
    activationPath_ = base + QStringLiteral(".activate");
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // Only a holder that has ended makes a lock stale, never its age.
    lock_->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() {
    delete server_;  // removes its socket while the lock is still held
    server_ = nullptr;
}

bool InstanceLock::tryLock() {
    return lock_->isLocked() || lock_->tryLock(0);
}

qint64 InstanceLock::holder() const {
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock_->getLockInfo(&pid, &host, &application)) return 0;
    return pid;
}

bool InstanceLock::listenForLaterStarts() {
    if (!lock_->isLocked()) return false;
    if (server_) return true;
    // Holding the lock makes this socket ours: one left by an ended holder may go.
    QLocalServer::removeServer(activationPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > maxRequestSize) {
                    socket->abort();
                    return;
                }
                const QByteArray request = socket->peek(socket->bytesAvailable());
                if (request.startsWith(kOpen)) {
                    const qsizetype end = request.indexOf("\n\n", kOpen.size() - 1);
                    if (end < 0) return;  // the rest is still on its way
                    socket->read(end + 2);
                    QStringList paths;
                    for (const QByteArray& line : request.mid(kOpen.size(), end + 1 - kOpen.size()).split('\n')) {
                        const QUrl url = QUrl::fromEncoded(line);
                        if (url.isLocalFile()) paths.append(url.toLocalFile());
                    }
                    if (!paths.isEmpty()) emit filesHandedOver(paths);
                } else if (request.startsWith(kActivate)) {
                    socket->read(kActivate.size());
                } else {
                    // Still a beginning of either request: wait for the rest.
                    if (kOpen.startsWith(request) || kActivate.startsWith(request)) return;
                    socket->disconnectFromServer();
                    return;
                }
                emit activationRequested();
                socket->write(kActivated);
                socket->disconnectFromServer();
            });
        }
    });
    return server_->listen(activationPath_);
}

bool InstanceLock::askHolderToActivate(int timeoutMs, const QStringList& files) const {
    QByteArray request = kActivate;
    if (!files.isEmpty()) {
        request = kOpen;
        for (const QString& file : files) request += QUrl::fromLocalFile(file).toEncoded() + '\n';
        request += '\n';
        if (request.size() > maxRequestSize) return false;
    }
    QLocalSocket socket;
    socket.connectToServer(activationPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine(kActivated.size() + 1) == kActivated;
}

}  // namespace kestrel
