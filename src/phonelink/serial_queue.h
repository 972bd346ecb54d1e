#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

namespace kestrel {

// A serial queue: one thread with its own event loop running submitted tasks one at a time, in
// submission order. Tasks still waiting when the queue is destroyed are dropped.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label, QThread::Priority priority = QThread::NormalPriority);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` on the queue and waits for it; never call it from the queue itself.
    void sync(const std::function<void()>& task);
    bool isCurrent() const { return QThread::currentThread() == &thread_; }
    // Finishes the running task, drops the waiting ones and ends the thread.
    void stop();

private:
    QThread thread_;
    QObject* context_;
};

}  // namespace kestrel
