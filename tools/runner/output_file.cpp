/*
 * Ties each temporary file to its writer by process number, so that cleanup can ask the system
 * whether the writer still runs before it deletes anything.
 */
#include "output_file.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace kestrel {

namespace {

const std::string kMarker = ".kestrel-run-";

bool processIsRunning(long pid) {
    // Signal 0 delivers nothing and only tests the target; EPERM still means that the process
    // exists.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string temporaryOutputPath(const std::string& path) {
    return path + kMarker + std::to_string(::getpid());
}

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path destination(path);
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const std::string prefix = destination.filename().string() + kMarker;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        long pid = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [end_of_number, problem] = std::from_chars(first, last, pid);
        // The whole suffix must be a positive number, so "12x" is left alone; kill would take zero
        // or a negative number as a process group.
        if (problem != std::errc() || end_of_number != last || pid <= 0) continue;
        // This process's own temporary matches too, so cleanup must come before it is opened.
        if (pid == static_cast<long>(::getpid()) || !processIsRunning(pid)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace kestrel
