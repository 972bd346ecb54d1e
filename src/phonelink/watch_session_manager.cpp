/*
 * Puts together a ROM that the phone sends in chunks, takes in whole files, and keeps the
 * published status in step. Callbacks arrive on the link's delivery thread. Chunks move on to a
 * serial queue, which owns the transfer record and writes the partial file; results are posted to
 * the main thread, which owns the status and the idle timer. A failed request, a refused chunk and
 * a time-out end alike: the record and partial file go first, on the chunk queue, then the status
 * changes on the main thread.
 */
#include "phonelink/watch_session_manager.h"

#include <QFile>
#include <algorithm>
#include <cmath>

#include "phonelink/file_name_rule.h"
#include "phonelink/local_socket_link.h"
#include "phonelink/save_state_receipt.h"
#include "phonelink/transfer_failure.h"
#include "phonelink/watch_error.h"

namespace kestrel {

namespace {

std::optional<QString> textValue(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    // Compared by type because toString() would also turn a number into text. A missing key gives
    // an invalid QVariant and fails here too.
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// A number truncated to a signed 64-bit integer; absent for anything else, including values that
// do not fit.
std::optional<qint64> integerValue(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return value.toLongLong();
        case QMetaType::Double: {
            const double number = std::trunc(value.toDouble());
            // The upper test is >= because 2^63 is exact as a double but one more than the largest
            // qint64, while -2^63 still fits. A value of 1048576.9 is already 1048576 here.
            if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
                return std::nullopt;
            }
            return static_cast<qint64>(number);
        }
        default:
            return std::nullopt;
    }
}

template <typename T>
QVariant toVariant(const std::optional<T>& value) {
    // An absent value becomes an invalid QVariant, which QML sees as undefined and not as 0.
    return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

WatchSessionManager::WatchSessionManager(WatchLink& link, WatchROMStore& store, std::chrono::milliseconds idleTimeout,
                                         std::unique_ptr<CancellableDelay> idleDelay, QObject* parent)
    : QObject(parent),
      link_(link),
      store_(store),
      idleTimeout_(idleTimeout),
      idleTimeoutWorkItem_(idleDelay ? std::move(idleDelay) : std::make_unique<TimerDelay>()),
      lifetime_(std::make_shared<Lifetime>()),
      chunkQueue_(QStringLiteral("org.kestrel.watch.rom-chunks"), QThread::HighPriority) {
    // Set before activation, like the delegate, so that a callback which activation sets off finds
    // the manager in place.
    lifetime_->manager = this;
    link_.setDelegate(this);
    link_.activate();
}

WatchSessionManager::~WatchSessionManager() {
    // The order matters. The delegate goes first, to stop new callbacks. Clearing the pointer
    // under the mutex waits for an error handler already inside failTransfer, which still needs
    // the chunk queue. The queue stops last because its tasks hold `this`.
    link_.setDelegate(nullptr);
    {
        std::lock_guard lock(lifetime_->mutex);
        lifetime_->manager = nullptr;
    }
    chunkQueue_.stop();
}

WatchSessionManager& WatchSessionManager::shared() {
    // Neither object is ever deleted. The first call belongs on the main thread, since queueOnMain
    // posts to the thread that created the manager.
    static LocalSocketLink* link = new LocalSocketLink(LocalSocketLink::Role::watch);
    static WatchSessionManager* manager = new WatchSessionManager(*link, WatchROMStore::shared());
    return *manager;
}

// ---- Requests (main thread)

void WatchSessionManager::requestROMList() {
    if (!link_.isReachable()) return;
    link_.sendMessage({{QStringLiteral("requestROMList"), true}}, {});
}

// True means the request went to the link, not that a ROM will come. False means the phone is out
// of reach or another transfer is pending.
bool WatchSessionManager::requestROM(const QString& md5, const QString& name, std::optional<qint64> fileSize) {
    if (!link_.isReachable()) return false;
    if (status_.pendingTransferMD5) return false;
    // Armed at once, so a phone that never answers does not leave the request pending for good.
    queueOnMain([this, md5, name, fileSize] {
        setTransferStatus({md5, name, fileSize, 0, std::nullopt});
        scheduleIdleTimeout(md5);
    });
    // The link may keep the handler longer than the manager exists, hence the weak reference. The
    // mutex stays locked during the call, so the destructor waits until failTransfer has returned.
    std::weak_ptr<Lifetime> lifetime = lifetime_;
    link_.sendMessage({{QStringLiteral("requestROM"), md5}}, [lifetime, md5](const QString& description) {
        if (std::shared_ptr<Lifetime> alive = lifetime.lock()) {
            std::lock_guard lock(alive->mutex);
            if (alive->manager) alive->manager->failTransfer(md5, description);
        }
    });
    return true;
}

// ---- Link callbacks (delivery thread)

void WatchSessionManager::activationDidComplete() {
    queueOnMain([this] {
        setPhoneReachable(link_.isReachable());
        applyApplicationContext(link_.receivedApplicationContext());
    });
}

void WatchSessionManager::reachabilityDidChange() {
    // Read when the task runs, not when the notice came, so after several quick changes the last
    // task publishes a current value.
    queueOnMain([this] { setPhoneReachable(link_.isReachable()); });
}

void WatchSessionManager::didReceiveApplicationContext(const QVariantMap& context) {
    queueOnMain([this, context] { applyApplicationContext(context); });
}

void WatchSessionManager::didReceiveMessageData(const QByteArray& data, WatchReplyHandler reply) {
    // The serial queue keeps the arrival order that the index check in handleChunk relies on. The
    // reply goes along and is sent after the chunk is handled, so "ok" means its data was written.
    chunkQueue_.async([this, data, reply = std::move(reply)] { processChunkMessage(data, reply); });
}

void WatchSessionManager::didReceiveFile(const QString& path, const QVariantMap& metadata) {
    const QString md5 = textValue(metadata, "romMD5").value_or(QString());
    const std::optional<QString> fileType = textValue(metadata, "fileType");
    if (fileType == QStringLiteral("rom")) {
        const QString name = textValue(metadata, "romName").value_or(md5);
        const std::optional<qint64> fileSize = integerValue(metadata, "romFileSize");
        store_.removePartialFile(md5);
        std::optional<WatchError> failure;
        const bool ok = store_.importTransferredROM(path, md5, name, fileSize, &failure);
        const QString message = failure ? transferFailureText(*failure) : QString(kFileImportFailedText);
        queueOnMain([this, ok, md5, message] { finishFileImport(ok, md5, message); });
    } else if (fileType == QStringLiteral("savestate")) {
        receiveStateFromPhone(store_.saveStatesDirectory(), store_.romsDirectory(), path, metadata, store_.log());
    }
}

// ---- Main thread

void WatchSessionManager::applyApplicationContext(const QVariantMap& context) {
    const std::optional<QString> update = textValue(context, "romListUpdate");
    if (!update) return;
    std::optional<QList<WatchROMInfo>> list = decodeROMList(update->toUtf8());
    if (!list) return;
    romList_ = std::move(*list);
    emit romListChanged();
}

void WatchSessionManager::finishFileImport(bool ok, const QString& md5, const QString& message) {
    if (ok) {
        clearPendingTransfer();
        return;
    }
    if (status_.pendingTransferMD5 != md5) return;
    idleTimeoutWorkItem_->cancel();
    setTransferStatus({std::nullopt, std::nullopt, std::nullopt, std::nullopt, message});
}

void WatchSessionManager::clearPendingTransfer() {
    idleTimeoutWorkItem_->cancel();
    setTransferStatus({});
}

void WatchSessionManager::scheduleIdleTimeout(const QString& md5) {
    // Each call restarts the wait, so it limits silence and not the whole transfer. With the
    // default 20 s, chunks at 0 s and 15 s move the deadline from 20 s to 35 s.
    idleTimeoutWorkItem_->cancel();
    idleTimeoutWorkItem_->schedule(idleTimeout_, [this, md5] { failTransfer(md5, QString(kTransferPausedText)); });
}

void WatchSessionManager::failTransfer(const QString& md5, const QString& message) {
    // Queued because the record and partial file are worked on there; a chunk being written is
    // finished before its file is deleted.
    chunkQueue_.async([this, md5, message] { endTransfer(md5, message); });
}

void WatchSessionManager::endTransfer(const QString& md5, const QString& message) {
    if (activeChunkTransfer_ && activeChunkTransfer_->md5 == md5) activeChunkTransfer_.reset();
    store_.removePartialFile(md5);
    queueOnMain([this, md5, message] {
        // Checked when the task runs, because the status may have moved on to another ROM or been
        // cleared since the failure.
        if (status_.pendingTransferMD5 != md5) return;
        idleTimeoutWorkItem_->cancel();
        setTransferStatus({std::nullopt, std::nullopt, std::nullopt, std::nullopt, message});
    });
}

void WatchSessionManager::setTransferStatus(TransferStatus status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit transferStatusChanged();
}

void WatchSessionManager::setPhoneReachable(bool reachable) {
    if (reachable == isPhoneReachable_) return;
    isPhoneReachable_ = reachable;
    emit isPhoneReachableChanged();
}

void WatchSessionManager::queueOnMain(std::function<void()> task) {
    // Queued even when called on the main thread, so tasks run in posting order. Qt drops those
    // still waiting when the manager is destroyed.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// ---- Chunk queue

void WatchSessionManager::processChunkMessage(const QByteArray& data, const WatchReplyHandler& reply) {
    QString replyText = QStringLiteral("ok");
    try {
        const WatchROMChunkPacket packet = decodeWatchROMChunkPacket(data);
        // Noted now because handleChunk may clear the record. If chunk 3 of one ROM arrives while
        // another is active, the record is cleared, and this copy tells endRefusedTransfer which
        // transfer was lost. A packet that does not decode skips all this and just gets the error
        // as its reply.
        const std::optional<QString> activeMD5 =
            activeChunkTransfer_ ? std::optional(activeChunkTransfer_->md5) : std::nullopt;
        try {
            handleChunk(packet);
        } catch (const WatchError& error) {
            endRefusedTransfer(packet.md5, activeChunkTransfer_ ? std::nullopt : activeMD5, error);
            throw;
        }
    } catch (const WatchError& error) {
        replyText = error.description();
    }
    if (reply) reply(replyText.toUtf8());
}

// The phone stops at a refusal, so the watch shows the cause at once instead of waiting for the
// time-out. A payload that names no file of ours (a bad MD5, or one that does not decode) ends
// nothing.
void WatchSessionManager::endRefusedTransfer(const QString& md5, const std::optional<QString>& droppedMD5,
                                             const WatchError& error) {
    if (!isSafeFileNameComponent(md5)) return;
    const QString message = transferFailureText(error);
    endTransfer(md5, message);
    if (droppedMD5 && *droppedMD5 != md5) endTransfer(*droppedMD5, message);
}

void WatchSessionManager::handleChunk(const WatchROMChunkPacket& packet) {
    // Comes before a path is built, since the packet's MD5 becomes a file name.
    if (!isSafeFileNameComponent(packet.md5)) throw WatchError::checksumMismatch();
    const QString partialPath = store_.partialFilePath(packet.md5);

    if (packet.chunkIndex == 0) {
        // The transfer this one replaces can never finish: its partial file goes with it.
        if (activeChunkTransfer_ && activeChunkTransfer_->md5 != packet.md5) {
            store_.removePartialFile(activeChunkTransfer_->md5);
        }
        store_.removePartialFile(packet.md5);
        QFile(partialPath).open(QIODevice::WriteOnly);
        activeChunkTransfer_ =
            ActiveChunkTransfer{packet.transferID, packet.md5, packet.name, packet.fileSize, packet.totalChunks, 0, 0};
        // Posted before the checks below, so a refusal of this same chunk finds its MD5 in the
        // status and can show its message, even for a transfer nobody requested here.
        queueOnMain([this, packet] { setTransferStatus({packet.md5, packet.name, packet.fileSize, 0, std::nullopt}); });
    }

    // Holds by construction right after chunk 0. A repeated later chunk fails: once chunk 3 is
    // stored, 4 is expected, and a second 3 ends the transfer.
    const bool accepted = activeChunkTransfer_ && activeChunkTransfer_->transferID == packet.transferID &&
                          activeChunkTransfer_->md5 == packet.md5 &&
                          activeChunkTransfer_->expectedChunkIndex == packet.chunkIndex;
    if (!accepted) {
        store_.removePartialFile(packet.md5);
        activeChunkTransfer_.reset();
        throw WatchError::outOfOrder();
    }

    // Data beyond what was announced, or beyond what any ROM needs, can only be refused at the last
    // chunk; it is refused now, before it takes room on disk.
    const qint64 bound = std::min(activeChunkTransfer_->fileSize, kMaxChunkedROMSize);
    // With 10 bytes announced, chunks of 4 and 4 leave room for 2, so a third chunk of 3 bytes is
    // refused.
    if (packet.data.size() > bound - activeChunkTransfer_->receivedBytes) {
        store_.removePartialFile(packet.md5);
        activeChunkTransfer_.reset();
        throw WatchError::missingData();
    }

    // ExistingOnly makes a missing partial file fail here; otherwise the append would start a new
    // file in the middle of the ROM.
    QFile partial(partialPath);
    if (!partial.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        throw WatchError::platform(partial.errorString());
    }
    const qint64 previousSize = partial.size();
    if (!partial.seek(previousSize)) {
        const QString error = partial.errorString();
        partial.close();
        throw WatchError::platform(error);
    }
    // A short write is cut back off, so the same chunk can be sent again.
    if (partial.write(packet.data) != packet.data.size() || !partial.flush()) {
        const QString error = partial.errorString();
        partial.resize(previousSize);
        partial.close();
        throw WatchError::platform(error);
    }
    partial.close();
    activeChunkTransfer_->receivedBytes += packet.data.size();
    activeChunkTransfer_->expectedChunkIndex = packet.chunkIndex + 1;
    const qint64 receivedBytes = activeChunkTransfer_->receivedBytes;

    queueOnMain([this, packet, receivedBytes] {
        setTransferStatus({packet.md5, packet.name, packet.fileSize, receivedBytes, std::nullopt});
        scheduleIdleTimeout(packet.md5);
    });

    if (packet.chunkIndex + 1 == packet.totalChunks) {
        // The bound above rules out too many bytes, so a difference means too few, such as 4 + 4 +
        // 1 for 10.
        if (receivedBytes == packet.fileSize) {
            // If this throws, the record is still set, and processChunkMessage has endTransfer
            // clear it and delete the partial file.
            store_.finalizeChunkedROM(packet.md5, packet.name, receivedBytes);
            activeChunkTransfer_.reset();
            // Posted after the progress task, so it also cancels the timer that task arms.
            queueOnMain([this] { clearPendingTransfer(); });
        } else {
            store_.removePartialFile(packet.md5);
            activeChunkTransfer_.reset();
            throw WatchError::missingData();
        }
    }
}

std::optional<ActiveChunkTransfer> WatchSessionManager::activeChunkTransferSnapshot() {
    std::optional<ActiveChunkTransfer> snapshot;
    chunkQueue_.sync([&] { snapshot = activeChunkTransfer_; });
    return snapshot;
}

QVariant WatchSessionManager::pendingTransferMD5Value() const {
    return toVariant(status_.pendingTransferMD5);
}
QVariant WatchSessionManager::pendingTransferNameValue() const {
    return toVariant(status_.pendingTransferName);
}
QVariant WatchSessionManager::pendingTransferBytesValue() const {
    return toVariant(status_.pendingTransferBytes);
}
QVariant WatchSessionManager::receivedTransferBytesValue() const {
    return toVariant(status_.receivedTransferBytes);
}
QVariant WatchSessionManager::transferErrorMessageValue() const {
    return toVariant(status_.transferErrorMessage);
}

}  // namespace kestrel
