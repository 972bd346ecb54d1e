/*
 * Loads a whole save-state file into memory, and replaces one on disk through POSIX calls. The two
 * functions share no state, and both hand I/O failures back as text. Neither looks inside the
 * bytes.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"

namespace kestrel {

namespace {
// A state decompresses to at most a few MiB, and LZFSE never grows data by more
// than a little; a larger file is not a state.
constexpr std::size_t maximumStateFileSize = 16u << 20;
}  // namespace

StateFile readStateFile(const std::string& path) {
    StateFile file;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        file.error = "cannot open " + path + ": " + std::strerror(errno);
        return file;
    }
    std::uint8_t chunk[65536];
    while (true) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        file.content.insert(file.content.end(), chunk, chunk + got);
        // Checked after each chunk, so content overshoots the limit by at most 64 KiB; exactly 16
        // MiB still passes.
        if (file.content.size() > maximumStateFileSize) {
            file.error = path + ": too large for a save state";
            break;
        }
        // A short count means end of file or an error, and ferror tells which. A 65536-byte file
        // needs a second pass, which reads 0.
        if (got < sizeof chunk) {
            if (std::ferror(stream)) file.error = "cannot read " + path + ": " + std::strerror(errno);
            break;
        }
    }
    std::fclose(stream);
    // Drops a partial read, so content and error are never both set.
    if (!file.error.empty()) file.content.clear();
    return file;
}

std::string writeStateFile(const std::string& path, const std::vector<std::uint8_t>& content) {
    removeStaleTemporaries(path);
    const std::string temporary = temporaryOutputPath(path);
    // O_EXCL makes open fail if the name already exists.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);

    std::size_t written = 0;
    int problem = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            problem = errno;
            break;
        }
        // write may take fewer bytes than asked; the next pass resumes from here.
        written += static_cast<std::size_t>(n);
    }
    if (problem == 0 && ::fsync(fd) != 0) problem = errno;
    // Private while it is written; a state file is an ordinary document.
    if (problem == 0 && ::fchmod(fd, 0644) != 0) problem = errno;
    // Closes even after a failure, but keeps the first error as the reported cause.
    if (::close(fd) != 0 && problem == 0) problem = errno;
    if (problem == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) problem = errno;
    if (problem != 0) {
        ::unlink(temporary.c_str());
        // Uses the saved code because unlink may have changed errno.
        return "cannot write " + path + ": " + std::strerror(problem);
    }
    return {};
}

}  // namespace kestrel
