/*
 * Runs the command line runner inside the test process, from argument parsing to exit status, and
 * checks its save and load options. Each call to run starts a separate emulation, so state passes
 * from one to the next just through files in the fixture's scratch directory. Pictures are
 * compared by the MD5 text the runner prints.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runner.h"
#include "runner_options.h"
#include "savestate/state_codec.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const std::string demoRom = std::string(KESTREL_ROM_DIR) + "/demo.nes";
const fs::path sharedStates = fs::path(KESTREL_SHARED_DIR) / "savestates";

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses and executes one command line, collecting both output streams in memory.
Outcome run(std::vector<std::string> arguments) {
    // The views point into arguments, which is held by value and so stays alive until the runner
    // has returned.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const ParsedOptions parsed = parseRunnerOptions(views);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(parsed.error, "");
    std::ostringstream out, err;
    Outcome result;
    result.status = runKestrel(parsed.options, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

class RunnerStates : public ::testing::Test {
protected:
    RunnerStates() {
        // The process id keeps test processes running side by side apart; the tests that count
        // directory entries depend on that.
        dir_ = fs::temp_directory_path() / ("kestrel-runner-states-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // GoogleTest builds a new fixture for each test, so each one starts with an empty directory.
    ~RunnerStates() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(RunnerStates, StateSavedAfterNFramesThenMMoreFramesShowsFrameNPlusM) {
    const Outcome save = run({demoRom, "--frames", "50", "--save-state", file("a.watchstate")});
    ASSERT_EQ(save.status, 0) << save.err;
    // With a loaded state, --frames counts the frames run after loading: 50 saved + 30 more = 80.
    const Outcome resumed = run({demoRom, "--frames", "30", "--load-state", file("a.watchstate"), "--frame-md5"});
    const Outcome straight = run({demoRom, "--frames", "80", "--frame-md5"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, straight.out);
    // 32 hex digits and a newline.
    EXPECT_EQ(resumed.out.size(), 33u);
    // Frame 79 must look different, or a still picture would make the comparison with frame 80
    // meaningless.
    const Outcome tooEarly = run({demoRom, "--frames", "79", "--frame-md5"});
    EXPECT_NE(resumed.out, tooEarly.out);
}

TEST_F(RunnerStates, SavedFileIsAStateOfTheRomNamedByItsMd5) {
    ASSERT_EQ(run({demoRom, "--frames", "5", "--save-state", file("b.watchstate")}).status, 0);
    std::ifstream in(file("b.watchstate"), std::ios::binary);
    // The empty braces make a default iterator, which marks the end of the stream.
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const std::optional<ConsoleState> state = decodeState(bytes);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->isAutoSave);
    EXPECT_EQ(state->md5.size(), 32u);
    EXPECT_EQ(state->md5.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the file itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RunnerStates, BadStateFilesAreOneLineErrors) {
    // A missing file, one in the wrong container, one with a wrongly typed field and one with a
    // short array fail at different stages but must look alike to the caller.
    const std::vector<std::string> files = {file("missing.watchstate"),
                                            (sharedStates / "not-lzfse.watchstate").string(),
                                            (sharedStates / "wrong-type-cpu-a.watchstate").string(),
                                            (sharedStates / "short-frontBuffer.watchstate").string()};
    for (const std::string& path : files) {
        const Outcome r = run({demoRom, "--frames", "2", "--load-state", path, "--frame-md5"});
        EXPECT_EQ(r.status, exitBadInput) << path;
        EXPECT_TRUE(r.out.empty()) << path;
        EXPECT_TRUE(r.err.starts_with("kestrel-run: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(RunnerStates, UnwritableDestinationIsAnErrorAndLeavesNothing) {
    const Outcome r = run({demoRom, "--frames", "1", "--save-state", file("no-such-dir/c.watchstate")});
    EXPECT_EQ(r.status, exitBadInput);
    EXPECT_TRUE(r.err.starts_with("kestrel-run: cannot write ")) << r.err;
    // The missing parent directory must not be created either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

TEST(RunnerStateOptions, ParseAndConflicts) {
    auto parse = [](std::vector<std::string_view> arguments) { return parseRunnerOptions(arguments); };
    // Both spellings are covered: the value as the next argument and the value after an equals
    // sign.
    const ParsedOptions both = parse({"rom.nes", "--frames", "3", "--load-state", "in", "--save-state=out"});
    EXPECT_EQ(both.error, "");
    EXPECT_EQ(both.options.loadStatePath, "in");
    EXPECT_EQ(both.options.saveStatePath, "out");
    // A missing value, an empty value and saving together with --bench each have to give an error.
    EXPECT_NE(parse({"rom.nes", "--frames", "3", "--load-state"}).error, "");
    EXPECT_NE(parse({"rom.nes", "--frames", "3", "--save-state="}).error, "");
    EXPECT_NE(parse({"rom.nes", "--bench", "--save-state", "out"}).error, "");
}

}  // namespace
}  // namespace kestrel
