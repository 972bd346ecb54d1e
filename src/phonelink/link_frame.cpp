/*
 * Turns a LinkFrame into length-prefixed bytes and back. Encoding writes only the fields that
 * belong to the frame's kind, and parsing demands the same fields with the same types, so the two
 * switches have to change together. LinkFrameReader sits in front of the parser: it collects
 * stream bytes, cuts out each complete body and passes it on. Once a frame is refused, the reader
 * takes nothing more until reset is called.
 */
#include "phonelink/link_frame.h"

#include <QtEndian>

#include "phonelink/property_list.h"

namespace kestrel {

namespace {

// These names are what travels under "kind", so both ends have to agree on them; changing one
// breaks the exchange with a peer that still uses the old name.
const char* kindName(LinkFrame::Kind kind) {
    switch (kind) {
        case LinkFrame::Kind::message:
            return "message";
        case LinkFrame::Kind::delivered:
            return "delivered";
        case LinkFrame::Kind::data:
            return "data";
        case LinkFrame::Kind::reply:
            return "reply";
        case LinkFrame::Kind::context:
            return "context";
        case LinkFrame::Kind::file:
            return "file";
        case LinkFrame::Kind::fileReceived:
            return "fileReceived";
        case LinkFrame::Kind::accepted:
            return "accepted";
        case LinkFrame::Kind::refused:
            return "refused";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// Searches through kindName, so the spelling is kept in one place. A kind left out of this list
// could still be encoded, but the parser would refuse it as unknown.
std::optional<LinkFrame::Kind> kindFromName(const QString& name) {
    for (LinkFrame::Kind kind : {LinkFrame::Kind::message, LinkFrame::Kind::delivered, LinkFrame::Kind::data,
                                 LinkFrame::Kind::reply, LinkFrame::Kind::context, LinkFrame::Kind::file,
                                 LinkFrame::Kind::fileReceived, LinkFrame::Kind::accepted, LinkFrame::Kind::refused}) {
        if (name == QLatin1String(kindName(kind))) return kind;
    }
    return std::nullopt;
}

// The stored type must match exactly. A string "5" under "id" fails here, although QVariant could
// convert it to a number.
bool has(const QVariantMap& map, const char* key, QMetaType::Type type) {
    auto it = map.constFind(QLatin1String(key));
    return it != map.cend() && it->metaType().id() == type;
}

}  // namespace

QByteArray encodeLinkFrame(const LinkFrame& frame) {
    QVariantMap map{{QStringLiteral("kind"), QString::fromLatin1(kindName(frame.kind))}};
    switch (frame.kind) {
        case LinkFrame::Kind::message:
            map.insert(QStringLiteral("id"), frame.id);
            map.insert(QStringLiteral("body"), frame.dictionary);
            break;
        case LinkFrame::Kind::delivered:
            map.insert(QStringLiteral("id"), frame.id);
            break;
        case LinkFrame::Kind::data:
            map.insert(QStringLiteral("id"), frame.id);
            map.insert(QStringLiteral("body"), frame.bytes);
            map.insert(QStringLiteral("replyWanted"), frame.replyWanted);
            break;
        case LinkFrame::Kind::reply:
            map.insert(QStringLiteral("id"), frame.id);
            map.insert(QStringLiteral("body"), frame.bytes);
            break;
        case LinkFrame::Kind::context:
            map.insert(QStringLiteral("body"), frame.dictionary);
            break;
        case LinkFrame::Kind::file:
            map.insert(QStringLiteral("transfer"), frame.transfer);
            // "body" is taken by the file's bytes, so the dictionary of this kind travels under a
            // key of its own.
            map.insert(QStringLiteral("metadata"), frame.dictionary);
            map.insert(QStringLiteral("body"), frame.bytes);
            break;
        case LinkFrame::Kind::fileReceived:
            map.insert(QStringLiteral("transfer"), frame.transfer);
            break;
        case LinkFrame::Kind::accepted:
            break;
        case LinkFrame::Kind::refused:
            map.insert(QStringLiteral("reason"), frame.reason);
            break;
    }
    const QByteArray body = encodeBinaryPropertyList(map);
    // The cap counts the body without its 4-byte prefix, as feed does: a body of exactly 8388608
    // bytes passes and one byte more gives an empty result, which callers must treat as not
    // sendable.
    if (body.isEmpty() || body.size() > kMaxLinkFrameSize) return {};
    QByteArray bytes(kLinkFrameHeaderSize, '\0');
    // Big-endian whatever the host's byte order: a body of 300 bytes gets the prefix 00 00 01 2C,
    // and the whole frame is 304 bytes long.
    qToBigEndian(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

std::optional<LinkFrame> parseLinkFrame(const QByteArray& body, QString* error) {
    QString ignored;
    // Gives the exits below a string to write to even when the caller passed null.
    if (!error) error = &ignored;
    const std::optional<QVariant> root = decodeBinaryPropertyList(body, error);
    if (!root) return std::nullopt;
    if (root->metaType().id() != QMetaType::QVariantMap) {
        *error = QStringLiteral("frame is not a dictionary");
        return std::nullopt;
    }
    const QVariantMap map = root->toMap();
    const std::optional<LinkFrame::Kind> kind = has(map, "kind", QMetaType::QString)
                                                    ? kindFromName(map.value(QStringLiteral("kind")).toString())
                                                    : std::nullopt;
    if (!kind) {
        *error = QStringLiteral("frame has no known kind");
        return std::nullopt;
    }
    LinkFrame frame;
    frame.kind = *kind;
    bool valid = true;
    // Can only turn valid from true to false, so one missing field condemns the frame whatever the
    // later checks find.
    const auto need = [&](const char* key, QMetaType::Type type) { valid = valid && has(map, key, type); };
    switch (frame.kind) {
        case LinkFrame::Kind::message:
            need("id", QMetaType::LongLong);
            need("body", QMetaType::QVariantMap);
            break;
        case LinkFrame::Kind::delivered:
            need("id", QMetaType::LongLong);
            break;
        case LinkFrame::Kind::data:
            need("id", QMetaType::LongLong);
            need("body", QMetaType::QByteArray);
            need("replyWanted", QMetaType::Bool);
            break;
        case LinkFrame::Kind::reply:
            need("id", QMetaType::LongLong);
            need("body", QMetaType::QByteArray);
            break;
        case LinkFrame::Kind::context:
            need("body", QMetaType::QVariantMap);
            break;
        case LinkFrame::Kind::file:
            need("transfer", QMetaType::QString);
            need("metadata", QMetaType::QVariantMap);
            need("body", QMetaType::QByteArray);
            break;
        case LinkFrame::Kind::fileReceived:
            need("transfer", QMetaType::QString);
            break;
        case LinkFrame::Kind::accepted:
            break;
        case LinkFrame::Kind::refused:
            need("reason", QMetaType::QString);
            break;
    }
    if (!valid) {
        *error = QStringLiteral("%1 frame lacks a field or has one of the wrong type").arg(kindName(frame.kind));
        return std::nullopt;
    }
    // Fields that the kind does not use are absent from the map and come out as 0, empty or false,
    // so no second switch is needed.
    frame.id = map.value(QStringLiteral("id")).toLongLong();
    frame.transfer = map.value(QStringLiteral("transfer")).toString();
    frame.reason = map.value(QStringLiteral("reason")).toString();
    const QVariant bodyValue = map.value(QStringLiteral("body"));
    // message and context carry a dictionary here, the other kinds with a body carry bytes; the
    // switch above has already checked which one it is.
    if (bodyValue.metaType().id() == QMetaType::QVariantMap) {
        frame.dictionary = bodyValue.toMap();
    } else {
        frame.bytes = bodyValue.toByteArray();
    }
    if (frame.kind == LinkFrame::Kind::file) frame.dictionary = map.value(QStringLiteral("metadata")).toMap();
    frame.replyWanted = map.value(QStringLiteral("replyWanted")).toBool();
    return frame;
}

// Frames completed before a bad one stay in `frames` even when the result is false, so the caller
// can still act on them.
bool LinkFrameReader::feed(const QByteArray& bytes, QList<LinkFrame>& frames) {
    if (refused_) return false;
    buffer_.append(bytes);
    for (;;) {
        // consumed_ marks the start of the first unread frame. Moving this offset saves shifting
        // the buffer after each frame.
        const qsizetype available = buffer_.size() - consumed_;
        if (available < kLinkFrameHeaderSize) break;
        const quint32 length = qFromBigEndian<quint32>(buffer_.constData() + consumed_);
        // Judged from the prefix alone, before anything of the body is kept.
        if (length == 0) return refuse(QStringLiteral("empty frame"));
        if (length > static_cast<quint32>(kMaxLinkFrameSize)) {
            return refuse(
                QStringLiteral("frame of %1 bytes is over the limit of %2").arg(length).arg(kMaxLinkFrameSize));
        }
        // With a prefix of 300 and only 200 body bytes present, the loop stops without moving
        // consumed_, and the next call reads the same prefix again.
        if (available - kLinkFrameHeaderSize < static_cast<qsizetype>(length)) break;
        const QByteArray body = buffer_.mid(consumed_ + kLinkFrameHeaderSize, length);
        consumed_ += kLinkFrameHeaderSize + length;
        QString error;
        std::optional<LinkFrame> frame = parseLinkFrame(body, &error);
        if (!frame) return refuse(error);
        frames.append(std::move(*frame));
    }
    // Drops the bytes already read only when that is cheap or worthwhile. With 1000 bytes
    // buffered, 600 consumed are cut off and 400 move to the front, while 300 consumed stay until
    // more has been read.
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
        buffer_.remove(0, consumed_);
        consumed_ = 0;
    }
    return true;
}

// Needed before the reader serves another connection: a leftover half frame or an old refusal
// would otherwise spoil the new stream.
void LinkFrameReader::reset() {
    buffer_.clear();
    consumed_ = 0;
    refused_ = false;
    error_.clear();
}

// Returns false so that feed can return the call directly. The buffer is emptied too, so
// hasPartialFrame no longer reports a frame in progress.
bool LinkFrameReader::refuse(const QString& reason) {
    refused_ = true;
    error_ = reason;
    buffer_.clear();
    consumed_ = 0;
    return false;
}

}  // namespace kestrel
