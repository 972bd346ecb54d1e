#pragma once

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <optional>

#include "app/watch_nes_engine.h"
#include "machine/settings_store.h"

namespace kestrel {

class DesktopGamepads;
class DesktopSound;
class Haptic;
class WatchButtonSizeSetting;
class WatchLink;
class WatchROMStore;
class WatchScenePhase;

// The emulation screen's layout for an area of W × H and a key-size factor.
struct EmulationGeometry {
    double topInset = 0;      // c
    double keySize = 0;       // p: the cross, B and A
    double smallKeySize = 0;  // s: Sel and Start
    double padHeight = 0;     // h: the joypad box at the bottom
    double crossArea = 0;     // the square holding the cross
    double stripHeight = 0;   // the tap strip across the top
    double barTopMargin = 0;  // c + 4 for the display height
    QRectF pictureBox;        // where the picture may go
    QRectF picture;           // the picture fitted in it, 256 : 224, aligned to its top
};
EmulationGeometry emulationGeometry(QSizeF area, double factor, double displayHeight);

// The joypad button for a desktop key, or nothing. Right Shift is told from the left one by its
// X11 key code.
std::optional<int> keyboardButton(int key, quint32 nativeScanCode);

// The emulation screen's state and behaviour for one ROM: owns the engine, runs the start and save
// sequences, the on-screen keys and the auto-hiding bar.
class WatchEmulationController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString md5 READ md5 CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(kestrel::WatchNESEngine* engine READ engine CONSTANT)
    Q_PROPERTY(bool romMissing READ romMissing NOTIFY romMissingChanged)
    Q_PROPERTY(QSizeF areaSize READ areaSize WRITE setAreaSize NOTIFY geometryChanged)
    Q_PROPERTY(double displayHeight READ displayHeight WRITE setDisplayHeight NOTIFY geometryChanged)
    Q_PROPERTY(double topInset READ topInset NOTIFY geometryChanged)
    Q_PROPERTY(double keySize READ keySize NOTIFY geometryChanged)
    Q_PROPERTY(double smallKeySize READ smallKeySize NOTIFY geometryChanged)
    Q_PROPERTY(double padHeight READ padHeight NOTIFY geometryChanged)
    Q_PROPERTY(double crossArea READ crossArea NOTIFY geometryChanged)
    Q_PROPERTY(double stripHeight READ stripHeight NOTIFY geometryChanged)
    Q_PROPERTY(double barTopMargin READ barTopMargin NOTIFY geometryChanged)
    Q_PROPERTY(QRectF pictureBox READ pictureBox NOTIFY geometryChanged)
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeVisibleChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(QVariantList pressedKeys READ pressedKeys NOTIFY pressedButtonsChanged)
    Q_PROPERTY(QString stateNotice READ stateNotice NOTIFY stateNoticeChanged)
    Q_PROPERTY(bool joypadHidden READ joypadHidden NOTIFY joypadHiddenChanged)

public:
    struct Services {
        WatchROMStore& store;
        WatchLink& link;
        WatchButtonSizeSetting& buttonSize;
        const SettingsStore& settings;
        Haptic& haptic;
        WatchScenePhase& phase;
        QString outgoingDirectory;  // where the copies sent to the phone are written
        DesktopGamepads* gamepads = nullptr;  // none in a build or test without them
        DesktopSound* sound = nullptr;        // the same
    };

    WatchEmulationController(Services services, QString md5, QString name, QObject* parent = nullptr);
    ~WatchEmulationController() override;

    const QString& md5() const { return md5_; }
    const QString& name() const { return name_; }
    WatchNESEngine* engine() { return &engine_; }
    // The ROM's file could not be read when the screen opened.
    bool romMissing() const { return romMissing_; }

    QSizeF areaSize() const { return area_; }
    void setAreaSize(QSizeF size);
    double displayHeight() const { return displayHeight_; }
    void setDisplayHeight(double height);
    const EmulationGeometry& geometry() const { return geometry_; }
    double topInset() const { return geometry_.topInset; }
    double keySize() const { return geometry_.keySize; }
    double smallKeySize() const { return geometry_.smallKeySize; }
    double padHeight() const { return geometry_.padHeight; }
    double crossArea() const { return geometry_.crossArea; }
    double stripHeight() const { return geometry_.stripHeight; }
    double barTopMargin() const { return geometry_.barTopMargin; }
    QRectF pictureBox() const { return geometry_.pictureBox; }

