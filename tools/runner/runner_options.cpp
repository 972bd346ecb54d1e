/*
 * Turns the command line into a RunnerOptions value or one error text. A first pass reads the
 * arguments from left to right, checking each value as it comes and only noting which modes were
 * asked for. After it, the mode is settled and combinations are checked, so the order of options
 * does not matter to those rules. Later code relies on them: the plain frame run, for one, uses
 * its count without testing it.
 */
#include "runner_options.h"

#include <charconv>

namespace kestrel {
namespace {

// The entire text must be decimal digits: "12x", "-1", " 5" and the empty text fail, as does a
// number too big for 64 bits.
std::optional<std::uint64_t> parseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || rest != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The prefix is optional and the digits are always hexadecimal: "$C000", "0xC000" and "C000" all
// give 0xC000.
std::optional<std::uint16_t> parseAddress(std::string_view text) {
    if (text.starts_with('$')) {
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    // Counted after the prefix is gone. Four digits cannot overflow 16 bits, but "0C000" is
    // refused for its length despite its small value; a bare "$" is refused as empty.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || rest != text.data() + text.size()) return std::nullopt;
    return value;
}

// The defaults 3600 and 2000 are plain text here, so a change to the constants in RunnerOptions
// must be repeated by hand.
std::string runnerUsage() {
    return "usage: kestrel-run ROM [options]\n"
           "  --frames N            run N frames, drawing each one\n"
           "  --undrawn             run the --frames without composing their pixels,\n"
           "                        as the watch runs the frames it skips\n"
           "  --png FILE            write the last picture as a 256x224 PNG\n"
           "  --frame-md5           print the MD5 of the last picture (A,R,G,B bytes)\n"
           "  --load-state FILE     restore a .watchstate file before running\n"
           "  --save-state FILE     save the machine to a .watchstate file after running\n"
           "  --input \"F:BUTTONS ...\" hold joypad-1 buttons from frame F on, e.g.\n"
           "                        \"30:start 32: 90:right,a\" (an empty list releases all)\n"
           "  --until-result        run a test ROM until it reports through $6000;\n"
           "                        exit with its code (124 when --max-frames passes)\n"
           "  --max-frames N        frame limit for --until-result (default 3600)\n"
           "  --trace               print each instruction before it runs (nestest log form)\n"
           "  --instructions N      stop the trace after N instructions\n"
           "  --start-pc HEX        start at this address instead of the reset vector\n"
           "  --bench               measure drawn and engine-pattern frames per second\n"
           "                        over --frames N frames each (default 2000)\n"
           "  --help                print this text\n";
}

// Stops at the first error. The options gathered up to then are still in the result, so callers
// must check error before using them.
ParsedOptions parseRunnerOptions(std::span<const std::string_view> arguments) {
    ParsedOptions parsed;
    RunnerOptions& options = parsed.options;
    bool untilResult = false, trace = false, bench = false;
    bool haveRom = false;

    auto fail = [&parsed](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (!argument.starts_with("--")) {
            if (argument.empty()) return fail("empty argument");
            // A lone "-" passes this test and is taken as the ROM's path.
            if (argument.starts_with('-') && argument.size() > 1) {
                return fail("unknown option " + std::string(argument));
            }
            if (haveRom) return fail("more than one ROM given: " + std::string(argument));
            options.romPath = std::string(argument);
            haveRom = true;
            continue;
        }

        std::string_view name = argument;
        std::optional<std::string_view> attached;
        // Only the first '=' separates, so "--png=a=b" names the file "a=b". An attached empty
        // value counts as given, and each option judges it below.
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const bool takesValue = name == "--frames" || name == "--max-frames" || name == "--instructions" ||
                                name == "--start-pc" || name == "--png" || name == "--input" ||
                                name == "--load-state" || name == "--save-state";
        const bool isFlag = name == "--frame-md5" || name == "--until-result" || name == "--trace" ||
                            name == "--bench" || name == "--undrawn" || name == "--help";
        // Decided before a value is fetched, so an unknown option never swallows the argument
        // after it.
        if (!takesValue && !isFlag) return fail("unknown option " + std::string(name));
        if (isFlag && attached) return fail(std::string(name) + " takes no value");

        std::string_view value;
        if (takesValue) {
            if (attached) {
                value = *attached;
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like: "--png --trace" names a file
                // "--trace" and does not turn on tracing. The increment keeps the loop from
                // reading it again.
                value = arguments[++i];
            } else {
                return fail(std::string(name) + " needs a value");
            }
        }

        if (name == "--frames" || name == "--max-frames" || name == "--instructions") {
            const auto count = parseCount(value);
            if (!count) return fail(std::string(name) + " needs a whole number, not \"" + std::string(value) + "\"");
            // Repeating an option of this kind replaces the earlier value, so the last one counts.
            if (name == "--frames") options.frames = count;
            if (name == "--max-frames") options.maxFrames = count;
            if (name == "--instructions") options.instructions = count;
        } else if (name == "--start-pc") {
            options.startPc = parseAddress(value);
            if (!options.startPc) return fail("--start-pc needs a 16-bit hex address, not \"" + std::string(value) + "\"");
        } else if (name == "--png") {
            if (value.empty()) return fail("--png needs a file name");
            options.pngPath = std::string(value);
        } else if (name == "--load-state" || name == "--save-state") {
            if (value.empty()) return fail(std::string(name) + " needs a file name");
            (name == "--load-state" ? options.loadStatePath : options.saveStatePath) = std::string(value);
        } else if (name == "--input") {
            // Unlike the other values, repeated --input texts add to one schedule.
            if (auto problem = options.input.add(value)) return fail(*problem);
        } else if (name == "--frame-md5") {
            options.frameMd5 = true;
        } else if (name == "--undrawn") {
            options.undrawn = true;
        } else if (name == "--until-result") {
            untilResult = true;
        } else if (name == "--trace") {
            trace = true;
        } else if (name == "--bench") {
            bench = true;
        } else if (name == "--help") {
            options.help = true;
        }
    }

    // Help skips the checks below and so works without a ROM, but a malformed argument has already
    // failed in the loop.
    if (options.help) return parsed;
    if (!haveRom) return fail("no ROM given");
    // Each bool counts as 0 or 1, so a sum above 1 means that at least two modes were requested.
    if (untilResult + trace + bench > 1) return fail("--until-result, --trace and --bench exclude each other");
    if (untilResult) options.mode = RunnerOptions::Mode::untilResult;
    if (trace) options.mode = RunnerOptions::Mode::trace;
    if (bench) options.mode = RunnerOptions::Mode::bench;

    if (options.maxFrames && !untilResult) return fail("--max-frames only goes with --until-result");
    if (options.frames && untilResult) return fail("--until-result stops by itself; use --max-frames");
    if (options.instructions && !trace) return fail("--instructions only goes with --trace");
    if (bench && (options.pngPath || options.frameMd5)) return fail("--bench writes no picture");
    if (bench && (options.loadStatePath || options.saveStatePath)) return fail("--bench takes no save state");
    // --frames is also accepted with --trace and --bench, which have defaults for it; the plain
    // run has none and needs the number.
    if (options.mode == RunnerOptions::Mode::frames && !options.frames) {
        return fail("nothing to do: give --frames N, --until-result, --trace or --bench");
    }
    // An absent count does not equal 0, so a bench without --frames passes and uses its default.
    if (bench && options.frames == 0u) return fail("--bench needs at least one frame");
    if (options.undrawn && options.mode != RunnerOptions::Mode::frames) return fail("--undrawn only goes with --frames");
    // --save-state stays allowed with --undrawn, since only the picture outputs are ruled out.
    if (options.undrawn && (options.pngPath || options.frameMd5)) return fail("--undrawn composes no picture");
    return parsed;
}

}  // namespace kestrel
