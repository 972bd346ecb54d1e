// The chunk-packet decoder takes whatever the phone sends: it must either decode or throw its error.
#include <cstddef>
#include <cstdint>

#include "phonelink/watch_error.h"
#include "phonelink/watch_rom_chunk_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const kestrel::WatchROMChunkPacket packet = kestrel::decodeWatchROMChunkPacket(bytes);
        // What decodes must encode and decode again to the same packet.
        if (!(kestrel::decodeWatchROMChunkPacket(kestrel::encodeWatchROMChunkPacket(packet)) == packet))
            __builtin_trap();
    } catch (const kestrel::WatchError&) {
    }
    return 0;
}
