/*
 * Checks how output files get written, through the state file and PNG writers. Each writer runs in
 * a scratch folder strewn with leftover temporaries whose names end in process numbers, and the
 * folder's listing afterwards shows which ones the write removed. The fixture makes that folder
 * and clears it away again.
 */
#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "png_writer.h"
#include "state_file.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// The number of a process that has ended.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // Until the parent waits for it, an ended child keeps its number in the process table and
    // could still pass for a running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so both sides of the comparison are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("kestrel_output_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    void touch(const std::string& name) { std::ofstream(folder_ / name) << "left over"; }

    fs::path folder_;
};

// What a killed run left is removed by the next write of the same file; what a running one is
// writing, and the temporaries of other files, stay.
TEST_F(OutputFiles, TheNextWriteRemovesTemporariesOfEndedRuns) {
    const std::string dead = std::to_string(endedProcess());
    // The parent stands for another run still in progress, whose temporary must survive.
    const std::string alive = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    auto picture = std::make_unique<PictureBuffer>();
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    // Both writers return something empty on success; the lambdas turn that into true.
    const std::vector<Case> cases = {
        {"out.watchstate",
         [](const std::string& path) {
             return writeStateFile(path, {1, 2, 3}).empty();
         }},
        {"out.png", [&](const std::string& path) { return !writePng(path, *picture).has_value(); }},
    };
    for (const Case& c : cases) {
        const std::string base = c.name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        touch(base + ".kestrel-run-" + dead);
        touch(base + ".kestrel-run-" + own);
        touch(base + ".kestrel-run-" + alive);
        // "12x" is not a whole process number, so this name must be left alone.
        touch(base + ".kestrel-run-12x");
        touch("other" + std::string(".kestrel-run-") + dead);
        ASSERT_TRUE(c.write((folder_ / base).string())) << base;
        // The dead run's file is gone, and so is the one with our own number, since that is the
        // very name this process writes through.
        std::vector<std::string> expected{base, base + ".kestrel-run-12x", base + ".kestrel-run-" + alive,
                                          "other.kestrel-run-" + dead};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(folder_), expected) << base;
        EXPECT_EQ(temporaryOutputPath((folder_ / base).string()), (folder_ / base).string() + ".kestrel-run-" + own);
    }
}

}  // namespace
}  // namespace kestrel
