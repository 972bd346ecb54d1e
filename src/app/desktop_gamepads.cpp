/*
 * Turns up to two SDL game controllers into joypad signals while a game is shown, and into key
 * events for the window otherwise. A timer drives poll, which takes controllers in and out of the
 * slots and then has update compare each reading with what its slot last held, so that only
 * changes go out. Fast-forward and rewind are merged over both slots. When the game is shown or
 * hidden, or a controller arrives, update runs once as a baseline, so that buttons already down do
 * not count as presses.
 */
#include "app/desktop_gamepads.h"

#include <SDL.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include "machine/controller.h"

namespace kestrel {

namespace {
// Half of a stick's or a trigger's travel counts as pressed.
constexpr int kStickThreshold = 16384;
constexpr int kTriggerThreshold = 16384;
// Looking for a controller that is plugged in is cheap but need not be quick; one in use is read
// at frame pace.
constexpr int kIdleIntervalMs = 250;
constexpr int kActiveIntervalMs = 16;

// The enumerator's value is the bit's position and must be 0 to 7 to fit the byte; the loops over
// eight buttons below send that same number out as the button.
constexpr std::uint8_t bit(ControllerButton button) {
    return static_cast<std::uint8_t>(1u << static_cast<int>(button));
}

enum NavigationBit : std::uint8_t { navUp = 1, navDown = 2, navConfirm = 4, navBack = 8 };

std::uint8_t navigationBits(const GamepadReading& reading) {
    // Directions come from joypadBits, so the stick's threshold and the cancelling of opposites
    // hold here too: leftY at -20000 moves up, but not while the d-pad says down.
    const std::uint8_t joypad = joypadBits(reading);
    std::uint8_t bits = 0;
    if (joypad & bit(ControllerButton::buttonUp)) bits |= navUp;
    if (joypad & bit(ControllerButton::buttonDown)) bits |= navDown;
    if (reading.south || reading.start) bits |= navConfirm;
    if (reading.east || reading.back) bits |= navBack;
    return bits;
}

GamepadReading read(SDL_GameController* controller) {
    GamepadReading r;
    const auto button = [controller](SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(controller, b) != 0;
    };
    r.dpadUp = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    r.dpadDown = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    r.dpadLeft = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    r.dpadRight = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    r.south = button(SDL_CONTROLLER_BUTTON_A);
    r.east = button(SDL_CONTROLLER_BUTTON_B);
    r.start = button(SDL_CONTROLLER_BUTTON_START);
    r.back = button(SDL_CONTROLLER_BUTTON_BACK);
    r.guide = button(SDL_CONTROLLER_BUTTON_GUIDE);
    r.leftX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    r.leftY = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    r.leftTrigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    r.rightTrigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    return r;
}
}  // namespace

std::uint8_t joypadBits(const GamepadReading& r) {
    std::uint8_t bits = 0;
    const bool up = r.dpadUp || r.leftY <= -kStickThreshold;
    const bool down = r.dpadDown || r.leftY >= kStickThreshold;
    const bool left = r.dpadLeft || r.leftX <= -kStickThreshold;
    const bool right = r.dpadRight || r.leftX >= kStickThreshold;
    // A worn d-pad or a stick and the d-pad at once can say both; a game may not expect that.
    if (up && !down) bits |= bit(ControllerButton::buttonUp);
    if (down && !up) bits |= bit(ControllerButton::buttonDown);
    if (left && !right) bits |= bit(ControllerButton::buttonLeft);
    if (right && !left) bits |= bit(ControllerButton::buttonRight);
    if (r.south) bits |= bit(ControllerButton::buttonB);
    if (r.east) bits |= bit(ControllerButton::buttonA);
    if (r.start) bits |= bit(ControllerButton::buttonStart);
    if (r.back) bits |= bit(ControllerButton::buttonSelect);
    return bits;
}

bool fastForwardHeld(const GamepadReading& reading) {
    return reading.rightTrigger >= kTriggerThreshold;
}

bool rewindHeld(const GamepadReading& reading) {
    return reading.leftTrigger >= kTriggerThreshold;
}

DesktopGamepads::DesktopGamepads(QObject* parent) : QObject(parent) {
    // The application handles termination signals itself, and has no SDL window to be focused.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    available_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!available_) return;
    connect(&timer_, &QTimer::timeout, this, &DesktopGamepads::poll);
    fillSlots();
    // The interval is set before the start, as a fresh QTimer has 0 and would fire on every pass
    // of the event loop.
    adjustInterval();
    timer_.start();
}

DesktopGamepads::~DesktopGamepads() {
    if (!available_) return;
    for (Slot& slot : slots_) {
        if (slot.controller) SDL_GameControllerClose(slot.controller);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

int DesktopGamepads::connectedCount() const {
    int count = 0;
    for (const Slot& slot : slots_) count += slot.controller != nullptr;
    return count;
}

void DesktopGamepads::setGameShown(bool shown) {
    if (shown == gameShown_) return;
    // Hiding the game releases what was reported as pressed while the slots still know it; once
    // they are cleared, the two reports below find nothing held.
    if (!shown) {
        for (int player = 0; player < 2; ++player) {
            Slot& slot = slots_[player];
            for (int button = 0; button < 8; ++button) {
                if (slot.joypad & (1u << button)) emit joypadButton(player, button, false);
            }
            slot.joypad = 0;
            slot.fastForward = false;
            slot.rewind = false;
        }
        reportFastForward();
        reportRewind();
    }
    gameShown_ = shown;
    if (!available_) return;
    // This runs outside poll, so SDL's state may be an interval old. Without the refresh, a button
    // pressed since then would miss the baseline and count as a new press at the next poll.
    SDL_GameControllerUpdate();
    for (int player = 0; player < 2; ++player) update(slots_[player], player, true);
}

void DesktopGamepads::openDevice(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // One controller can come by twice, from fillSlots and from its added event; its instance id
    // keeps it from taking both slots.
    for (const Slot& slot : slots_) {
        if (slot.controller && slot.instance == instance) return;
    }
    for (int player = 0; player < 2; ++player) {
        Slot& slot = slots_[player];
        if (slot.controller) continue;
        slot.controller = SDL_GameControllerOpen(deviceIndex);
        if (!slot.controller) return;
        slot.instance = instance;
        // What it holds as it arrives presses nothing.
        update(slot, player, true);
        emit connectedChanged();
        return;
    }
}

void DesktopGamepads::closeSlot(Slot& slot) {
    // The slot must be an element of slots_, as its offset there is the player's number.
    const int player = static_cast<int>(&slot - slots_.data());
    // A controller pulled out mid-game lets go of everything it held.
    for (int button = 0; button < 8; ++button) {
        if (slot.joypad & (1u << button)) emit joypadButton(player, button, false);
    }
    SDL_GameControllerClose(slot.controller);
    // Cleared before the reports, which read the slots: otherwise a trigger held on the departed
    // controller would keep fast-forward or rewind on.
    slot = Slot{};
    reportFastForward();
    reportRewind();
    emit connectedChanged();
}

void DesktopGamepads::fillSlots() {
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) openDevice(index);
}

void DesktopGamepads::poll() {
    if (!available_) return;
    SDL_PumpEvents();
    SDL_Event event;
    bool changed = false;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED) > 0) {
        // An added event carries a device index, a removed one an instance id, hence the different
        // handling of the same field.
        if (event.type == SDL_CONTROLLERDEVICEADDED) {
            openDevice(event.cdevice.which);
            changed = true;
        } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
            for (Slot& slot : slots_) {
                if (slot.controller && slot.instance == event.cdevice.which) closeSlot(slot);
            }
            changed = true;
        }
    }
    // Everything else SDL queued (joystick events, axis motion) is read from the state instead.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // A slot freed by an unplugged controller goes to one that was waiting.
    if (changed) fillSlots();
    for (int player = 0; player < 2; ++player) {
        if (slots_[player].controller) update(slots_[player], player, false);
    }
    adjustInterval();
}

