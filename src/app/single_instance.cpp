/*
 * Covers both sides of a second start on one library. The later process asks the lock's holder to
 * come forward and passes on its files; the holder answers activation requests by showing its
 * window.
 */
#include "app/single_instance.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QWindow>
#include <cstdio>

#include "phonelink/instance_lock.h"

namespace kestrel {

int handOverToRunningWatch(const InstanceLock& lock, const QStringList& files) {
    // The other process has its own working folder.
    QStringList absolute;
    for (const QString& file : files) absolute.append(QFileInfo(file).absoluteFilePath());
    const bool answered = lock.askHolderToActivate(5000, absolute);
    QString outcome = answered ? QStringLiteral("its window was brought forward") : QStringLiteral("it did not answer");
    if (answered && !files.isEmpty()) outcome += QStringLiteral(" and given %1 file(s) to add").arg(files.size());
    const QString line = QStringLiteral("kestrel-watch is already running on this library (process %1); %2\n")
                             .arg(lock.holder())
                             .arg(outcome);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return answered ? 0 : 1;
}

void bringForwardOnLaterStarts(InstanceLock& lock, QWindow* window) {
    // The connection lasts as long as the lock, possibly longer than the window; the QPointer then
    // reads null and the request does nothing.
    QObject::connect(&lock, &InstanceLock::activationRequested, &lock, [target = QPointer<QWindow>(window)] {
        if (!target) return;
        // Clearing just this bit brings a maximised or full-screen window back as it was.
        target->setWindowStates(target->windowStates() & ~Qt::WindowMinimized);
        target->show();
        target->raise();
        target->requestActivate();
    });
}

}  // namespace kestrel
