/*
 * Runs one game on the watch's screen: loads the ROM and its automatic save state, feeds the
 * engine from touch, keyboard and gamepads, and lays out and paints the picture. A game starts
 * through startWithAutoState(), when the page appears or when the window becomes active again, and
 * saveAutoState() stops the engine before it captures anything. The first player's buttons are
 * kept in one set per input source, and the engine sees a button released only when no set holds
 * it. Two flags keep a game from running: paused_ outlasts a spell out of view, while suspended_
 * marks that spell itself.
 */
#include "app/watch_emulation.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGImageNode>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/desktop_audio.h"
#include "app/desktop_display.h"
#include "app/desktop_gamepads.h"
#include "app/haptic.h"
#include "app/rom_file_check.h"
#include "app/save_state_files.h"
#include "app/scene_phase.h"
#include "app/watch_settings.h"
#include "machine/controller.h"
#include "phonelink/refused_state.h"
#include "phonelink/watch_rom_store.h"
#include "savestate/state_capture.h"

namespace kestrel {

namespace {
constexpr int kChromeHideDelayMs = 2000;
constexpr int kStateNoticeMs = 5000;
// Tells the player that the saved state is damaged and was kept apart.
const QString kRefusedStateNotice = QStringLiteral("Estado guardado dañado; se guardó aparte.");
// Layout depends only on the ratio of these two, since both sides are scaled by the same factor.
constexpr double kPictureWidth = 256;
constexpr double kPictureHeight = 224;
// X11 key code of the right Shift key.
constexpr quint32 kRightShiftScanCode = 62;
}  // namespace

// Sizes follow the area but are clamped, so keys stay usable on small areas and don't swell on
// large ones. For a 200 by 240 area at factor 1, the inset is 19.2, the keys are 36 and 28, and
// the pad is 74.88 high.
EmulationGeometry emulationGeometry(QSizeF area, double factor, double displayHeight) {
    const double W = area.width();
    const double H = area.height();
    EmulationGeometry g;
    g.topInset = std::min(std::max(0.08 * H, 16.0), 20.0);
    g.keySize = std::min(std::max(0.18 * W * factor, 22.0), 42.0);
    g.smallKeySize = std::min(std::max(0.14 * W * factor, 18.0), 34.0);
    g.padHeight = std::max(2.08 * g.keySize, g.keySize + g.smallKeySize + 5);
    g.crossArea = 2.08 * g.keySize;
    g.stripHeight = std::max(0.16 * H, 28.0);
    // Follows the height of the display, not of the area, so it ranges from 20 to 24 however the
    // area is resized.
    g.barTopMargin = std::min(std::max(0.08 * displayHeight, 16.0), 20.0) + 4;
    // The floor of 1 keeps the box from having no height or a negative one when the area is no
    // taller than the inset.
    g.pictureBox = QRectF(0, g.topInset, W, std::max(H - g.topInset, 1.0));
    // The tighter side decides, so the whole picture fits with its shape kept. In a box of 200 by
    // 220.8 the scales are 0.78 and 0.99; the first wins and gives a picture of 200 by 175.
    const double scale = std::min(g.pictureBox.width() / kPictureWidth, g.pictureBox.height() / kPictureHeight);
    const double width = kPictureWidth * scale;
    // Centred across the box but held to its top, so spare height is left below the picture.
    g.picture = QRectF(g.pictureBox.x() + (g.pictureBox.width() - width) / 2, g.pictureBox.y(), width,
                       kPictureHeight * scale);
    return g;
}

std::optional<int> keyboardButton(int key, quint32 nativeScanCode) {
    switch (key) {
        case Qt::Key_Up:
            return static_cast<int>(ControllerButton::buttonUp);
        case Qt::Key_Down:
            return static_cast<int>(ControllerButton::buttonDown);
        case Qt::Key_Left:
            return static_cast<int>(ControllerButton::buttonLeft);
        case Qt::Key_Right:
            return static_cast<int>(ControllerButton::buttonRight);
        case Qt::Key_X:
            return static_cast<int>(ControllerButton::buttonA);
        case Qt::Key_Z:
            return static_cast<int>(ControllerButton::buttonB);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return static_cast<int>(ControllerButton::buttonStart);
        case Qt::Key_Backspace:
            return static_cast<int>(ControllerButton::buttonSelect);
        // Qt gives both Shift keys the same key value, so only the scan code tells them apart; the
        // left one stays unmapped.
        case Qt::Key_Shift:
            if (nativeScanCode == kRightShiftScanCode) return static_cast<int>(ControllerButton::buttonSelect);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Wires up the signals but loads nothing; that waits for appeared(). Gamepads and sound are
// optional and may be null.
WatchEmulationController::WatchEmulationController(Services services, QString md5, QString name, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      md5_(std::move(md5)),
      name_(std::move(name)),
      engine_(services_.settings) {
    chromeHideTask_.setSingleShot(true);
    chromeHideTask_.setInterval(kChromeHideDelayMs);
    connect(&chromeHideTask_, &QTimer::timeout, this, [this] { setChromeVisible(false); });
    stateNoticeTask_.setSingleShot(true);
    stateNoticeTask_.setInterval(kStateNoticeMs);
    connect(&stateNoticeTask_, &QTimer::timeout, this, [this] { setStateNotice({}); });
    connect(&services_.buttonSize, &WatchButtonSizeSetting::watchButtonSizeChanged, this,
            &WatchEmulationController::updateGeometry);
    connect(&services_.phase, &WatchScenePhase::activeChanged, this, &WatchEmulationController::scenePhaseChanged);
    if (DesktopGamepads* gamepads = services_.gamepads) {
        connect(gamepads, &DesktopGamepads::joypadButton, this, &WatchEmulationController::gamepadButton);
        connect(gamepads, &DesktopGamepads::fastForwardChanged, this, &WatchEmulationController::gamepadFastForward);
        // The trigger has its own flag beside the R key's, so letting go of one does not end a
        // rewind the other still holds.
        connect(gamepads, &DesktopGamepads::rewindChanged, this, [this](bool held) {
            leftTriggerHeld_ = held;
            updateRewind();
        });
        connect(gamepads, &DesktopGamepads::closeRequested, this, &WatchEmulationController::closeTapped);
        connect(gamepads, &DesktopGamepads::used, this, [this] { setJoypadHidden(true); });
    }
    if (DesktopSound* sound = services_.sound) {
        connect(sound, &DesktopSound::soundOnChanged, this, &WatchEmulationController::updateSound);
        updateSound();
    }
    updateGeometry();
}

// Stops the engine while the other members still exist. Nothing is saved here; closeTapped(),
// disappeared() and the loss of the active phase do that.
WatchEmulationController::~WatchEmulationController() {
    engine_.stop();
}

void WatchEmulationController::setAreaSize(QSizeF size) {
    if (size == area_) return;
    area_ = size;
    updateGeometry();
}

void WatchEmulationController::setDisplayHeight(double height) {
    if (height == displayHeight_) return;
    displayHeight_ = height;
    updateGeometry();
}

// Works everything out again from the area, the button size setting and the display height, so a
// change to one of them needs no more than this call.
void WatchEmulationController::updateGeometry() {
    geometry_ = emulationGeometry(area_, services_.buttonSize.factor(), displayHeight_);
    emit geometryChanged();
}

// ---- Start and save

void WatchEmulationController::startWithAutoState() {
    QFile file(services_.store.romFilePath(md5_));
    const bool opened = !file.fileName().isEmpty() && file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    // A file that opens but fails while being read counts as missing too, so a partial ROM never
    // reaches the engine.
    setROMMissing(!opened || file.error() != QFileDevice::NoError);
    if (romMissing_) {
        engine_.setLoadError(QString::fromUtf8(kROMNotFoundText));
        return;
    }
    engine_.load(bytes, md5_);
    if (!engine_.loadError().isEmpty()) return;
    // A saved game that could not be brought back waits for the player instead of running on
    // from power-on.
    if (!restoreAutoState()) setPaused(true);
    emit pausedChanged();  // the machine it speaks of is there now
    // paused_ is not cleared on the way here, so a game paused before the window went away comes
    // back paused.
    if (!paused_) engine_.start();
}

// Returns false only when a state file exists and was refused. Having no file is no failure: the
// game then starts from power-on without waiting for the player.
bool WatchEmulationController::restoreAutoState() {
    const QString directory = services_.store.saveStatesDirectory();
    const QString path = autoStatePath(directory, md5_);
    Console* console = engine_.console();
    if (path.isEmpty() || !console || !QFile::exists(path)) return true;
    const std::optional<ConsoleState> state = loadAutoState(directory, md5_);
    const char* reason = nullptr;
    if (!state) {
        reason = kStateDoesNotDecode;
    } else if (!restoreState(*console, *state, services_.settings)) {
        // The file was decoded, but this machine did not accept its contents; the reason passed on
        // keeps the two cases apart.
        reason = kStateDoesNotFit;
    }
    if (!reason) return true;
    // Before the game runs, so the next save cannot overwrite the player's progress.
    moveRefusedStateAside(path, directory, md5_, QString::fromLatin1(reason), services_.store.log());
    setStateNotice(kRefusedStateNotice);
    return false;
}

// An empty notice clears the text and its timer. The timer starts afresh even if the same text is
// already shown, so a repeated notice gets its full five seconds.
void WatchEmulationController::setStateNotice(const QString& notice) {
    if (notice.isEmpty()) {
        stateNoticeTask_.stop();
    } else {
        stateNoticeTask_.start();
    }
    if (stateNotice_ == notice) return;
    stateNotice_ = notice;
    emit stateNoticeChanged();
}

// Without a console, as after a failed load, nothing is written or sent. The engine is left
// stopped unless `restart` is true and it was running before, so saving a paused game does not set
// it going.
void WatchEmulationController::saveAutoState(bool restart) {
    const bool wasRunning = engine_.isRunning();
    engine_.stop();
    if (Console* console = engine_.console()) {
        const ConsoleState state = captureState(*console, true);
        writeAutoState(state, services_.store.saveStatesDirectory(), md5_);
        sendStateToPhone(state, md5_, services_.link, services_.outgoingDirectory);
    }
    if (restart && wasRunning) engine_.start();
}

// ---- Keys

void WatchEmulationController::pressKey(int button) {
    // Only the first press clicks and signals; a repeated one just sets the engine's button again.
    if (!pressedButtons_.contains(button)) {
        pressedButtons_.insert(button);
        services_.haptic.playClick();
        emit pressedButtonsChanged();
    }
    engine_.setButton(button, true);
}

void WatchEmulationController::releaseKey(int button) {
    // The button must leave its own set first, or releaseJoypadButton() would find it still held.
    if (pressedButtons_.remove(button)) emit pressedButtonsChanged();
    releaseJoypadButton(button);
}

// Expects the caller to have updated its set already. With a button held by both a finger and a
// key, lifting the finger changes nothing in the engine; releasing the key then lets it go.
void WatchEmulationController::releaseJoypadButton(int button) {
    if (pressedButtons_.contains(button) || keyboardButtons_.contains(button) || gamepadButtons_.contains(button))
        return;
    engine_.setButton(button, false);
}

// The union of the three sources, in ascending order and without duplicates. Buttons of further
// players are not included.
QVariantList WatchEmulationController::pressedKeys() const {
    QVariantList keys;
    for (int button = 0; button < 8; ++button) {
        if (pressedButtons_.contains(button) || keyboardButtons_.contains(button) || gamepadButtons_.contains(button))
            keys.append(button);
    }
    return keys;
}

// Only player 0 shares buttons with touch and keyboard; the others go straight to the engine and
// are not shown as pressed.
void WatchEmulationController::gamepadButton(int player, int button, bool pressed) {
    if (player != 0) {
        engine_.setPlayerButton(player, button, pressed);
        return;
    }
    // Has to be worked out before the set is altered, as afterwards it would always come out false
    // for a press and for a release.
    const bool changed = pressed ? !gamepadButtons_.contains(button) : gamepadButtons_.contains(button);
    if (pressed) {
        gamepadButtons_.insert(button);
        engine_.setButton(button, true);
    } else {
        gamepadButtons_.remove(button);
        releaseJoypadButton(button);
    }
    if (changed) emit pressedButtonsChanged();
}

void WatchEmulationController::gamepadFastForward(bool held) {
    triggerHeld_ = held;
    updateFastForward();
}

// Tab and the gamepad's trigger are combined here, so fast-forward lasts until both are released.
void WatchEmulationController::updateFastForward() {
    engine_.setFastForward(tabHeld_ || triggerHeld_);
}

void WatchEmulationController::updateRewind() {
    engine_.setRewind(rHeld_ || leftTriggerHeld_);
}

// Runs once at construction and again whenever sound is switched; without a sound service the
// engine gets a null sink.
void WatchEmulationController::updateSound() {
    engine_.setAudioSink(services_.sound ? services_.sound->output() : nullptr);
}

void WatchEmulationController::setJoypadHidden(bool hidden) {
    if (joypadHidden_ == hidden) return;
    joypadHidden_ = hidden;
    emit joypadHiddenChanged();
}

void WatchEmulationController::touched() {
    setJoypadHidden(false);
}

// The result says whether the key was used. Releases of used keys return true as well, though
// one-shot actions such as save, close and pause happen only on the press.
bool WatchEmulationController::keyboardKey(int key, int modifiers, quint32 nativeScanCode, bool pressed) {
    // Shift is left out of the mask, so it does not block the keys below and the right one can
    // serve as a button itself.
    const auto mods = Qt::KeyboardModifiers(modifiers) & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && key == Qt::Key_S) {
        if (pressed) saveTapped();
        return true;
    }
    if (mods) return false;
    switch (key) {
        case Qt::Key_Escape:
            if (pressed) closeTapped();
            return true;
        case Qt::Key_P:
        case Qt::Key_Space:
            if (pressed) togglePause();
            return true;
        case Qt::Key_M:
            // With no sound service the key is reported as unused.
            if (!services_.sound) return false;
            if (pressed) services_.sound->toggleSoundOn();
            return true;
        case Qt::Key_Tab:
            tabHeld_ = pressed;
            if (pressed) setJoypadHidden(true);
            updateFastForward();
            return true;
        case Qt::Key_R:
            rHeld_ = pressed;
            if (pressed) setJoypadHidden(true);
            updateRewind();
            return true;
        default:
            break;
    }
    const std::optional<int> button = keyboardButton(key, nativeScanCode);
    if (!button) return false;
    // A repeated press finds the button already in the set, so no signal is sent for it.
    const bool changed = pressed ? !keyboardButtons_.contains(*button) : keyboardButtons_.contains(*button);
    if (pressed) {
        keyboardButtons_.insert(*button);
        setJoypadHidden(true);
        engine_.setButton(*button, true);
    } else {
        keyboardButtons_.remove(*button);
        releaseJoypadButton(*button);
    }
    if (changed) emit pressedButtonsChanged();
    return true;
}

// Lets go of everything the keyboard holds without waiting for the key-up events.
void WatchEmulationController::releaseKeyboardKeys() {
    if (tabHeld_) {
        tabHeld_ = false;
        updateFastForward();
    }
    if (rHeld_) {
        rHeld_ = false;
        updateRewind();
    }
    if (keyboardButtons_.isEmpty()) return;
    // The set is emptied before the loop because releaseJoypadButton() consults it. Buttons also
    // held by touch or a gamepad stay down.
    const QSet<int> held = std::exchange(keyboardButtons_, {});
    for (const int button : held) releaseJoypadButton(button);
    emit pressedButtonsChanged();
}

// ---- Pause

void WatchEmulationController::setPaused(bool paused) {
    if (paused_ == paused) return;
    paused_ = paused;
    emit pausedChanged();
}

// Kept apart from paused_ so that returning to the window does not undo a pause the player chose,
// yet announced by the same signal.
void WatchEmulationController::setSuspended(bool suspended) {
    if (suspended_ == suspended) return;
    suspended_ = suspended;
    emit pausedChanged();
}

void WatchEmulationController::togglePause() {
    if (paused()) {
        resume();
        return;
    }
    // Neither paused nor running, as when the ROM failed to load: there is nothing to pause.
    if (!engine_.isRunning()) return;
    engine_.stop();
    setPaused(true);
}

void WatchEmulationController::resume() {
    if (suspended_) {
        // Left while the window stayed shown (a session that went on): back through the start
        // sequence, as after a minimised window.
        setPaused(false);
        // paused_ has to be cleared before this, since startWithAutoState() leaves the engine
        // stopped while it is set.
        services_.phase.reactivate();
        return;
    }
    if (!paused_) return;
    setPaused(false);
    engine_.start();
}

// ---- Bar and lifecycle

void WatchEmulationController::setChromeVisible(bool visible) {
    if (chromeVisible_ == visible) return;
    chromeVisible_ = visible;
    emit chromeVisibleChanged();
}

// Each call restarts the countdown, so the bar stays for two seconds after the latest one.
void WatchEmulationController::showChrome() {
    chromeHideTask_.stop();
    setChromeVisible(true);
    chromeHideTask_.start();
}

// The state is saved before the page is asked to go.
void WatchEmulationController::closeTapped() {
    saveAutoState(false);
    emit dismissRequested();
}

void WatchEmulationController::saveTapped() {
    showChrome();
    saveAutoState(true);
}

// Touches only the engine; the state on disk stays as it was until the next save.
void WatchEmulationController::resetTapped() {
    showChrome();
    engine_.reset();
}

// Acts only when the ROM could not be read, so a playable one cannot be removed from here.
void WatchEmulationController::removeTapped() {
    if (!romMissing_) return;
    services_.store.removeROM(md5_);
    emit dismissRequested();
}

void WatchEmulationController::setROMMissing(bool missing) {
    if (romMissing_ == missing) return;
    romMissing_ = missing;
    emit romMissingChanged();
}

// In an inactive window the game is only marked as suspended; scenePhaseChanged() then starts it
// on the first activation.
void WatchEmulationController::appeared() {
    if (services_.gamepads) services_.gamepads->setGameShown(true);
    if (services_.phase.isActive()) {
        startWithAutoState();
    } else {
        setSuspended(true);  // started when the window is shown
    }
    showChrome();
}

void WatchEmulationController::disappeared() {
    chromeHideTask_.stop();
    if (services_.gamepads) services_.gamepads->setGameShown(false);
    saveAutoState(false);
}

// Leaving saves the game, and returning loads the ROM and that state again instead of resuming the
// old machine. The suspended_ checks make repeated signals harmless: a second loss does not save
// again, and an activation without a loss does not reload a running game.
void WatchEmulationController::scenePhaseChanged(bool active) {
    if (!active) {
        if (suspended_) return;
        setSuspended(true);
        saveAutoState(false);
        return;
    }
    if (!suspended_) return;
    setSuspended(false);
    startWithAutoState();
}

// ---- Picture

WatchPictureItem::WatchPictureItem(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag Qt Quick would not call updatePaintNode() for the item.
    setFlag(ItemHasContents, true);
}

void WatchPictureItem::setSharp(bool sharp) {
    if (sharp_ == sharp) return;
    sharp_ = sharp;
    emit sharpChanged();
    update();
}

// Only marks the image as new; the texture is made from it at the next paint.
void WatchPictureItem::setImage(const QImage& image) {
    image_ = image;
    imageDirty_ = true;
    emit imageChanged();
    update();
}

QSGNode* WatchPictureItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(oldNode);
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        // Returning null after the delete tells the scene graph that the old node is gone, and a
        // later call builds a new one.
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node frees its texture when a new one replaces it or the node itself is deleted, so
        // frames do not pile up.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Nearest);
        // A new node has no texture yet, so one must be made even if the image has not changed
        // since the last paint.
        imageDirty_ = true;
    }
    // A new size or a change of sharpness alone keeps the texture and only moves the rectangle
    // below.
    if (imageDirty_) {
        node->setTexture(window()->createTextureFromImage(image_));
        imageDirty_ = false;
    }
    node->setRect(picturePlacement(width(), height(), image_.width(), image_.height(), sharp_,
                                   window()->effectiveDevicePixelRatio()));
    return node;
}

}  // namespace kestrel
