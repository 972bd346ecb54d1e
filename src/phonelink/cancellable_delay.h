#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

namespace kestrel {

// One cancellable delayed task on the main thread; scheduling again replaces the previous task.
// Replaceable so tests can fire the idle time-out by hand.
class CancellableDelay {
public:
    virtual ~CancellableDelay() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual void cancel() = 0;
};

class TimerDelay final : public CancellableDelay {
public:
    TimerDelay() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (task_) task_();
        });
    }
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        task_ = std::move(task);
        timer_.start(delay);
    }
    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> task_;
};

}  // namespace kestrel
