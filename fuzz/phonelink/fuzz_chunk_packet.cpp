// The chunk-packet decoder takes whatever the phone sends: it must either decode or throw its error.
#include <cstddef>
#include <cstdint>

#include "binary_plist_mutator.h"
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

// One time in three, the object graph of a binary packet is edited.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    if (seed % 3 == 0) {
        if (const auto out = kestrel::fuzz::mutateBinaryPlist({data, size}, seed)) {
            if (const std::size_t written = kestrel::fuzz::replaceInput(*out, data, maxSize)) return written;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
