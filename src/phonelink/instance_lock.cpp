#include "phonelink/instance_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace kestrel {

namespace {

const QByteArray kActivate = "activate\n";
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
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kActivate.size()) socket->abort();
                    return;
                }
                if (socket->readLine(kActivate.size() + 1) == kActivate) {
                    emit activationRequested();
                    socket->write(kActivated);
                }
                socket->disconnectFromServer();
            });
        }
    });
    return server_->listen(activationPath_);
}

bool InstanceLock::askHolderToActivate(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(activationPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine(kActivated.size() + 1) == kActivated;
}

}  // namespace kestrel
