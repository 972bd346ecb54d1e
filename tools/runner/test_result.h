#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

// The $6000 convention of test programs: status at $6000 ($80 running, $81 reset
// request, anything else the final code), signature $DE $B0 $61 at $6001-$6003,
// zero-terminated message from $6004.
inline constexpr std::uint16_t resultStatusAddress = 0x6000;
inline constexpr std::uint16_t resultMessageAddress = 0x6004;
inline constexpr std::uint8_t resultRunning = 0x80;
inline constexpr std::uint8_t resultResetRequest = 0x81;

struct ResultArea {
    std::uint8_t status = 0;
    bool signaturePresent = false;
};

// Decides, frame by frame, what a test program's result area asks of the runner.
// A final code counts only with the signature in place, so RAM that starts at
// zero never passes for success.
class ResultWatcher {
public:
    enum class Action { keepRunning, reset, finished };

    // Frames a reset request stands before the reset happens (about 100 ms), so
    // that the program has finished what it does before asking.
    static constexpr int resetDelayFrames = 6;

    Action observe(const ResultArea& area);
    // The final code once observe() has said finished.
    std::uint8_t code() const { return code_; }

private:
    int resetRequestFrames_ = 0;
    bool resetDone_ = false;  // for the request standing now
    std::uint8_t code_ = 0;
};

}  // namespace kestrel
