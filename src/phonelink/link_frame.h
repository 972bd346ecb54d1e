#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestrel {

// Largest frame body the link accepts: room for a whole ROM of a few MiB sent as one file.
inline constexpr qsizetype kMaxLinkFrameSize = 8 * 1024 * 1024;
inline constexpr qsizetype kLinkFrameHeaderSize = 4;

// One unit on the link's wire: a 4-byte big-endian body length, then the body, a binary property
// list whose dictionary carries "kind" and the fields of that kind.
struct LinkFrame {
    enum class Kind {
        message,       // id, dictionary: an interactive message
        delivered,     // id: the message arrived
        data,          // id, bytes, replyWanted: a message payload
        reply,         // id, bytes: the reply to a payload
        context,       // dictionary: the sender's application context
        file,          // transfer, dictionary (metadata), bytes (content)
        fileReceived,  // transfer: the file was handed over and may be forgotten
        accepted,      // the watch took this connection: the link is up
        refused,       // reason: the watch turned this connection away and closes it
    };
    Kind kind = Kind::message;
    qint64 id = 0;
    QString transfer;
    QVariantMap dictionary;
    QByteArray bytes;
    bool replyWanted = false;
    QString reason;
};

// The whole frame, length prefix included; empty when the body would exceed the cap.
QByteArray encodeLinkFrame(const LinkFrame& frame);
// Parses one frame body; nothing, with `error` set, when it is malformed.
std::optional<LinkFrame> parseLinkFrame(const QByteArray& body, QString* error);

// Cuts a byte stream into frames. The first malformed or oversized frame ends the stream: the
// reader then refuses everything and keeps the reason.
class LinkFrameReader {
public:
    // Appends complete frames to `frames`; false once the stream has been refused.
    bool feed(const QByteArray& bytes, QList<LinkFrame>& frames);
    const QString& error() const { return error_; }
    // Bytes of an unfinished frame are waiting.
    bool hasPartialFrame() const { return buffer_.size() > consumed_; }
    void reset();

private:
    bool refuse(const QString& reason);

    QByteArray buffer_;
    qsizetype consumed_ = 0;
    bool refused_ = false;
    QString error_;
};

}  // namespace kestrel
