#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "phonelink/cancellable_delay.h"
#include "phonelink/serial_queue.h"
#include "phonelink/watch_error.h"
#include "phonelink/watch_link.h"
#include "phonelink/watch_rom_chunk_packet.h"
#include "phonelink/watch_rom_info.h"
#include "phonelink/watch_rom_store.h"

namespace kestrel {

// The transfer being reassembled on the chunk queue.
struct ActiveChunkTransfer {
    QString transferID;
    QString md5;
    QString name;
    qint64 fileSize = 0;
    qint64 totalChunks = 0;
    qint64 expectedChunkIndex = 0;
    qint64 receivedBytes = 0;

    friend bool operator==(const ActiveChunkTransfer&, const ActiveChunkTransfer&) = default;
};

// The five published fields of the transfer status, written together on the main thread.
struct TransferStatus {
    std::optional<QString> pendingTransferMD5;
    std::optional<QString> pendingTransferName;
    std::optional<qint64> pendingTransferBytes;
    std::optional<qint64> receivedTransferBytes;
    std::optional<QString> transferErrorMessage;

    friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

inline constexpr std::chrono::milliseconds kTransferIdleTimeout{20000};
// No chunked transfer takes more than this in all, whatever size it announces.
inline constexpr qint64 kMaxChunkedROMSize = 16 * 1024 * 1024;
inline constexpr const char* kTransferPausedText = "Transfer paused. Keep iPhone nearby and try again.";
inline constexpr const char* kFileImportFailedText = "Transfer failed. Try syncing this ROM again.";

// The watch's end of the phone link: reachability, the phone's ROM list, requests, the chunked
// transfer and received files. Lives on the main thread; published properties change only there.
class WatchSessionManager : public QObject, private WatchLinkDelegate {
    Q_OBJECT
    Q_PROPERTY(QList<kestrel::WatchROMInfo> romList READ romList NOTIFY romListChanged)
    Q_PROPERTY(bool isPhoneReachable READ isPhoneReachable NOTIFY isPhoneReachableChanged)
    Q_PROPERTY(QVariant pendingTransferMD5 READ pendingTransferMD5Value NOTIFY transferStatusChanged)
    Q_PROPERTY(QVariant pendingTransferName READ pendingTransferNameValue NOTIFY transferStatusChanged)
    Q_PROPERTY(QVariant pendingTransferBytes READ pendingTransferBytesValue NOTIFY transferStatusChanged)
    Q_PROPERTY(QVariant receivedTransferBytes READ receivedTransferBytesValue NOTIFY transferStatusChanged)
    Q_PROPERTY(QVariant transferErrorMessage READ transferErrorMessageValue NOTIFY transferStatusChanged)

public:
    // Becomes the link's delegate and activates it. `idleDelay` defaults to a timer; tests hand in
    // their own.
    WatchSessionManager(WatchLink& link, WatchROMStore& store,
                        std::chrono::milliseconds idleTimeout = kTransferIdleTimeout,
                        std::unique_ptr<CancellableDelay> idleDelay = nullptr, QObject* parent = nullptr);
    ~WatchSessionManager() override;

    // The process's manager on the local-socket link, with the shared store.
    static WatchSessionManager& shared();

    // The link itself: save states leave through its transferFile.
    WatchLink& session() const { return link_; }

    const QList<WatchROMInfo>& romList() const { return romList_; }
    bool isPhoneReachable() const { return isPhoneReachable_; }
    const TransferStatus& transferStatus() const { return status_; }
    const std::optional<QString>& pendingTransferMD5() const { return status_.pendingTransferMD5; }
    const std::optional<QString>& pendingTransferName() const { return status_.pendingTransferName; }
    const std::optional<qint64>& pendingTransferBytes() const { return status_.pendingTransferBytes; }
    const std::optional<qint64>& receivedTransferBytes() const { return status_.receivedTransferBytes; }
    const std::optional<QString>& transferErrorMessage() const { return status_.transferErrorMessage; }

    // Main thread.
    Q_INVOKABLE void requestROMList();
    bool requestROM(const QString& md5, const QString& name, std::optional<qint64> fileSize);
    Q_INVOKABLE bool requestROM(const kestrel::WatchROMInfo& rom) {
        return requestROM(rom.md5, rom.name, rom.fileSize);
    }
    void clearPendingTransfer();
    void scheduleIdleTimeout(const QString& md5);
    void applyApplicationContext(const QVariantMap& context);
    void finishFileImport(bool ok, const QString& md5, const QString& message = QString(kFileImportFailedText));

    // Any thread.
    void failTransfer(const QString& md5, const QString& message);

    // Chunk queue only: throws WatchError.
    void handleChunk(const WatchROMChunkPacket& packet);

    // Reads the transfer record on the chunk queue and waits for it; not from the chunk queue.
    std::optional<ActiveChunkTransfer> activeChunkTransferSnapshot();

signals:
    void romListChanged();
    void isPhoneReachableChanged();
    void transferStatusChanged();

private:
    // Link callbacks, on the link's delivery thread.
    void activationDidComplete() override;
    void reachabilityDidChange() override;
    void didReceiveApplicationContext(const QVariantMap& context) override;
    void didReceiveMessageData(const QByteArray& data, WatchReplyHandler reply) override;
    void didReceiveFile(const QString& path, const QVariantMap& metadata) override;

    void processChunkMessage(const QByteArray& data, const WatchReplyHandler& reply);
    // Chunk queue only: the first half of failTransfer, run in place.
    void endTransfer(const QString& md5, const QString& message);
    // Chunk queue only: `droppedMD5` is the active transfer the refusal dropped, if any.
    void endRefusedTransfer(const QString& md5, const std::optional<QString>& droppedMD5, const WatchError& error);
    void queueOnMain(std::function<void()> task);
    void setTransferStatus(TransferStatus status);
    void setPhoneReachable(bool reachable);

    QVariant pendingTransferMD5Value() const;
    QVariant pendingTransferNameValue() const;
    QVariant pendingTransferBytesValue() const;
    QVariant receivedTransferBytesValue() const;
    QVariant transferErrorMessageValue() const;

    // Lets handlers kept by the link reach the manager only while it exists.
    struct Lifetime {
        std::mutex mutex;
        WatchSessionManager* manager = nullptr;
    };

    WatchLink& link_;
    WatchROMStore& store_;
    std::chrono::milliseconds idleTimeout_;
    std::unique_ptr<CancellableDelay> idleTimeoutWorkItem_;
    std::shared_ptr<Lifetime> lifetime_;

    QList<WatchROMInfo> romList_;
    bool isPhoneReachable_ = false;
    TransferStatus status_;

    SerialQueue chunkQueue_;
    std::optional<ActiveChunkTransfer> activeChunkTransfer_;  // chunk queue only
};

}  // namespace kestrel
