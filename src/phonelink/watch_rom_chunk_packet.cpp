/*
 * Converts a chunk packet between its struct and the bytes of a property list. Decoding goes step
 * by step: the bytes must parse, the root must be a dictionary, and the required keys must hold
 * the expected types. The first step that fails throws, and no partly filled packet is returned.
 * Chunk order and sizes are left to the receiver of the packet.
 */
#include "phonelink/watch_rom_chunk_packet.h"

#include <QVariantMap>

#include "phonelink/property_list.h"
#include "phonelink/watch_error.h"

namespace kestrel {

namespace {

WatchError decodingError(const QString& description) {
    return {QStringLiteral("WatchROMChunkPacket"), -1, description};
}

// Returns a reference into `map`, so the map must outlive its use. The type must match exactly,
// although QVariant could convert: a fileSize sent as the text "1024" or as a double is refused.
const QVariant& required(const QVariantMap& map, const char* key, QMetaType::Type type) {
    auto it = map.constFind(QLatin1String(key));
    if (it == map.cend()) throw decodingError(QStringLiteral("Chunk packet has no value for \"%1\"").arg(key));
    if (it->metaType().id() != type) {
        throw decodingError(QStringLiteral("Chunk packet value for \"%1\" has the wrong type").arg(key));
    }
    return *it;
}

}  // namespace

WatchROMChunkPacket decodeWatchROMChunkPacket(const QByteArray& bytes) {
    QString error;
    const std::optional<QVariant> root = decodePropertyList(bytes, &error);
    if (!root) throw decodingError(error);
    if (root->metaType().id() != QMetaType::QVariantMap) {
        throw decodingError(QStringLiteral("Chunk packet is not a dictionary"));
    }
    const QVariantMap map = root->toMap();
    WatchROMChunkPacket packet;
    packet.transferID = required(map, "transferID", QMetaType::QString).toString();
    packet.md5 = required(map, "md5", QMetaType::QString).toString();
    packet.name = required(map, "name", QMetaType::QString).toString();
    packet.fileSize = required(map, "fileSize", QMetaType::LongLong).toLongLong();
    packet.chunkIndex = required(map, "chunkIndex", QMetaType::LongLong).toLongLong();
    packet.totalChunks = required(map, "totalChunks", QMetaType::LongLong).toLongLong();
    packet.offset = required(map, "offset", QMetaType::LongLong).toLongLong();
    packet.data = required(map, "data", QMetaType::QByteArray).toByteArray();
    return packet;
}

// The value types mirror what the decoder asks for: a qint64 is stored as LongLong, so changing a
// field to int here would make the decoder refuse the packet.
QByteArray encodeWatchROMChunkPacket(const WatchROMChunkPacket& packet, PropertyListFormat format) {
    const QVariantMap map{
        {QStringLiteral("transferID"), packet.transferID},
        {QStringLiteral("md5"), packet.md5},
        {QStringLiteral("name"), packet.name},
        {QStringLiteral("fileSize"), packet.fileSize},
        {QStringLiteral("chunkIndex"), packet.chunkIndex},
        {QStringLiteral("totalChunks"), packet.totalChunks},
        {QStringLiteral("offset"), packet.offset},
        {QStringLiteral("data"), packet.data},
    };
    return format == PropertyListFormat::binary ? encodeBinaryPropertyList(map) : encodeXmlPropertyList(map);
}

}  // namespace kestrel
