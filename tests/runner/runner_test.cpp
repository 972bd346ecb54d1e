/*
 * Runs the command-line runner inside the test process and judges it by its exit status and its
 * two output streams. Bad images are built in temporary files, while the other tests use ROMs from
 * the build's folders. From there the tests compare picture checksums, saved machine states and
 * instruction traces, either between two runs or against a reference log.
 */
#include "runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "savestate/state_codec.h"
#include "state_file.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses and runs one command line. The arguments are views, so the strings behind them must
// outlive the call; callers therefore keep paths in named variables. A parse error is recorded as
// a failure but does not stop the run, because the fatal ASSERT macros cannot be used in a
// function that returns a value.
Outcome run(std::vector<std::string_view> arguments) {
    const ParsedOptions parsed = parseRunnerOptions(arguments);
    EXPECT_EQ(parsed.error, "");
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = runKestrel(parsed.options, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

std::string romPath(const char* name) { return std::string(KESTREL_ROM_DIR) + "/" + name + ".nes"; }

// Owns one file in the temporary folder, from construction until the destructor removes it.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        // The counter separates files within one process, the process number those of different
        // processes.
        static int counter = 0;
        path_ = (fs::temp_directory_path() /
                 ("kestrel_runner_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".nes"))
                    .string();
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before anyone opens the path.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                     static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { fs::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Builds an iNES image whose length is independent of the sizes its header announces, which lets a
// test make one that is too short. The mapper number is split over two header bytes: 255 puts F0
// in both, the low half shifted up in the first and the high half kept in the second.
Bytes image(std::uint8_t prgBlocks, std::uint8_t chrBlocks, std::uint8_t mapper, std::size_t size) {
    Bytes bytes(size, 0xEA);
    const std::uint8_t header[16] = {'N', 'E', 'S', 0x1A, prgBlocks, chrBlocks,
                                     static_cast<std::uint8_t>(mapper << 4), static_cast<std::uint8_t>(mapper & 0xF0)};
    // A size below 16 takes just the part of the header that fits.
    std::copy(header, header + std::min<std::size_t>(16, size), bytes.begin());
    return bytes;
}

TEST(Runner, ExplainsInputItCannotRunInOneLine) {
    // The header is 16 bytes long; this file ends one byte before that.
    TempFile tooShort(Bytes(15, 'N'));
    // Two program blocks of 16384 bytes and one pattern block of 8192 are announced, and the last
    // byte is left out.
    TempFile truncated(image(2, 1, 0, 16 + 32768 + 8191));
    TempFile noBoard(image(1, 1, 255, 16 + 16384 + 8192));
    Bytes wrongMagic = image(1, 1, 0, 16 + 16384 + 8192);
    wrongMagic[3] = 0x1B;
    TempFile badMagic(wrongMagic);

    struct Case {
        std::string path;
        std::string expected;
    };
    // The second path is a folder, which has to be reported as unreadable and not as a bad image.
    const std::vector<Case> cases = {
        {"/nonexistent-folder/game.nes", "cannot open /nonexistent-folder/game.nes"},
        {fs::temp_directory_path().string(), "cannot read"},
        {tooShort.path(), "not a NES image"},
        {badMagic.path(), "not a NES image"},
        {truncated.path(), "shorter than its header announces"},
        {noBoard.path(), "mapper 255 has no board"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run({c.path, "--frames", "1", "--frame-md5"});
        EXPECT_EQ(outcome.status, exitBadInput) << c.path;
        // Even with a checksum requested, nothing may reach standard output when the image is
        // refused.
        EXPECT_EQ(outcome.out, "") << c.path;
        EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

// The exit status is the code the program reports, 3 for the failing one, and its text goes to
// standard output unchanged. Standard error stays empty even then, since the runner itself did its
// work.
TEST(Runner, UntilResultReportsTheProgramsCode) {
    struct Case {
        const char* rom;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"runner_result_pass", 0, "all good\n"},
        {"runner_result_fail", 3, "went wrong\n"},
        {"runner_result_reset", 0, "reset seen\n"},
    };
    for (const Case& c : cases) {
        const std::string path = romPath(c.rom);
        const Outcome outcome = run({path, "--until-result", "--max-frames", "120"});
        EXPECT_EQ(outcome.status, c.status) << c.rom << ": " << outcome.err;
        EXPECT_EQ(outcome.out, c.message) << c.rom;
        EXPECT_EQ(outcome.err, "") << c.rom;
    }
}

// A program that gives no valid result within the limit must not end with status 0, which would
// read as a pass.
TEST(Runner, ZeroWithoutSignatureIsNoPass) {
    const std::string path = romPath("runner_result_silent");
    const Outcome outcome = run({path, "--until-result", "--max-frames", "30"});
    EXPECT_EQ(outcome.status, exitNoResult);
    EXPECT_NE(outcome.err.find("no result after 30 frames"), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST(Runner, DemoPicturesAreStableAndFollowTheJoypad) {
    const std::string demo = romPath("demo");
    // Returns the checksum line of the last picture; a null input leaves the joypad untouched.
    const auto md5 = [&demo](const char* frames, const char* input) {
        std::vector<std::string_view> arguments = {demo, "--frames", frames, "--frame-md5"};
        if (input) {
            arguments.push_back("--input");
            arguments.push_back(input);
        }
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // 32 hexadecimal digits and a newline.
        EXPECT_EQ(outcome.out.size(), 33u) << outcome.out;
        return outcome.out;
    };
    const std::string still = md5("100", nullptr);
    EXPECT_EQ(md5("100", nullptr), still);
    EXPECT_NE(md5("101", nullptr), still);          // the world moves
    // Right is held from frame 20 until frame 40. The frame count equals that of the still
    // picture, so the joypad alone accounts for the difference.
    EXPECT_NE(md5("100", "20:right 40:"), still);   // the player moves
    const std::string paused = md5("60", "40:start");
    // Paused at frame 40, the picture must be the same at 60 and at 120.
    EXPECT_EQ(md5("120", "40:start"), paused);      // Start held: paused
    // Released: still paused. Pressed again: it runs on from where it stopped.
    EXPECT_EQ(md5("100", "40:start 41: 90:"), paused);
    // The second press comes at frame 70, which leaves 30 frames of movement before the picture is
    // taken.
    EXPECT_NE(md5("100", "40:start 41: 70:start 71:"), paused);
}

// The frames a watch skips run the same machine: after undrawn frames every
// component but the picture is where drawn frames leave it, on programs that
// change the palette, the scroll and the CHR banks mid-frame, or whose banks
// follow the tiles fetched.
TEST(Runner, UndrawnFramesLeaveTheMachineWhereDrawnOnesDo) {
    for (const char* name : {"raster_nrom", "raster_mmc3", "demo", "latch_mmc2", "latch_mmc4", "latch_mmc2_mid_row",
                             "latch_mmc4_mid_row"}) {
        const std::string rom = romPath(name);
        const auto stateAfter = [&rom](bool undrawn) {
            // Created empty to reserve a path for the saved state; it is deleted when the lambda
            // returns, after the content has been decoded.
            const TempFile file(Bytes{});
            std::vector<std::string_view> arguments = {rom, "--frames", "90", "--save-state", file.path()};
            if (undrawn) arguments.push_back("--undrawn");
            const Outcome outcome = run(arguments);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, "");
            const StateFile saved = readStateFile(file.path());
            EXPECT_EQ(saved.error, "");
            std::optional<ConsoleState> state = decodeState(saved.content);
            EXPECT_TRUE(state.has_value());
            // A state that failed to decode becomes a default one, so the remaining checks can
            // still run.
            return state.value_or(ConsoleState{});
        };
        ConsoleState drawn = stateAfter(false);
        ConsoleState undrawn = stateAfter(true);
        // The saved picture is the one thing apart: undrawn frames never compose one.
        EXPECT_NE(undrawn.ppuState.frontBuffer, drawn.ppuState.frontBuffer) << name;
        // The comparison of ppuState would include the picture, so it is emptied on both sides
        // first.
        undrawn.ppuState.frontBuffer.clear();
        drawn.ppuState.frontBuffer.clear();
        EXPECT_EQ(undrawn.cpuState, drawn.cpuState) << name;
        EXPECT_EQ(undrawn.ppuState, drawn.ppuState) << name;
        EXPECT_EQ(undrawn.apuState, drawn.apuState) << name;
        EXPECT_EQ(undrawn.mapperState, drawn.mapperState) << name;
        // Guards against two default states agreeing with each other: the processor must have
        // moved on from its initial state.
        EXPECT_NE(drawn.cpuState, ConsoleState{}.cpuState) << name;
    }
}

TEST(Runner, TraceShowsTheInterruptHandlersFirstInstruction) {
    const std::string demo = romPath("demo");
    std::ifstream file(demo, std::ios::binary);
    const Bytes rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A 16-byte header, 32 KiB of program and 8 KiB of patterns; the offsets below depend on this
    // layout.
    ASSERT_EQ(rom.size(), 16u + 32768u + 8192u);
    // The program fills 8000 to FFFF, so the NMI vector at FFFA lies at 7FFA past the header. The
    // low byte comes first: 34 12 would mean 1234.
    const unsigned handler = rom[16 + 0x7FFA] | rom[16 + 0x7FFB] << 8;
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04X  ", handler);

    const Outcome outcome = run({demo, "--trace", "--frames", "14"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream traced(outcome.out);
    std::string previous;
    int entries = 0;
    // The step clause also runs after a continue, so previous is the line traced just before,
    // whether or not it matched.
    for (std::string line; std::getline(traced, line); previous = line) {
        if (!line.starts_with(prefix)) continue;
        ++entries;
        // The demo waits in a loop that leaves the stack alone: the entry pushed three bytes.
        const int sp = std::stoi(line.substr(line.find("SP:") + 3, 2), nullptr, 16);
        // Each trace line shows the registers before its instruction executes, so the drop from
        // the waiting loop to the handler is the push of the return address and the status.
        const int spBefore = std::stoi(previous.substr(previous.find("SP:") + 3, 2), nullptr, 16);
        EXPECT_EQ(sp, spBefore - 3) << previous << "\n" << line;
        // P comes before SP on the line, so the first "P:" is the status register. Bit 04 is
        // interrupt disable, which the 6502 sets on entering a handler.
        const int p = std::stoi(line.substr(line.find("P:") + 2, 2), nullptr, 16);
        EXPECT_NE(p & 0x04, 0) << line;
    }
    // Without a minimum the test would pass if no handler line were ever found.
    EXPECT_GE(entries, 5);
}

TEST(Runner, TraceFollowsTheNestestLog) {
    std::ifstream log(std::string(KESTREL_SHARED_DIR) + "/testroms/nestest.log");
    ASSERT_TRUE(log) << "nestest.log missing";
    std::vector<std::string> expected;
    for (std::string line; std::getline(log, line);) {
        // getline strips the newline but leaves the carriage return of a CRLF ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) expected.push_back(line);
    }
    const std::string rom = std::string(KESTREL_SHARED_DIR) + "/testroms/nestest.nes";
    const std::string count = std::to_string(expected.size());
    // The trace is asked for as many instructions as the log has lines, starting at C000 instead
    // of the reset vector.
    const Outcome outcome = run({rom, "--trace", "--start-pc", "C000", "--frames", "100", "--instructions", count});
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    std::istringstream traced(outcome.out);
    std::size_t index = 0;
    for (std::string line; std::getline(traced, line); ++index) {
        // Checked before indexing, in case the trace runs longer than the log.
        ASSERT_LT(index, expected.size());
        const std::string& reference = expected[index];
        // Register-space operands are not read by the trace; the log shows what its
        // author's machine returned there. Compare those lines up to the operand.
        const bool registerOperand = reference.find("= FF ") != std::string::npos &&
                                     reference.substr(16, 32).find("$40") != std::string::npos;
        // Columns 0 to 47 hold the address, the bytes and the disassembly. For a register operand
        // the comparison stops at " = ", before the value.
        const std::size_t textEnd = registerOperand ? reference.find(" = ", 16) : 48;
        ASSERT_EQ(line.substr(0, textEnd), reference.substr(0, textEnd)) << "line " << index + 1;
        // The 25 characters from column 48 are the five registers, from "A:" to the two digits
        // after "SP:".
        ASSERT_EQ(line.substr(48, 25), reference.substr(48, 25)) << "line " << index + 1;  // A X Y P SP
        const auto cycles = std::stoull(line.substr(line.find("CYC:") + 4));
        // The log's cycle count is 7 ahead of the trace, so a trace line at 0 matches a log line
        // at 7.
        ASSERT_EQ(cycles + 7, std::stoull(reference.substr(reference.find("CYC:") + 4))) << "line " << index + 1;
    }
    // The loop sees just the lines that were traced; this catches a trace that stops early.
    EXPECT_EQ(index, expected.size());
}

}  // namespace
}  // namespace kestrel
