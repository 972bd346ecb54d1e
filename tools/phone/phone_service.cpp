/*
 * Serves a folder of ROMs over the link and stores the save states that come back. Link events are
 * posted to the service's own thread, where the transfer state is used without a lock; received
 * files are stored on the link's thread instead. A ROM request goes from sendROM to sendNextChunk,
 * and an "ok" passes through chunkAnswered to the next chunk, so one chunk is under way at a time.
 * A lost connection, a refusal or a failed send ends the transfer.
 */
#include "phone_service.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>
#include <QtEndian>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <span>

#include "machine/md5.h"
#include "phonelink/file_name_rule.h"
#include "phonelink/link_frame.h"
#include "phonelink/watch_rom_chunk_packet.h"

namespace kestrel::phone {

namespace {

QString md5OfBytes(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return QString::fromLatin1(kestrel::md5Hex(std::span(data, static_cast<size_t>(bytes.size()))));
}

// Gives an empty string for a missing key and also for a value of another type: a number 5 yields
// no text, not "5". Callers thus treat both cases alike.
QString textOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

namespace {
// A progress bar is drawn on the terminal's current line; the next line of text starts below it.
std::atomic<bool> barOnScreen{false};
}  // namespace

// Called from the service's thread and from the link's, so the mutex keeps lines whole. The
// newline that ends a progress bar goes to stderr, where the bar was drawn, and is flushed before
// the text goes to stdout.
void say(const QString& line) {
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(mutex);
    if (barOnScreen.exchange(false)) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

PhoneService::PhoneService(const LocalSocketLink::Options& linkOptions, ServeOptions options)
    : link_(std::make_unique<LocalSocketLink>(LocalSocketLink::Role::phone, linkOptions)),
      options_(std::move(options)) {
    QDir().mkpath(options_.statesDirectory);
    // The delegate is in place before the link is activated, so that an early event already finds
    // its receiver.
    link_->setDelegate(this);
    link_->activate();
    // push-state, run beside this program, queues its files in the same folder; they go out from here.
    auto* flush = new QTimer(this);
    connect(flush, &QTimer::timeout, this, [this] { link_->flushQueuedFiles(); });
    flush->start(500);
    say(QStringLiteral("waiting for the watch at ") + link_->socketPath());
}

PhoneService::~PhoneService() {
    // The link goes first, so none of its handlers can reach this object any more.
    link_->setDelegate(nullptr);
    link_.reset();
}

void PhoneService::reachabilityDidChange() {
    // Read on the calling thread and carried along by value, so the posted call works with the
    // state as it was at this event.
    const bool reachable = link_->isReachable();
    QMetaObject::invokeMethod(
        this,
        [this, reachable] {
            // Repeated reports of one state are dropped; otherwise a connection could publish the
            // list twice.
            if (reachable == reachable_) return;
            reachable_ = reachable;
            if (reachable) {
                say(QStringLiteral("connected to the watch"));
                publishROMList();
            } else {
                say(QStringLiteral("watch disconnected"));
                if (transfer_) {
                    say(QStringLiteral("transfer of ") + transfer_->rom.info.name + QStringLiteral(" interrupted"));
                    endTransfer();
                }
            }
        },
        Qt::QueuedConnection);
}

void PhoneService::didReceiveMessage(const QVariantMap& message) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            // A message with both keys gets the list only, as this key is tested first. A
            // requestROM value that is no text becomes an empty string and ends as an unknown ROM.
            if (message.contains(QStringLiteral("requestROMList"))) {
                say(QStringLiteral("watch asked for the ROM list"));
                publishROMList();
            } else if (message.contains(QStringLiteral("requestROM"))) {
                sendROM(textOf(message, "requestROM"));
            } else {
                say(QStringLiteral("ignored a message with keys ") + message.keys().join(QStringLiteral(", ")));
            }
        },
        Qt::QueuedConnection);
}

