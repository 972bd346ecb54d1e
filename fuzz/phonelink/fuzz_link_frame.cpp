// The frame reader takes the raw byte stream of a peer. The first byte chooses where the stream is
// cut in two, so frames that arrive in pieces are read too; the result must not depend on the cut.
#include <cstddef>
#include <cstdint>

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
