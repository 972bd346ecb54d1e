#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QSocketNotifier;
class QWindow;

namespace kestrel {

// The application's scene phase on a desktop. Active while its window is shown, focused or not;
// left when the window is minimised, hidden or closed, and for good when the process is about to
// end (quit, session end, a termination signal).
class WatchScenePhase final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    explicit WatchScenePhase(QObject* parent = nullptr);

    void watch(QWindow* window);
    bool isActive() const { return active_; }

    // The process is about to end, or the session asked for its data: leave now.
    void end();
    // After an end that did not end the process (a session that went on): active again if the
    // window is still shown.
    void reactivate();

signals:
    void activeChanged(bool active);

private:
    void update();

    QPointer<QWindow> window_;
    bool ended_ = false;
    bool active_ = false;
};

// SIGTERM, SIGINT and SIGHUP as a call on the event loop, through a self-pipe: the handler only
// writes a byte. One per process; the previous handlers come back when it is destroyed.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrel
