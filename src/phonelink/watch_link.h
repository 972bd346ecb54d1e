#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace kestrel {

// Reply to a message-data payload; callable from any thread, once.
using WatchReplyHandler = std::function<void(const QByteArray& reply)>;
// Delivery failure of an outgoing message, with a description text; called at most once.
using WatchErrorHandler = std::function<void(const QString& description)>;

// Callbacks of the link. They arrive on the link's own delivery thread, one at a time.
class WatchLinkDelegate {
public:
    virtual ~WatchLinkDelegate() = default;
    virtual void activationDidComplete() {}
    virtual void reachabilityDidChange() {}
    virtual void didReceiveApplicationContext(const QVariantMap& context) { (void)context; }
    // An interactive dictionary message.
    virtual void didReceiveMessage(const QVariantMap& message) { (void)message; }
    // Payloads arrive one by one in the order the peer sent them; `reply` is empty when the
    // sender wants no reply.
    virtual void didReceiveMessageData(const QByteArray& data, WatchReplyHandler reply) {
        (void)data;
        (void)reply;
    }
    // The file exists only until the callback returns. Absent metadata arrives empty.
    virtual void didReceiveFile(const QString& path, const QVariantMap& metadata) {
        (void)path;
        (void)metadata;
    }
};

// The watch-to-phone link: the operations the watch needs, with the guarantees it relies on.
class WatchLink {
public:
    virtual ~WatchLink() = default;

    // Once setDelegate returns, no callback to the previous delegate is running or will start.
    virtual void setDelegate(WatchLinkDelegate* delegate) = 0;
    // Starts the link; activationDidComplete follows once.
    virtual void activate() = 0;
    // Thread-safe.
    virtual bool isReachable() const = 0;
    // The last application context received, kept across launches. Thread-safe.
    virtual QVariantMap receivedApplicationContext() const = 0;

    // An interactive message, sent only while the peer is reachable; `onError` (may be empty) hears
    // of a failed delivery.
    virtual void sendMessage(const QVariantMap& message, WatchErrorHandler onError) = 0;
    // A payload with an optional reply.
    virtual void sendMessageData(const QByteArray& data, WatchReplyHandler onReply, WatchErrorHandler onError) = 0;
    // Replaces the context the peer sees; delivered when it is reachable.
    virtual void updateApplicationContext(const QVariantMap& context) = 0;
    // Queued for delivery, also while the peer is not reachable. The file is copied at once.
    virtual void transferFile(const QString& path, const QVariantMap& metadata) = 0;
};

}  // namespace kestrel
