#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QString>
#include <memory>

#include "app/desktop_audio.h"
#include "app/desktop_display.h"
#include "app/desktop_gamepads.h"
#include "app/haptic.h"
#include "app/qt_settings_store.h"
#include "app/rom_file_intake.h"
#include "app/scene_phase.h"
#include "app/screenshot.h"
#include "app/watch_rom_list.h"
#include "app/watch_settings.h"

class QQuickWindow;

namespace kestrel {

class WatchLink;
class WatchROMStore;
class WatchSessionManager;

// What every screen reaches: the two shared objects and the application's settings, handed down
// from the root.
class WatchEnvironment final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* romList READ romList CONSTANT)
    Q_PROPERTY(QObject* buttonSize READ buttonSize CONSTANT)
    Q_PROPERTY(QObject* buttonSizes READ buttonSizes CONSTANT)
    Q_PROPERTY(QObject* romFiles READ romFiles CONSTANT)
    Q_PROPERTY(QObject* screenshots READ screenshots CONSTANT)
    Q_PROPERTY(QObject* display READ display CONSTANT)
    Q_PROPERTY(QObject* sound READ sound CONSTANT)

public:
    WatchEnvironment(WatchSessionManager& manager, WatchROMStore& store, WatchLink& link, Haptic& haptic,
                     QObject* parent = nullptr);

    WatchROMListController* romList() { return &romList_; }
    WatchButtonSizeSetting* buttonSize() { return &buttonSize_; }
    WatchButtonSizeModel* buttonSizes() { return &buttonSizes_; }
    WatchScenePhase& scenePhase() { return scenePhase_; }
    // ROM files from the desktop, and pictures of the game.
    WatchROMFileIntake* romFiles() { return &romFiles_; }
    WatchScreenshots* screenshots() { return &screenshots_; }
    DesktopDisplaySetting* display() { return &display_; }
    DesktopGamepads& gamepads() { return gamepads_; }
    DesktopSound* sound() { return &sound_; }

    // A new emulation screen's controller; the page that shows it destroys it.
    Q_INVOKABLE QObject* createEmulation(const QString& md5, const QString& name);

private:
    WatchSessionManager& manager_;
    WatchROMStore& store_;
    WatchLink& link_;
    Haptic& haptic_;
    WatchScenePhase scenePhase_;
    QtSettingsStore settings_;
    WatchButtonSizeSetting buttonSize_;
    WatchButtonSizeModel buttonSizes_;
    WatchROMListController romList_;
    WatchROMFileIntake romFiles_;
    WatchScreenshots screenshots_;
    DesktopDisplaySetting display_;
    DesktopGamepads gamepads_;
    DesktopSound sound_;
};

// The application: one window, 184 × 224 by default and resizable, whose navigation stack starts
// at the ROM list.
class KestrelWatchApp final {
public:
    KestrelWatchApp(WatchSessionManager& manager, WatchROMStore& store, WatchLink& link, Haptic& haptic);
    ~KestrelWatchApp();

    // Null when the screens could not be loaded.
    QQuickWindow* window() const;
    WatchEnvironment& environment() { return environment_; }

    // SIGTERM, SIGINT and SIGHUP leave the scene (the game is saved) and quit the event loop.
    void quitOnTerminationSignals();

private:
    WatchEnvironment environment_;
    QQmlApplicationEngine engine_;
    std::unique_ptr<TerminationSignals> signals_;
};

// Makes the application's C++ types known to QML; idempotent.
void registerWatchTypes();

}  // namespace kestrel