void PhoneService::didReceiveFile(const QString& path, const QVariantMap& metadata) {
    // Runs on the link's thread: the file is gone once this returns.
    const QString fileType = textOf(metadata, "fileType");
    if (fileType != QStringLiteral("savestate")) {
        say(QStringLiteral("ignored a received file of type \"") + fileType + QLatin1Char('"'));
        return;
    }
    const QString md5 = textOf(metadata, "romMD5");
    // The MD5 comes from the watch and becomes part of a file name, so it is checked before a path
    // is built from it.
    if (!isSafeFileNameComponent(md5)) {
        say(QStringLiteral("refused a save state with an invalid ROM MD5"));
        return;
    }
    QFile source(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier save state of this ROM as it was. A write error also makes commit() fail,
    // which is why the result of write() is not tested.
    QSaveFile destination(options_.statesDirectory + QLatin1Char('/') + md5 + QStringLiteral(".watchstate"));
    if (!source.open(QIODevice::ReadOnly) || !destination.open(QIODevice::WriteOnly)) {
        say(QStringLiteral("could not store the save state for ") + md5);
        return;
    }
    const QByteArray bytes = source.readAll();
    destination.write(bytes);
    if (!destination.commit()) {
        say(QStringLiteral("could not store the save state for ") + md5);
        return;
    }
    say(QStringLiteral("stored save state %1.watchstate (%2 bytes)").arg(md5).arg(bytes.size()));
}

// Lists the ROM files in name order with the MD5 of their whole content. A file is hashed again
// only when its stamp of size and modification time differs from the cached one; 40976 bytes
// changed at 1000 ms give 40976:1000. One that needs hashing but cannot be opened is left out.
QList<PhoneService::ROM> PhoneService::scanROMs() {
    QList<ROM> roms;
    const QFileInfoList files = QDir(options_.romsDirectory)
                                    .entryInfoList({QStringLiteral("*.nes"), QStringLiteral("*.NES")},
                                                   QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString stamp = QStringLiteral("%1:%2").arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
        auto cached = md5Cache_.constFind(file.absoluteFilePath());
        QString md5;
        if (cached != md5Cache_.cend() && cached->first == stamp) {
            md5 = cached->second;
        } else {
            QFile rom(file.absoluteFilePath());
            if (!rom.open(QIODevice::ReadOnly)) continue;
            md5 = md5OfBytes(rom.readAll());
            md5Cache_.insert(file.absoluteFilePath(), {stamp, md5});
        }
        roms.append({{file.completeBaseName(), md5, file.size()}, file.absoluteFilePath()});
    }
    return roms;
}

void PhoneService::publishROMList() {
    QList<WatchROMInfo> list;
    for (const ROM& rom : scanROMs()) list.append(rom.info);
    link_->updateApplicationContext({{QStringLiteral("romListUpdate"), QString::fromUtf8(encodeROMList(list))}});
    say(QStringLiteral("published %1 ROM%2").arg(list.size()).arg(list.size() == 1 ? "" : "s"));
}

void PhoneService::sendROM(const QString& md5) {
    // There is a single transfer_, so a request during a transfer is dropped, not queued.
    if (transfer_) {
        say(QStringLiteral("watch asked for ") + md5 + QStringLiteral(" while a transfer runs; ignored"));
        return;
    }
    std::optional<ROM> found;
    // The folder is scanned again, so a ROM changed since the list went out no longer matches. Of
    // several files with the same content, the last in name order is sent.
    for (const ROM& rom : scanROMs()) {
        if (rom.info.md5 == md5) found = rom;
    }
    if (!found) {
        say(QStringLiteral("watch asked for an unknown ROM ") + md5);
        return;
    }
    say(QStringLiteral("watch asked for ") + found->info.name + QStringLiteral(" (") + md5 + QLatin1Char(')'));
    if (options_.fault == Fault::ignoreRequest) {
        say(QStringLiteral("not answering"));
        return;
    }
    QFile file(found->path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("could not read ") + found->path);
        return;
    }
    // Only the last digit changes, so the length stays right while the value is sure to differ: a
    // final 7 becomes 0, a final 0 becomes 1.
    const QString wrongMD5 = md5.left(31) + (md5.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0'));
    // In this mode transfer_ stays empty, so there is no progress bar and a further request is not
    // held off. Of the faults handled from here on, only wrongMD5 has an effect.
    if (options_.asFile) {
        QString path = found->path;
        QTemporaryFile corrupted;
        if (options_.fault == Fault::wrongMD5) {
            // The right MD5 in the metadata, one bit wrong in the file.
            QByteArray bytes = file.readAll();
            if (!bytes.isEmpty()) bytes[0] = char(bytes[0] ^ 1);
            // The link gets this file by its path, so flush() is needed to move the bytes out of
            // this object's buffer first.
            if (!corrupted.open() || corrupted.write(bytes) != bytes.size() || !corrupted.flush()) {
                say(QStringLiteral("could not write a corrupted copy"));
                return;
            }
            path = corrupted.fileName();
        }
        link_->transferFile(path, {{QStringLiteral("fileType"), QStringLiteral("rom")},
                                   {QStringLiteral("romMD5"), md5},
                                   {QStringLiteral("romName"), found->info.name},
                                   {QStringLiteral("romFileSize"), file.size()}});
        say(QStringLiteral("sent ") + found->info.name + QStringLiteral(" as one file"));
        return;
    }
    Transfer transfer;
    transfer.rom = *found;
    transfer.bytes = file.readAll();
    transfer.transferID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Rounds up: 40976 bytes in chunks of 16384 make 3. An empty file still gets one chunk, which
    // carries no data.
    transfer.totalChunks = std::max<qint64>(1, (transfer.bytes.size() + options_.chunkSize - 1) / options_.chunkSize);
    transfer.sentMD5 = md5;
    if (options_.fault == Fault::wrongMD5) {
        transfer.sentMD5 = wrongMD5;
    } else if (options_.fault == Fault::slashMD5) {
        transfer.sentMD5 = QStringLiteral("../") + md5;
    }
    transfer_ = std::move(transfer);
    say(QStringLiteral("sending %1 in %2 chunks of up to %3 bytes")
            .arg(transfer_->rom.info.name)
            .arg(transfer_->totalChunks)
            .arg(options_.chunkSize));
    sendNextChunk();
}

// Needs transfer_ to be set, and returns without waiting for the answer. With skipChunk, index 2
// goes out in place of 1 while next stays 1; that takes at least three chunks.
void PhoneService::sendNextChunk() {
    Transfer& transfer = *transfer_;
    qint64 index = transfer.next;
    if (options_.fault == Fault::skipChunk && index == 1 && transfer.totalChunks > 2) index = 2;
    // mid() cuts the last chunk short: for 40976 bytes, chunk 2 starts at 32768 and holds 8208.
    // oversize and wrongSize alter the announced size only, not the data.
    const WatchROMChunkPacket packet{transfer.transferID,
                                     transfer.sentMD5,
                                     transfer.rom.info.name,
                                     options_.fault == Fault::oversize
                                         ? 1
                                         : transfer.bytes.size() + (options_.fault == Fault::wrongSize ? 1 : 0),
                                     index,
                                     transfer.totalChunks,
                                     index * options_.chunkSize,
                                     transfer.bytes.mid(index * options_.chunkSize, options_.chunkSize)};
    const QByteArray payload = encodeWatchROMChunkPacket(packet);
    if (options_.fault == Fault::truncatedFrame && index == transfer.totalChunks - 1) {
        // A frame whose body stops short: what a broken peer might send.
        LinkFrame frame;
        frame.kind = LinkFrame::Kind::data;
        frame.id = 1;
        frame.bytes = payload;
        frame.replyWanted = true;
        QByteArray bytes = encodeLinkFrame(frame);
        const qsizetype body = (bytes.size() - kLinkFrameHeaderSize) / 2;
        bytes.truncate(kLinkFrameHeaderSize + body);
        // The length field is set to the halved body, so a body of 1000 bytes becomes a complete
        // frame of 500 whose packet ends early.
        qToBigEndian(static_cast<quint32>(body), bytes.data());
        link_->writeRawBytes(bytes);
        say(QStringLiteral("sent a truncated frame for chunk %1/%2").arg(index + 1).arg(transfer.totalChunks));
        endTransfer();
        return;
    }
    if (options_.fault == Fault::stall && index == 1) {
        // The start of a frame and then nothing, with the connection kept open.
        LinkFrame frame;
        frame.kind = LinkFrame::Kind::data;
        frame.id = 1;
        frame.bytes = payload;
        frame.replyWanted = true;
        const QByteArray bytes = encodeLinkFrame(frame);
        // Here the length field still announces the full body, so the receiver is left waiting for
        // the rest. A ROM of one chunk has no index 1 and is sent normally.
        link_->writeRawBytes(bytes.left(bytes.size() / 2));
        say(QStringLiteral("stalled inside the frame of chunk %1/%2").arg(index + 1).arg(transfer.totalChunks));
        endTransfer();
        return;
    }
    // Both handlers only post to the service's thread. The transfer may have ended by the time the
    // call runs there, for instance because the watch disconnected, hence the tests of transfer_.
    link_->sendMessageData(
        payload,
        [this](const QByteArray& reply) {
            const QString text = QString::fromUtf8(reply);
            QMetaObject::invokeMethod(
                this, [this, text] { chunkAnswered(text); }, Qt::QueuedConnection);
        },
        [this, index](const QString& description) {
            QMetaObject::invokeMethod(
                this,
                [this, index, description] {
                    if (!transfer_) return;
                    say(QStringLiteral("chunk %1 not delivered: %2").arg(index + 1).arg(description));
                    endTransfer();
                },
                Qt::QueuedConnection);
        });
}

void PhoneService::chunkAnswered(const QString& reply) {
    if (!transfer_) return;
    Transfer& transfer = *transfer_;
    if (reply != QStringLiteral("ok")) {
        say(QStringLiteral("watch refused chunk %1/%2: %3")
                .arg(transfer.next + 1)
                .arg(transfer.totalChunks)
                .arg(reply));
        endTransfer();
        return;
    }
    // sent counts accepted chunks, next is the index to send. With duplicateChunk and 3 chunks the
    // indexes go 0, 1, 1, 2, so sent ends at 4 and next at 3.
    ++transfer.sent;
    if (options_.fault == Fault::duplicateChunk && transfer.next == 1 && !transfer.duplicated) {
        transfer.duplicated = true;  // the same chunk once more
    } else {
        ++transfer.next;
    }
    showProgress();
    // Tested before the normal end, so a count equal to the number of chunks still hangs up.
    // exit(0) makes exec() in main return, and the service is destroyed there.
    if (options_.fault == Fault::disconnect && transfer.sent >= options_.disconnectAfterChunks) {
        say(QStringLiteral("hanging up after %1 chunks").arg(transfer.sent));
        link_->disconnectPeer();
        QCoreApplication::exit(0);
        return;
    }
    if (transfer.next >= transfer.totalChunks) {
        say(QStringLiteral("sent %1 (%2 bytes in %3 chunks)")
                .arg(transfer.rom.info.name)
                .arg(transfer.bytes.size())
                .arg(transfer.totalChunks));
        endTransfer();
        return;
    }
    sendNextChunk();
}

// Frees the ROM bytes and lets the next request in. A caller's reference into transfer_ is invalid
// afterwards, so callers write their message first and then return.
void PhoneService::endTransfer() {
    transfer_.reset();
}

void PhoneService::showProgress() const {
    if (!isatty(STDERR_FILENO)) return;
    const int width = 30;
    // totalChunks is at least 1, so the division is defined. With 1 of 4 chunks done, 7.5 is cut
    // to 7 marks and 23 dashes, and the bar shows 25%.
    const double part = double(transfer_->next) / double(transfer_->totalChunks);
    const int filled = static_cast<int>(part * width);
    // The carriage return redraws the bar in place. The name is filled in last, so a percent sign
    // in it is not taken for a placeholder.
    const QString bar = QStringLiteral("\r[%1%2] %3% %4")
                            .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                            .arg(static_cast<int>(part * 100), 3)
                            .arg(transfer_->rom.info.name);
    std::fputs(bar.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    barOnScreen = true;
}

}  // namespace kestrel::phone
