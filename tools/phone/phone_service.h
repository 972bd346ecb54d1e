#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "phonelink/local_socket_link.h"
#include "phonelink/watch_rom_info.h"

namespace kestrel::phone {

// Faults the phone can play on purpose, to show how the watch copes.
enum class Fault {
    none,
    wrongMD5,
    slashMD5,
    duplicateChunk,
    skipChunk,
    truncatedFrame,
    disconnect,
    wrongSize,      // announces one byte more than it sends
    ignoreRequest,  // never answers a request for a ROM
    oversize,       // announces 1 byte and sends the whole ROM
    stall,          // sends half a frame, then nothing, and keeps the connection
};

struct ServeOptions {
    QString romsDirectory;
    QString statesDirectory;
    qint64 chunkSize = 16 * 1024;
    bool asFile = false;
    Fault fault = Fault::none;
    int disconnectAfterChunks = 0;
};

// Prints one line on standard output.
void say(const QString& line);

// The phone's side of `serve`: publishes the ROM folder as the application context, answers the
// watch's requests with chunks or files, and keeps the save states the watch sends.
class PhoneService : public QObject, private WatchLinkDelegate {
    Q_OBJECT

public:
    PhoneService(const LocalSocketLink::Options& linkOptions, ServeOptions options);
    ~PhoneService() override;

private:
    struct ROM {
        WatchROMInfo info;
        QString path;
    };
    struct Transfer {
        ROM rom;
        QByteArray bytes;
        QString transferID;
        QString sentMD5;
        qint64 totalChunks = 0;
        qint64 next = 0;  // index of the chunk to send next
        qint64 sent = 0;  // chunks answered with "ok"
        bool duplicated = false;
    };

    // Link callbacks, on the link's thread: handed to the main thread.
    void reachabilityDidChange() override;
    void didReceiveMessage(const QVariantMap& message) override;
    void didReceiveFile(const QString& path, const QVariantMap& metadata) override;

    void publishROMList();
    QList<ROM> scanROMs();
    void sendROM(const QString& md5);
    void sendNextChunk();
    void chunkAnswered(const QString& reply);
    void endTransfer();
    void showProgress() const;

    std::unique_ptr<LocalSocketLink> link_;
    ServeOptions options_;
    bool reachable_ = false;
    std::optional<Transfer> transfer_;
    // MD5 texts of scanned files, kept while their size and time stay the same.
    QHash<QString, QPair<QString, QString>> md5Cache_;
};

}  // namespace kestrel::phone