    bool chromeVisible() const { return chromeVisible_; }
    bool chromeHidePending() const { return chromeHideTask_.isActive(); }
    // Milliseconds until the bar hides; -1 when no hide is pending.
    int chromeHideRemaining() const { return chromeHideTask_.remainingTime(); }
    const QSet<int>& pressedButtons() const { return pressedButtons_; }
    // On-screen keys held and desktop keys held, as button numbers: what the keys show pressed.
    QVariantList pressedKeys() const;

    // The game is shown but stopped: paused by the player, a saved state that could not be
    // restored, or a scene that was left while the window stayed shown.
    bool paused() const { return paused_ || (suspended_ && engine_.console()); }
    // P and Space; a tap on the picture only resumes.
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void resume();
    // One line over the game when its saved state could not be restored; empty otherwise.
    const QString& stateNotice() const { return stateNotice_; }

    // The start and save sequences.
    void startWithAutoState();
    void saveAutoState(bool restart);

    // An on-screen key's touch began or moved, and ended.
    Q_INVOKABLE void pressKey(int button);
    Q_INVOKABLE void releaseKey(int button);
    // The desktop keyboard: joypad 1, Esc closes, Ctrl+S saves, P and Space pause and resume, M
    // turns sound on and off.
    // True when the key was used.
    Q_INVOKABLE bool keyboardKey(int key, int modifiers, quint32 nativeScanCode, bool pressed);
    // The window lost the keyboard: the keys held there will send no release.
    Q_INVOKABLE void releaseKeyboardKeys();
    // A game controller's button on joypad 1 (player 0) or 2 (player 1).
    void gamepadButton(int player, int button, bool pressed);
    void gamepadFastForward(bool held);

    // The on-screen joypad steps aside while the keyboard or a controller plays, and comes back
    // at the next touch.
    bool joypadHidden() const { return joypadHidden_; }
    Q_INVOKABLE void touched();

    Q_INVOKABLE void showChrome();
    Q_INVOKABLE void closeTapped();
    Q_INVOKABLE void saveTapped();
    Q_INVOKABLE void resetTapped();
    // Takes a ROM whose file has gone off the watch and leaves the screen.
    Q_INVOKABLE void removeTapped();
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

public slots:
    // Leaving the active phase saves once; coming back runs the start sequence from that save.
    void scenePhaseChanged(bool active);

signals:
    void romMissingChanged();
    void geometryChanged();
    void chromeVisibleChanged();
    void pausedChanged();
    void pressedButtonsChanged();
    void stateNoticeChanged();
    void joypadHiddenChanged();
    void dismissRequested();

private:
    void updateGeometry();
    void setROMMissing(bool missing);
    void setChromeVisible(bool visible);
    void setPaused(bool paused);
    void setSuspended(bool suspended);
    // Restores the saved state into the loaded console. False when there was one and it could not
    // be restored: it is then moved aside, so that no save replaces it, and the notice says so.
    bool restoreAutoState();
    void setStateNotice(const QString& notice);
    void setJoypadHidden(bool hidden);
    // Joypad 1's button goes up only when no touch, key or controller holds it any more.
    void releaseJoypadButton(int button);
    void updateFastForward();
    void updateRewind();
    // The engine plays through the desktop's output while sound is on.
    void updateSound();

    Services services_;
    QString md5_;
    QString name_;
    WatchNESEngine engine_;
    bool romMissing_ = false;
    QSizeF area_{184, 224};
    double displayHeight_ = 224;
    EmulationGeometry geometry_;
    bool chromeVisible_ = true;
    QTimer chromeHideTask_;
    QSet<int> pressedButtons_;
    QSet<int> keyboardButtons_;
    QSet<int> gamepadButtons_;  // joypad 1's
    bool tabHeld_ = false;
    bool triggerHeld_ = false;
    bool rHeld_ = false;
    bool leftTriggerHeld_ = false;
    bool joypadHidden_ = false;
    bool paused_ = false;
    bool suspended_ = false;
    QString stateNotice_;
    QTimer stateNoticeTask_;
};

// Draws a picture scaled with nearest-neighbour sampling to fit the item, keeping its proportions,
// centred across and aligned to the top; with `sharp`, at a whole number of pixels per pixel.
class WatchPictureItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool sharp READ sharp WRITE setSharp NOTIFY sharpChanged)

public:
    explicit WatchPictureItem(QQuickItem* parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool sharp() const { return sharp_; }
    void setSharp(bool sharp);

signals:
    void imageChanged();
    void sharpChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

private:
    QImage image_;
    bool imageDirty_ = false;
    bool sharp_ = false;
};

}  // namespace kestrel
