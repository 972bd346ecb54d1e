#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel {

// One chunk of a ROM as it travels on the link: a property-list dictionary.
struct WatchROMChunkPacket {
    QString transferID;
    QString md5;
    QString name;
    qint64 fileSize = 0;
    qint64 chunkIndex = 0;
    qint64 totalChunks = 0;
    qint64 offset = 0;  // carried, never read by the watch
    QByteArray data;

    friend bool operator==(const WatchROMChunkPacket&, const WatchROMChunkPacket&) = default;
};

// Binary or XML property list; every key required, extra keys ignored. Throws WatchError with the
// decoder's description.
WatchROMChunkPacket decodeWatchROMChunkPacket(const QByteArray& bytes);

enum class PropertyListFormat { binary, xml };
QByteArray encodeWatchROMChunkPacket(const WatchROMChunkPacket& packet,
                                     PropertyListFormat format = PropertyListFormat::binary);

}  // namespace kestrel
