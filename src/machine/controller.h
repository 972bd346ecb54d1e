#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kestrel {

// Raw values are the serial read order.
enum class ControllerButton : int {
    buttonA = 0,
    buttonB = 1,
    buttonSelect = 2,
    buttonStart = 3,
    buttonUp = 4,
    buttonDown = 5,
    buttonLeft = 6,
    buttonRight = 7,
};

inline std::optional<ControllerButton> controllerButton(int rawValue) {
    if (rawValue < 0 || rawValue > 7) return std::nullopt;
    return static_cast<ControllerButton>(rawValue);
}

// A standard joypad read one button at a time through $4016/$4017.
struct Controller {
    std::uint8_t index = 0;
    std::array<bool, 8> buttons{};
    std::uint8_t strobe = 0;
    // One bit per button that a read has returned as pressed; the host clears bits to learn when
    // the game has seen a press. Not part of the machine's state.
    std::uint8_t readPressed = 0;

    std::uint8_t read() {
        const std::uint8_t result = (index <= 7 && buttons[index]) ? 1 : 0;
        readPressed |= static_cast<std::uint8_t>(result << (index & 7));
        if (strobe & 1) {
            index = 0;
        } else {
            ++index;  // wraps after 256 reads
        }
        return result;
    }
};

// A write to $4016 strobes both joypads.
inline void strobeControllers(std::array<Controller, 2>& controllers, std::uint8_t value) {
    controllers[0].strobe = value;
    if (value & 1) {
        controllers[0].index = 0;
        controllers[1].index = 0;
    }
    controllers[1].strobe = value;
}

}  // namespace kestrel
