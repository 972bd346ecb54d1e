#include "app/single_instance.h"

#include <QPointer>
#include <QWindow>
#include <cstdio>

#include "phonelink/instance_lock.h"

namespace kestrel {

int handOverToRunningWatch(const InstanceLock& lock) {
    const bool answered = lock.askHolderToActivate();
    const QString line =
        QStringLiteral("kestrel-watch is already running on this library (process %1); %2\n")
            .arg(lock.holder())
            .arg(answered ? QStringLiteral("its window was brought forward") : QStringLiteral("it did not answer"));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return answered ? 0 : 1;
}

void bringForwardOnLaterStarts(InstanceLock& lock, QWindow* window) {
    QObject::connect(&lock, &InstanceLock::activationRequested, &lock, [target = QPointer<QWindow>(window)] {
        if (!target) return;
        target->setWindowStates(target->windowStates() & ~Qt::WindowMinimized);
        target->show();
        target->raise();
        target->requestActivate();
    });
}

}  // namespace kestrel
