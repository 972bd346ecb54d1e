#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "in_memory_link.h"
#include "phonelink/watch_rom_chunk_packet.h"
#include "phonelink/watch_session_manager.h"
#include "test_support.h"

namespace kestrel::test {

// A watch with its store and manager on an in-memory link, the time-out fired by hand.
struct ManagerFixture {
    QTemporaryDir docs;
    LogCapture log;
    WatchROMStore store{docs.path(), log.function()};
    InMemoryLink link;
    ManualDelay* delay = new ManualDelay;
    WatchSessionManager manager{link, store, kTransferIdleTimeout, std::unique_ptr<CancellableDelay>(delay)};
    // Every value the status took, in order, and whether each write happened on the main thread.
    QList<TransferStatus> statusHistory;
    bool statusOnlyOnMainThread = true;

    ManagerFixture() {
        QObject::connect(
            &manager, &WatchSessionManager::transferStatusChanged, &manager,
            [this] {
                statusHistory.append(manager.transferStatus());
                statusOnlyOnMainThread =
                    statusOnlyOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            },
            Qt::DirectConnection);
        settle();
    }

    QString romsDir() const { return docs.path() + QStringLiteral("/ROMs"); }
    QString partialPath(const QString& md5) const { return romsDir() + QLatin1Char('/') + md5 + ".nes.part"; }

    // Lets every hand-off already made run to its end: delivery thread, chunk queue, main thread.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            link.sync();
            manager.activeChunkTransferSnapshot();
            QCoreApplication::processEvents();
        }
    }

    void send(const WatchROMChunkPacket& packet, bool withReply = true) {
        link.deliverData(encodeWatchROMChunkPacket(packet), withReply);
        settle();
    }
};

inline QList<WatchROMChunkPacket> chunksOf(const QByteArray& rom, int chunkSize, const QString& transferID = "T1",
                                           const QString& name = "Game") {
    QList<WatchROMChunkPacket> packets;
    const QString md5 = md5Of(rom);
    const qint64 total = rom.isEmpty() ? 1 : (rom.size() + chunkSize - 1) / chunkSize;
    for (qint64 i = 0; i < total; ++i) {
        packets.append({transferID, md5, name, rom.size(), i, total, i * chunkSize, rom.mid(i * chunkSize, chunkSize)});
    }
    return packets;
}

}  // namespace kestrel::test
