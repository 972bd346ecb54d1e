#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "runner_options.h"
#include "test_result.h"

namespace kestrel {

inline constexpr int exitBadInput = 1;   // unreadable file, invalid image, no board
inline constexpr int exitUsage = 2;      // bad command line
inline constexpr int exitNoResult = 124; // --until-result: frame limit passed

// Reads a whole ROM file, or says why it could not.
struct RomFile {
    Bytes content;
    std::string error;
};
RomFile readRomFile(const std::string& path);

// Side-effect-free reads for the trace and the result area: work RAM and the
// board from $6000 up; nothing for the register space.
std::optional<std::uint8_t> peekConsole(Console& console, std::uint16_t address);

ResultArea readResultArea(Console& console);
// The zero-terminated message from $6004, control characters shown as '?'.
std::string readResultMessage(Console& console);

// MD5 of the front buffer's bytes in memory order (A, R, G, B per pixel).
std::string frameMd5(const Console& console);

// Runs the whole invocation. Results go to out, the one-line failures to err.
int runKestrel(const RunnerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrel
