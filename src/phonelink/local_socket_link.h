#pragma once

#include <QString>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "phonelink/watch_link.h"
#include "phonelink/watch_log.h"

namespace kestrel {

struct LocalSocketLinkOptions {
    QString socketPath;      // default: LocalSocketLink::defaultSocketPath()
    QString stateDirectory;  // default: LocalSocketLink::defaultStateDirectory(role)
    WatchLogFunction log;    // default: standard output
    std::chrono::milliseconds reconnectInterval{200};
    // A frame begun and not finished within this time drops its peer: a stalled peer must not keep
    // the one place on the watch from the real phone.
    std::chrono::milliseconds frameTimeout{10000};
    // How long a phone the watch turned away waits before it tries again.
    std::chrono::milliseconds refusedRetryInterval{1000};
};

// The link over a local socket. The watch listens, the phone connects; one peer at a time, and
// only a process of the same user. The watch answers each connection with "accepted" or "refused";
// the link is reachable from the acceptance until the connection ends. Only one watch listens on a
// socket: it holds a lock file beside it. Callbacks arrive on the
// link's own thread. The last received application context and the queue of outgoing files live
// in the state directory, so both survive a restart.
class LocalSocketLink final : public WatchLink {
public:
    enum class Role { watch, phone };

    using Options = LocalSocketLinkOptions;

    explicit LocalSocketLink(Role role, Options options = {});
    ~LocalSocketLink() override;
    LocalSocketLink(const LocalSocketLink&) = delete;
    LocalSocketLink& operator=(const LocalSocketLink&) = delete;

    // In the user's runtime directory, which only that user may enter.
    static QString defaultSocketPath();
    static QString defaultStateDirectory(Role role);

    void setDelegate(WatchLinkDelegate* delegate) override;
    void activate() override;
    bool isReachable() const override { return reachable_.load(); }
    QVariantMap receivedApplicationContext() const override;
    void sendMessage(const QVariantMap& message, WatchErrorHandler onError) override;
    void sendMessageData(const QByteArray& data, WatchReplyHandler onReply, WatchErrorHandler onError) override;
    void updateApplicationContext(const QVariantMap& context) override;
    void transferFile(const QString& path, const QVariantMap& metadata) override;

    // Outgoing files not yet confirmed by the peer.
    int queuedFileCount() const;
    // Sends what other processes sharing the state directory have queued meanwhile.
    void flushQueuedFiles();
    // For peers that test the other end: raw bytes on the wire, and hanging up.
    void writeRawBytes(const QByteArray& bytes);
    void disconnectPeer();

    const QString& socketPath() const { return options_.socketPath; }

private:
    class Endpoint;
    friend class Endpoint;

    template <typename Callback>
    void withDelegate(Callback&& callback) {
        std::lock_guard lock(delegateMutex_);
        if (delegate_) callback(*delegate_);
    }
    void post(std::function<void()> task);

    Role role_;
    Options options_;
    std::atomic<bool> reachable_{false};
    mutable std::mutex contextMutex_;
    QVariantMap receivedContext_;
    std::recursive_mutex delegateMutex_;
    WatchLinkDelegate* delegate_ = nullptr;
    QThread thread_;
    Endpoint* endpoint_ = nullptr;
    bool activated_ = false;
};

}  // namespace kestrel
