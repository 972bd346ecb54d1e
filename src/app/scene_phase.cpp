/*
 * Turns window changes and termination signals into calls on the event loop. WatchScenePhase works
 * out one flag from the window and `ended_` whenever either changes, and reports it only when it
 * flips. TerminationSignals passes each signal number through a pipe from the handler to a
 * notifier, which runs the callback outside signal context.
 */
#include "app/scene_phase.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWindow>
#include <array>
#include <cerrno>
#include <csignal>

namespace kestrel {

WatchScenePhase::WatchScenePhase(QObject* parent) : QObject(parent) {}

void WatchScenePhase::watch(QWindow* window) {
    // Otherwise the window watched before would go on triggering updates.
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (window) {
        connect(window, &QWindow::visibilityChanged, this, &WatchScenePhase::update);
        connect(window, &QWindow::windowStateChanged, this, &WatchScenePhase::update);
        // By the time the queued call runs, the QPointer is null, so the phase turns inactive.
        connect(window, &QObject::destroyed, this, &WatchScenePhase::update, Qt::QueuedConnection);
    }
    update();
}

void WatchScenePhase::end() {
    ended_ = true;
    update();
}

void WatchScenePhase::reactivate() {
    ended_ = false;
    update();
}

void WatchScenePhase::update() {
    // isVisible() stays true for a minimised window, so the minimised state is asked for
    // separately.
    const bool shown = window_ && window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized) &&
                       window_->visibility() != QWindow::Minimized && window_->visibility() != QWindow::Hidden;
    const bool active = shown && !ended_;
    if (active == active_) return;
    active_ = active;
    emit activeChanged(active);
}

namespace {

std::array<int, 2> signalPipe{-1, -1};
constexpr std::array<int, 3> kTerminationSignals{SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, 3> previousActions{};

// Only async-signal-safe calls may be made here, and write() is one. errno is put back because the
// interrupted code may be about to read it.
extern "C" void writeSignalByte(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // If the pipe is already in use or cannot be made, `notifier_` stays null and the destructor
    // leaves pipe and handlers alone.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    for (std::size_t k = 0; k < kTerminationSignals.size(); ++k) {
        struct sigaction action {};
        action.sa_handler = writeSignalByte;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kTerminationSignals[k], &action, &previousActions[k]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    // The old handlers return before the pipe closes, so that ours no longer runs on a closed
    // descriptor.
    for (std::size_t k = 0; k < kTerminationSignals.size(); ++k)
        sigaction(kTerminationSignals[k], &previousActions[k], nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe = {-1, -1};
}

// One wake-up may stand for several signals, so the pipe is read until empty. This relies on
// O_NONBLOCK: a blocking read would stall the event loop.
void TerminationSignals::readSignals() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) onSignal_(byte);
}

}  // namespace kestrel