void DesktopGamepads::update(Slot& slot, int player, bool baseline) {
    if (!slot.controller) return;
    const GamepadReading reading = read(slot.controller);
    // The guide button is tracked outside the game too, so holding it from one screen to the next
    // is no fresh press.
    const bool guidePressed = reading.guide && !slot.guide;
    slot.guide = reading.guide;
    if (gameShown_) {
        std::uint8_t bits = joypadBits(reading);
        bool fast = fastForwardHeld(reading);
        bool back = rewindHeld(reading);
        // What is already held when the game appears (or the controller arrives) presses nothing
        // until it is let go and pressed again.
        if (baseline) {
            // Buttons already reported as pressed are left out, so they stay pressed. South held
            // as the game appears sets its bit here and is masked below; letting go clears the
            // bit, and the next press goes out.
            slot.ignored = static_cast<std::uint8_t>(bits & ~slot.joypad);
            slot.ignoreFastForward = fast && !slot.fastForward;
            slot.ignoreRewind = back && !slot.rewind;
        }
        slot.ignored &= bits;
        slot.ignoreFastForward = slot.ignoreFastForward && fast;
        slot.ignoreRewind = slot.ignoreRewind && back;
        bits &= static_cast<std::uint8_t>(~slot.ignored);
        fast = fast && !slot.ignoreFastForward;
        back = back && !slot.ignoreRewind;
        // From 0101 to 0110 the difference is 0011: button 0 goes out as released, button 1 as
        // pressed.
        const auto changedBits = static_cast<std::uint8_t>(bits ^ slot.joypad);
        for (int button = 0; button < 8; ++button) {
            if (changedBits & (1u << button)) emit joypadButton(player, button, (bits >> button) & 1u);
        }
        const bool newlyHeld = (fast && !slot.fastForward) || (back && !slot.rewind);
        slot.joypad = bits;
        slot.fastForward = fast;
        slot.rewind = back;
        reportFastForward();
        reportRewind();
        if ((changedBits & bits) || newlyHeld) emit used();
        // Sent last, once the slot holds the new state, so that a receiver that hides the game at
        // once releases the right buttons.
        if (guidePressed && !baseline) emit closeRequested();
        return;
    }
    const std::uint8_t bits = navigationBits(reading);
    const auto pressed = static_cast<std::uint8_t>(bits & ~slot.navigation);
    // Stored before any key is sent, in case handling the key shows or hides the game, which runs
    // update on this slot again. Only newly set bits pass, so a held direction does not repeat.
    slot.navigation = bits;
    // Only the first controller moves through the screens.
    if (baseline || player != 0 || !pressed) return;
    if (pressed & navUp) sendKey(Qt::Key_Up);
    if (pressed & navDown) sendKey(Qt::Key_Down);
    if (pressed & navBack) sendKey(Qt::Key_Escape);
    if (pressed & navConfirm) sendKey(Qt::Key_Return);
}

void DesktopGamepads::reportFastForward() {
    // Both players share one state: when one lets go while the other still holds, nothing is sent.
    const bool held = slots_[0].fastForward || slots_[1].fastForward;
    if (held == fastForward_) return;
    fastForward_ = held;
    emit fastForwardChanged(held);
}

void DesktopGamepads::reportRewind() {
    const bool held = slots_[0].rewind || slots_[1].rewind;
    if (held == rewind_) return;
    rewind_ = held;
    emit rewindChanged(held);
}

// sendEvent delivers at once and takes no ownership, so events on the stack will do. Without a
// window the key is dropped.
void DesktopGamepads::sendKey(int key) {
    if (!window_) return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &release);
}

void DesktopGamepads::adjustInterval() {
    const int interval = connectedCount() > 0 ? kActiveIntervalMs : kIdleIntervalMs;
    // Setting the interval of a running timer restarts it, so this happens only on a change, as
    // when the first controller takes it from 250 to 16 ms.
    if (timer_.interval() != interval) timer_.setInterval(interval);
}

}  // namespace kestrel
