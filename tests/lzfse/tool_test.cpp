// The kestrel-lzfse command-line tool, run as a user would.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "savestate/lzfse/lzfse.h"
#include "test_files.h"

namespace kestrel::lzfse::test {
namespace {

namespace fs = std::filesystem;

// Result of one run: the exit status, or -1 when the process did not exit normally, and all it
// wrote to stderr.
struct ToolRun {
    int exitCode;
    std::string err;
};

// Gives each test a scratch directory named after the test, so that tests do not share files. It
// is emptied before use as well, because an aborted run may have left files behind.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("lzfse_tool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool through the shell and waits for it. The arguments go in unchanged, which lets
    // a test add redirections but means it must quote its own paths. Since std::system returns
    // only a status, stderr is sent to a file and read back.
    ToolRun run(const std::string& arguments) const {
        std::string errFile = path("stderr.txt");
        std::string command = std::string("'") + KESTREL_LZFSE_TOOL + "' " + arguments + " 2>'" + errFile + "'";
        int status = std::system(command.c_str());
        std::ifstream err(errFile);
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    fs::path dir_;
};

std::string vectorFile(const std::string& name) {
    return vectorDir() + "/" + name;
}

TEST_F(Tool, EncodesAndDecodesFiles) {
    ToolRun encoded = run("-encode -i '" + vectorFile("text_64k.raw") + "' -o '" + path("t.lzfse") + "'");
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    Bytes raw = readFile(vectorFile("text_64k.raw"));
    // The tool has to write the very bytes the library's encode returns, not just a stream that
    // decodes to the same input.
    EXPECT_EQ(readFile(path("t.lzfse")), encode(raw).value());
    ToolRun decoded = run("-decode -i '" + path("t.lzfse") + "' -o '" + path("t.raw") + "'");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(readFile(path("t.raw")), raw);
}

TEST_F(Tool, DecodesThePlatformsStreamsThroughPipes) {
    ToolRun decoded = run("-decode < '" + vectorFile("mixed_1m.lzfse") + "' > '" + path("m.raw") + "'");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(readFile(path("m.raw")), readFile(vectorFile("mixed_1m.raw")));
}

TEST_F(Tool, ReportsFailuresInOneLine) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"-decode -i '" + vectorFile("invalid_truncated_bvx2.lzfse") + "' -o '" + path("out") + "'",
         "kestrel-lzfse: cannot decompress: the stream is truncated\n"},
        {"-decode -i '" + vectorFile("invalid_bad_magic.lzfse") + "' -o '" + path("out") + "'",
         "kestrel-lzfse: cannot decompress: the stream holds an unknown block magic\n"},
        {"-encode -i '" + path("missing") + "' -o '" + path("out") + "'",
         "kestrel-lzfse: cannot open " + path("missing") + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(c.arguments);
        EXPECT_NE(r.exitCode, 0) << c.arguments;
        EXPECT_EQ(r.err, c.message);
        // The cases share one output path, so a file left by any of them fails this check.
        EXPECT_FALSE(fs::exists(path("out"))) << "no output file after a failure";
    }
}

// Covers no mode, two modes and an unknown option. Input comes from /dev/null, so a tool that went
// on to read it would meet end of file instead of waiting.
TEST_F(Tool, NeedsExactlyOneMode) {
    for (const char* arguments : {"", "-encode -decode", "-frobnicate"}) {
        ToolRun r = run(std::string(arguments) + " < /dev/null");
        EXPECT_NE(r.exitCode, 0) << arguments;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(r.err.rfind("kestrel-lzfse: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace kestrel::lzfse::test
