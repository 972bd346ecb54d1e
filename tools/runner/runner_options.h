#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "input_schedule.h"

namespace kestrel {

// What one kestrel-run invocation asks for.
struct RunnerOptions {
    enum class Mode { frames, untilResult, trace, bench };

    std::string romPath;
    Mode mode = Mode::frames;
    std::optional<std::uint64_t> frames;        // --frames N
    std::optional<std::uint64_t> maxFrames;     // --max-frames N (until-result)
    std::optional<std::uint64_t> instructions;  // --instructions N (trace)
    std::optional<std::uint16_t> startPc;       // --start-pc HEX
    std::optional<std::string> pngPath;         // --png FILE
    std::optional<std::string> loadStatePath;   // --load-state FILE: restored before running
    std::optional<std::string> saveStatePath;   // --save-state FILE: captured after the frames
    bool frameMd5 = false;                      // --frame-md5
    bool undrawn = false;                       // --undrawn: frames mode without composing pixels
    bool help = false;                          // --help: print usage, nothing else
    InputSchedule input;                        // every --input

    // Frames for the frames, trace and bench modes when --frames is not given.
    static constexpr std::uint64_t defaultTraceFrames = 1;
    static constexpr std::uint64_t defaultBenchFrames = 2000;
    static constexpr std::uint64_t defaultMaxFrames = 3600;
};

struct ParsedOptions {
    RunnerOptions options;
    std::string error;  // empty when the command line was accepted
};

// Parses the arguments after the program name. Both "--frames 10" and "--frames=10".
ParsedOptions parseRunnerOptions(std::span<const std::string_view> arguments);

// Accepts "C000", "$C000" and "0xC000".
std::optional<std::uint16_t> parseAddress(std::string_view text);

std::string runnerUsage();

}  // namespace kestrel
