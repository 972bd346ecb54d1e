/*
 * Runs tasks by posting them as queued calls to an object that lives on the worker thread, whose
 * event loop takes them one after another.
 */
#include "phonelink/serial_queue.h"

namespace kestrel {

SerialQueue::SerialQueue(const QString& label, QThread::Priority priority) : context_(new QObject) {
    thread_.setObjectName(label);
    context_->moveToThread(&thread_);
    thread_.start(priority);
}

SerialQueue::~SerialQueue() {
    stop();
}

void SerialQueue::async(std::function<void()> task) {
    if (!context_) return;
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()>& task) {
    QMetaObject::invokeMethod(context_, task, Qt::BlockingQueuedConnection);
}

void SerialQueue::stop() {
    if (!context_) return;
    thread_.quit();
    thread_.wait();
    // The thread has ended by now, so its object may be deleted from here; calls still pending for
    // it are discarded.
    delete context_;
    context_ = nullptr;
}

}  // namespace kestrel
