#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cstdint>

struct _SDL_GameController;

namespace kestrel {

// What one game controller holds, in the terms of SDL's game-controller layout.
struct GamepadReading {
    bool dpadUp = false, dpadDown = false, dpadLeft = false, dpadRight = false;
    bool south = false, east = false, start = false, back = false, guide = false;
    int leftX = 0, leftY = 0;  // -32768 to 32767, down and right positive
    int leftTrigger = 0;       // 0 to 32767
    int rightTrigger = 0;
};

// The NES joypad bits (one per ControllerButton raw value) for a reading: the d-pad and the left
// stick give the cross, south and east give B and A as they sit on the NES pad, Start and Back
// give Start and Select. Opposite directions never come together.
std::uint8_t joypadBits(const GamepadReading& reading);
bool fastForwardHeld(const GamepadReading& reading);
bool rewindHeld(const GamepadReading& reading);

// The desktop's game controllers through SDL2. The first two connected drive joypads 1 and 2
// while a game is shown; otherwise the first one moves through the screen as the arrow keys,
// Enter and Esc do. Polled from a timer on the user-interface thread, slowly while none is
// connected (for hot-plugging) and at frame pace while one is.
class DesktopGamepads final : public QObject {
    Q_OBJECT

public:
    explicit DesktopGamepads(QObject* parent = nullptr);
    ~DesktopGamepads() override;

    // False when SDL's game-controller support could not start; then nothing happens.
    bool available() const { return available_; }
    // Where the navigation keys go while no game is shown.
    void setWindow(QWindow* window) { window_ = window; }
    // A game is shown (true) or left (false). Buttons held across the change do nothing until they
    // are pressed again; leaving releases what the game held.
    void setGameShown(bool shown);
    bool gameShown() const { return gameShown_; }
    int connectedCount() const;

    // Reads every controller once and reports what changed. The timer calls it; tests may too.
    void poll();

signals:
    // Joypad 1 (player 0) or 2 (player 1), while a game is shown.
    void joypadButton(int player, int button, bool pressed);
    // Either controller's right trigger held, or neither.
    void fastForwardChanged(bool held);
    // Either controller's left trigger held, or neither.
    void rewindChanged(bool held);
    // The guide button while a game is shown.
    void closeRequested();
    // Any press on a controller: the on-screen joypad steps aside.
    void used();
    void connectedChanged();

private:
    struct Slot {
        _SDL_GameController* controller = nullptr;
        int instance = -1;
        std::uint8_t joypad = 0;      // bits reported to the game
        std::uint8_t navigation = 0;  // navigation keys held, as bits
        bool fastForward = false;
        bool rewind = false;
        bool guide = false;
        std::uint8_t ignored = 0;  // held since before the game appeared
        bool ignoreFastForward = false;
        bool ignoreRewind = false;
    };

    void openDevice(int deviceIndex);
    void closeSlot(Slot& slot);
    void fillSlots();
    void update(Slot& slot, int player, bool baseline);
    void sendKey(int key);
    void reportFastForward();
    void reportRewind();
    void adjustInterval();

    bool available_ = false;
    bool gameShown_ = false;
    bool fastForward_ = false;  // either controller's right trigger, as last reported
    bool rewind_ = false;       // and left trigger
    std::array<Slot, 2> slots_{};
    QPointer<QWindow> window_;
    QTimer timer_;
};

}  // namespace kestrel
