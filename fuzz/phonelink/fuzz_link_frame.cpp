// The frame reader takes the raw byte stream of a peer. The first byte chooses where the stream is
// cut in two, so frames that arrive in pieces are read too; the result must not depend on the cut.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "binary_plist_mutator.h"
#include "phonelink/link_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype cut = stream.isEmpty() ? 0 : data[0] % (stream.size() + 1);

    kestrel::LinkFrameReader whole;
    QList<kestrel::LinkFrame> wholeFrames;
    const bool wholeOk = whole.feed(stream, wholeFrames);

    kestrel::LinkFrameReader pieces;
    QList<kestrel::LinkFrame> pieceFrames;
    bool piecesOk = pieces.feed(stream.left(cut), pieceFrames);
    if (piecesOk) piecesOk = pieces.feed(stream.mid(cut), pieceFrames);

    if (wholeOk != piecesOk || wholeFrames.size() != pieceFrames.size()) __builtin_trap();
    return 0;
}

// One time in three, the object graph of one whole frame's body is edited and the frame's length
// prefix set to fit.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    if (seed % 3 == 0 && size > 5) {
        std::vector<std::size_t> frames;  // where each whole frame's prefix begins
        for (std::size_t at = 1; at + 4 <= size;) {
            const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                       (std::size_t{data[at + 2]} << 8) | data[at + 3];
            if (length > size - at - 4) break;
            frames.push_back(at);
            at += 4 + length;
        }
        if (!frames.empty()) {
            const std::size_t at = frames[(seed / 3) % frames.size()];
            const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                       (std::size_t{data[at + 2]} << 8) | data[at + 3];
            const auto body = kestrel::fuzz::mutateBinaryPlist({data + at + 4, length}, seed);
            if (body) {
                std::vector<std::uint8_t> out(data, data + at);
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.push_back(static_cast<std::uint8_t>(body->size() >> shift));
                out.insert(out.end(), body->begin(), body->end());
                out.insert(out.end(), data + at + 4 + length, data + size);
                if (const std::size_t written = kestrel::fuzz::replaceInput(out, data, maxSize)) return written;
            }
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
