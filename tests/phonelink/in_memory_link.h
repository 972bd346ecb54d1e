/*
 * Stands in for the link to the phone, and for a timer, so tests decide when things happen.
 * Messages the code under test sends are recorded under mutex_ and read back as copies; what the
 * test sends is queued on the delivery thread, which calls the delegate under delegateMutex_.
 * Deliveries are asynchronous, except that deliverFile() waits, so a test calls sync() before it
 * checks their effects. The timer runs nothing by itself: the stored task runs on the thread that
 * calls fire().
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <mutex>

#include "phonelink/cancellable_delay.h"
#include "phonelink/serial_queue.h"
#include "phonelink/watch_link.h"

namespace kestrel::test {

// A link held in memory: the test plays the phone. Callbacks run on the link's own delivery
// thread, as with the real link.
class InMemoryLink final : public WatchLink {
public:
    struct SentMessage {
        QVariantMap message;
        WatchErrorHandler onError;
    };
    struct SentFile {
        QString path;
        QVariantMap metadata;
    };

    InMemoryLink() : delivery_("test.link.delivery") {}
    // Stops delivery while the mutexes and lists still exist; delivery_ is declared first, so by
    // itself it would be destroyed after them.
    ~InMemoryLink() override { delivery_.stop(); }

    // --- WatchLink
    void setDelegate(WatchLinkDelegate* delegate) override {
        // Callbacks hold this mutex too, so a delegate removed from another thread gets no call
        // once this returns. Being recursive, it also lets a callback change the delegate.
        std::lock_guard lock(delegateMutex_);
        delegate_ = delegate;
    }
    void activate() override {
        ++activations;
        deliver([](WatchLinkDelegate& d) { d.activationDidComplete(); });
    }
    bool isReachable() const override { return reachable_; }
    QVariantMap receivedApplicationContext() const override {
        QMutexLocker locker(&mutex_);
        return storedContext_;
    }
    void sendMessage(const QVariantMap& message, WatchErrorHandler onError) override {
        QMutexLocker locker(&mutex_);
        sent_.append({message, std::move(onError)});
    }
    void sendMessageData(const QByteArray&, WatchReplyHandler, WatchErrorHandler) override {}
    void updateApplicationContext(const QVariantMap&) override {}
    void transferFile(const QString& path, const QVariantMap& metadata) override {
        QMutexLocker locker(&mutex_);
        files_.append({path, metadata});
    }

    // --- The phone's side
    std::atomic<int> activations{0};

    void setStoredContext(const QVariantMap& context) {
        QMutexLocker locker(&mutex_);
        storedContext_ = context;
    }
    void setReachable(bool reachable) {
        reachable_ = reachable;
        deliver([](WatchLinkDelegate& d) { d.reachabilityDidChange(); });
    }
    void deliverContext(const QVariantMap& context) {
        // Stored first, so a delegate that asks for receivedApplicationContext() during the
        // callback finds this context.
        setStoredContext(context);
        deliver([context](WatchLinkDelegate& d) { d.didReceiveApplicationContext(context); });
    }
    // Replies land in replies(), in arrival order.
    void deliverData(const QByteArray& payload, bool withReply = true) {
        WatchReplyHandler reply;
        if (withReply) {
            reply = [this](const QByteArray& bytes) {
                QMutexLocker locker(&mutex_);
                replies_.append(QString::fromUtf8(bytes));
            };
        }
        deliver([payload, reply](WatchLinkDelegate& d) { d.didReceiveMessageData(payload, reply); });
    }
    // Hands over a copy that exists only during the callback, as the real link does.
    void deliverFile(const QByteArray& content, const QVariantMap& metadata) {
        const QString path = inbox_.path() + QStringLiteral("/received");
        {
            // The inner scope closes the file, which flushes it, before the delegate gets the
            // path.
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(content);
        }
        deliver([path, metadata](WatchLinkDelegate& d) { d.didReceiveFile(path, metadata); });
        delivery_.async([path] { QFile::remove(path); });
        // Every file uses the same path, so wait for the removal before another call can write
        // there.
        sync();
    }
    // Reports a failed delivery of sent message `index` from the delivery thread.
    void failMessage(int index, const QString& description) {
        WatchErrorHandler onError;
        {
            // index must name a recorded message. The handler is copied out, so it runs without
            // mutex_ and may call sendMessage().
            QMutexLocker locker(&mutex_);
            onError = sent_.at(index).onError;
        }
        delivery_.async([onError, description] {
            if (onError) onError(description);
        });
    }
    // Waits until every callback handed to the delivery thread so far has run.
    void sync() {
        delivery_.sync([] {});
    }

    QList<SentMessage> sent() const {
        QMutexLocker locker(&mutex_);
        return sent_;
    }
    QStringList replies() const {
        QMutexLocker locker(&mutex_);
        return replies_;
    }

private:
    template <typename F>
    void deliver(F callback) {
        delivery_.async([this, callback] {
            std::lock_guard lock(delegateMutex_);
            // The delegate is looked up when the task runs, not when it was queued; with none set
            // the event is dropped.
            if (delegate_) callback(*delegate_);
        });
    }

    SerialQueue delivery_;
    std::recursive_mutex delegateMutex_;
    WatchLinkDelegate* delegate_ = nullptr;
    std::atomic<bool> reachable_{false};
    mutable QMutex mutex_;
    QVariantMap storedContext_;
    QList<SentMessage> sent_;
    QList<SentFile> files_;
    QStringList replies_;
    QTemporaryDir inbox_;
};

// The idle time-out under the test's hand.
class ManualDelay final : public CancellableDelay {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        lastDelay = delay;
        task_ = std::move(task);
        armed = true;
        ++schedules;
    }
    // Only the flag drops; the task stays stored and fire() would still run it, so tests look at
    // armed to see whether the timer is pending.
    void cancel() override { armed = false; }
    void fire() {
        armed = false;
        if (task_) task_();
    }

    bool armed = false;
    int schedules = 0;
    std::chrono::milliseconds lastDelay{0};

private:
    std::function<void()> task_;
};

}  // namespace kestrel::test
