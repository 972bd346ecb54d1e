/*
 * Feeds whole command lines to the option parser and checks what comes back: either an empty error
 * with the options filled in, or an error text. Accepted lines are checked field by field,
 * rejected ones only for having a message that fits on one line. The address parser is also tested
 * by itself.
 */
#include "runner_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

// Turns a braced list into a vector, so that a test can spell out a command line in place.
ParsedOptions parse(std::vector<std::string_view> arguments) { return parseRunnerOptions(arguments); }

TEST(RunnerOptions, AcceptsEveryModeWithItsValues) {
    auto frames = parse({"game.nes", "--frames", "300", "--png", "out.png", "--frame-md5"});
    ASSERT_EQ(frames.error, "");
    EXPECT_EQ(frames.options.mode, RunnerOptions::Mode::frames);
    EXPECT_EQ(frames.options.romPath, "game.nes");
    EXPECT_EQ(frames.options.frames, 300u);
    EXPECT_EQ(frames.options.pngPath, "out.png");
    EXPECT_TRUE(frames.options.frameMd5);

    // A value may follow an equals sign as well as stand in the next argument, and the ROM may
    // come after the options.
    auto result = parse({"--until-result", "--max-frames=90", "test.nes"});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.options.mode, RunnerOptions::Mode::untilResult);
    EXPECT_EQ(result.options.maxFrames, 90u);

    // The start address is read as hexadecimal without any prefix, the instruction count as
    // decimal.
    auto trace = parse({"nestest.nes", "--trace", "--start-pc", "C000", "--instructions", "8991"});
    ASSERT_EQ(trace.error, "");
    EXPECT_EQ(trace.options.mode, RunnerOptions::Mode::trace);
    EXPECT_EQ(trace.options.startPc, 0xC000);
    EXPECT_EQ(trace.options.instructions, 8991u);

    // With --bench the same --frames sets the length of the run and no longer selects the mode.
    auto bench = parse({"demo.nes", "--bench", "--frames", "100"});
    ASSERT_EQ(bench.error, "");
    EXPECT_EQ(bench.options.mode, RunnerOptions::Mode::bench);
    EXPECT_EQ(bench.options.frames, 100u);

    auto undrawn = parse({"demo.nes", "--frames", "240", "--undrawn"});
    ASSERT_EQ(undrawn.error, "");
    EXPECT_EQ(undrawn.options.mode, RunnerOptions::Mode::frames);
    EXPECT_TRUE(undrawn.options.undrawn);
    EXPECT_FALSE(frames.options.undrawn);

    // "3:" names no button, yet it counts as a change of its own: everything is released at frame
    // 3. Repeated --input options add up, which makes two changes.
    auto input = parse({"demo.nes", "--frames", "5", "--input", "1:a", "--input", "3:"});
    ASSERT_EQ(input.error, "");
    EXPECT_EQ(input.options.input.changes().size(), 2u);
}

TEST(RunnerOptions, RejectsBadCommandLines) {
    // Some cases sit on an edge. "--frames=" has an empty value and must not take "--png" for it;
    // the row of nines overflows 64 bits; "12345" is valid hexadecimal but exceeds FFFF; "1:a"
    // with "1:b" sets the same frame twice. Others pair an option with a mode that has no use for
    // it, such as --undrawn with a picture output.
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"--frames", "10"},
        {"a.nes", "b.nes", "--frames", "1"},
        {"a.nes"},
        {"a.nes", "--frames"},
        {"a.nes", "--frames", "ten"},
        {"a.nes", "--frames", "-3"},
        {"a.nes", "--frames", "99999999999999999999999"},
        {"a.nes", "--frames=", "--png", "x.png"},
        {"a.nes", "--speed", "2"},
        {"a.nes", "-f", "2"},
        {"a.nes", "--frames", "1", "--frame-md5=yes"},
        {"a.nes", "--trace", "--until-result"},
        {"a.nes", "--bench", "--trace"},
        {"a.nes", "--frames", "1", "--max-frames", "10"},
        {"a.nes", "--until-result", "--frames", "10"},
        {"a.nes", "--frames", "1", "--instructions", "10"},
        {"a.nes", "--trace", "--start-pc", "12345"},
        {"a.nes", "--trace", "--start-pc", "G000"},
        {"a.nes", "--trace", "--start-pc", "$"},
        {"a.nes", "--bench", "--png", "x.png"},
        {"a.nes", "--bench", "--frames", "0"},
        {"a.nes", "--frames", "1", "--png", ""},
        {"a.nes", "--frames", "1", "--input", "10:jump"},
        {"a.nes", "--frames", "1", "--input", "1:a", "--input", "1:b"},
        {"a.nes", "--undrawn"},
        {"a.nes", "--frames", "1", "--undrawn=yes"},
        {"a.nes", "--frames", "1", "--undrawn", "--png", "x.png"},
        {"a.nes", "--frames", "1", "--undrawn", "--frame-md5"},
        {"a.nes", "--until-result", "--undrawn"},
        {"a.nes", "--bench", "--undrawn"},
        {"a.nes", "--trace", "--undrawn"},
    };
    for (const auto& arguments : cases) {
        // Joined only to name the failing case in the message.
        std::string line;
        for (auto a : arguments) line += std::string(a) + ' ';
        const ParsedOptions parsed = parseRunnerOptions(arguments);
        EXPECT_NE(parsed.error, "") << line;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << line;
    }
}

// Help is accepted without a ROM or a mode, although an empty command line is an error.
TEST(RunnerOptions, HelpNeedsNothingElse) {
    const auto parsed = parse({"--help"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.help);
}

// Digits are hexadecimal in either case, with an optional "$" or "0x". The largest address is
// FFFF, so 10000, one more, gives no value, and neither does a space inside or an empty text.
TEST(RunnerOptions, AddressForms) {
    EXPECT_EQ(parseAddress("C000"), 0xC000);
    EXPECT_EQ(parseAddress("$c000"), 0xC000);
    EXPECT_EQ(parseAddress("0x8000"), 0x8000);
    EXPECT_EQ(parseAddress("0"), 0);
    EXPECT_EQ(parseAddress("FFFF"), 0xFFFF);
    EXPECT_EQ(parseAddress("10000"), std::nullopt);
    EXPECT_EQ(parseAddress("C0 0"), std::nullopt);
    EXPECT_EQ(parseAddress(""), std::nullopt);
}

}  // namespace
}  // namespace kestrel
