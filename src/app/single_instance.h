#pragma once

#include <QStringList>

class QWindow;

namespace kestrel {

class InstanceLock;

// A start that found another watch on its library: asks that one to bring its window forward and
// to take the ROM files named on this command line, says so on standard error, and gives the exit
// status (0 when the other one answered).
int handOverToRunningWatch(const InstanceLock& lock, const QStringList& files = {});

// The watch that holds the lock and listens for later starts: each brings `window` forward, out of
// the minimised state.
void bringForwardOnLaterStarts(InstanceLock& lock, QWindow* window);

}  // namespace kestrel
