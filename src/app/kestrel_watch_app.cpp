#include "app/kestrel_watch_app.h"

#include <QtGlobal>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSessionManager>
#include <QStandardPaths>

#include "app/symbol_images.h"
#include "app/watch_emulation.h"
#include "app/watch_nes_engine.h"

// The screens live in resources of this static library, which the linker would otherwise drop.
// Outside any namespace, as the resource functions are.
static void initScreenResources() {
    Q_INIT_RESOURCE(kestrel_app_raw_qml_0);
    Q_INIT_RESOURCE(qmake_Kestrel_Watch);
}

namespace kestrel {

WatchEnvironment::WatchEnvironment(WatchSessionManager& manager, WatchROMStore& store, WatchLink& link,
                                   Haptic& haptic, QObject* parent)
    : QObject(parent),
      manager_(manager),
      store_(store),
      link_(link),
      haptic_(haptic),
      buttonSizes_(buttonSize_),
      romList_(manager, store),
      romFiles_(store) {}

QObject* WatchEnvironment::createEmulation(const QString& md5, const QString& name) {
    WatchEmulationController::Services services{
        store_,   link_, buttonSize_, settings_, haptic_, scenePhase_,
        QStandardPaths::writableLocation(QStandardPaths::TempLocation), &gamepads_, &sound_};
    auto* controller = new WatchEmulationController(std::move(services), md5, name);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::JavaScriptOwnership);
    return controller;
}

void registerWatchTypes() {
    static const bool done = [] {
        initScreenResources();
        qmlRegisterType<WatchPictureItem>("Kestrel.Watch.Native", 1, 0, "WatchPicture");
        qmlRegisterUncreatableType<WatchNESEngine>("Kestrel.Watch.Native", 1, 0, "WatchNESEngine",
                                                   QStringLiteral("owned by the emulation screen"));
        qmlRegisterUncreatableType<WatchEmulationController>("Kestrel.Watch.Native", 1, 0, "WatchEmulation",
                                                             QStringLiteral("made by the environment"));
        return true;
    }();
    (void)done;
}

KestrelWatchApp::KestrelWatchApp(WatchSessionManager& manager, WatchROMStore& store, WatchLink& link,
                                 Haptic& haptic)
    : environment_(manager, store, link, haptic) {
    registerWatchTypes();
    // The window is small and the picture changes 30 times a second: the software scene graph
    // redraws only what changed and costs a third of a software-rasterised OpenGL frame.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The same controls everywhere, whatever the desktop's own style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    engine_.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine_.addImportPath(QStringLiteral("qrc:/"));
    engine_.setInitialProperties({{QStringLiteral("services"), QVariant::fromValue<QObject*>(&environment_)}});
    engine_.load(QUrl(QStringLiteral("qrc:/Kestrel/Watch/Main.qml")));
    WatchScenePhase& phase = environment_.scenePhase();
    phase.watch(window());
    environment_.gamepads().setWindow(window());
    // Quitting and the end of the session leave the scene before anything is torn down.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &phase, &WatchScenePhase::end);
        QObject::connect(application, &QGuiApplication::commitDataRequest, &phase,
                         [&phase](QSessionManager&) { phase.end(); }, Qt::DirectConnection);
    }
}

void KestrelWatchApp::quitOnTerminationSignals() {
    signals_ = std::make_unique<TerminationSignals>([this](int) {
        environment_.scenePhase().end();
        QCoreApplication::quit();
    });
}

KestrelWatchApp::~KestrelWatchApp() = default;

QQuickWindow* KestrelWatchApp::window() const {
    const QList<QObject*> roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

}  // namespace kestrel
