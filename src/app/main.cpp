// kestrel-watch: the watch application on the desktop.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQuickWindow>
#include <malloc.h>

#include "app/haptic.h"
#include "app/kestrel_watch_app.h"
#include "app/single_instance.h"
#include "phonelink/instance_lock.h"
#include "phonelink/watch_rom_store.h"
#include "phonelink/watch_session_manager.h"

using namespace kestrel;

int main(int argc, char* argv[]) {
    // A link frame may take 8 MiB. Once such a buffer is freed, glibc would raise its threshold for
    // mapping an allocation apart and keep later ones of that size in the heap, where a refused
    // frame's memory stays with the process; a fixed threshold returns each one when it is freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QGuiApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-watch"));
    // The installed menu entry: the desktop takes the window's icon and name from it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrel.Watch"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("The Kestrel watch application."));
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("FILE.nes"),
                                  QStringLiteral("ROM files to add to the watch library; the first one opens."),
                                  QStringLiteral("[FILE.nes...]"));
    options.process(application);

    // One watch per library, settled before the link's socket or the library is touched.
    InstanceLock instance(QStringLiteral("kestrel-watch"), WatchROMStore::defaultDocumentsDirectory());
    if (!instance.tryLock()) return handOverToRunningWatch(instance, options.positionalArguments());
    instance.listenForLaterStarts();  // answered once the event loop runs, even while starting up

    // The process's two long-lived objects: the link manager first (it activates the link), then
    // the ROM library. Neither is ever released.
    WatchSessionManager& sessionManager = WatchSessionManager::shared();
    WatchROMStore& romStore = WatchROMStore::shared();

    SilentHaptic haptic;
    KestrelWatchApp app(sessionManager, romStore, sessionManager.session(), haptic);
    if (!app.window()) return 1;
    app.quitOnTerminationSignals();
    bringForwardOnLaterStarts(instance, app.window());
    WatchROMFileIntake* romFiles = app.environment().romFiles();
    if (!options.positionalArguments().isEmpty()) romFiles->addPaths(options.positionalArguments(), true);
    QObject::connect(&instance, &InstanceLock::filesHandedOver, romFiles,
                     [romFiles](const QStringList& paths) { romFiles->addPaths(paths, true); });
    return QGuiApplication::exec();
}
