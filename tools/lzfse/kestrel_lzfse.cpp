// kestrel-lzfse: compresses or decompresses a file with LZFSE, with the options of the
// platform's command-line tool. Input and output default to stdin and stdout.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "savestate/lzfse/lzfse.h"

namespace {

// Loads the whole input into memory, runs one LZFSE encode or decode over it, and writes the
// result in one go. main checks the options before it opens a file, so a bad command line leaves
// files untouched. readAll then fills the input buffer, and the output stream is opened only after
// the codec has succeeded. Errors leave through fail, whose return value becomes the exit status.
const char usage[] =
    "Usage: kestrel-lzfse -encode|-decode [-i input_file] [-o output_file] [-h] [-v]\n"
    "  -encode  compress the input\n"
    "  -decode  decompress the input\n"
    "  -i FILE  read FILE (default: standard input)\n"
    "  -o FILE  write FILE (default: standard output)\n"
    "  -h       show this help\n"
    "  -v       report sizes and speed on standard error\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-lzfse: %s\n", message.c_str());
    return 1;
}

bool readAll(std::FILE* file, std::vector<std::uint8_t>& bytes) {
    // A regular file is read in one piece; pipes in chunks until they end.
    struct stat info {};
    // The size only reserves memory. The loop below reads files and pipes alike, in blocks of up
    // to 65536 bytes.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.insert(bytes.end(), buffer, buffer + n);
        // A short count means end of input or a read error, and ferror tells them apart. An input
        // of exactly 65536 bytes takes a second read, which returns 0 and ends the loop.
        if (n < sizeof buffer) return !std::ferror(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    enum class Mode { none, encode, decode } mode = Mode::none;
    const char* inPath = nullptr;
    const char* outPath = nullptr;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-encode" || arg == "-decode") {
            Mode wanted = arg == "-encode" ? Mode::encode : Mode::decode;
            // Repeating the same mode is accepted; only a contradiction is refused.
            if (mode != Mode::none && mode != wanted) return fail("choose one of -encode and -decode");
            mode = wanted;
        } else if (arg == "-i" || arg == "-o") {
            // The next argument is taken as the name even if it starts with a dash, and a repeated
            // option replaces the earlier name.
            if (i + 1 >= argc) return fail("missing file name after " + arg);
            (arg == "-i" ? inPath : outPath) = argv[++i];
        } else if (arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "-v") {
            verbose = true;
        } else {
            return fail("unknown option " + arg + " (-h for help)");
        }
    }
    if (mode == Mode::none) {
        return fail("one of -encode and -decode is required (-h for help)");
    }

    std::FILE* in = inPath ? std::fopen(inPath, "rb") : stdin;
    // Only a named file can fail to open here, so inPath is not null when the message is built.
    if (!in) return fail(std::string("cannot open ") + inPath + ": " + std::strerror(errno));
    std::vector<std::uint8_t> input;
    bool readOk = readAll(in, input);
    if (inPath) std::fclose(in);
    if (!readOk) return fail(std::string("cannot read ") + (inPath ? inPath : "standard input"));

    auto start = std::chrono::steady_clock::now();
    auto result = mode == Mode::encode ? kestrel::lzfse::encode(input)
                                       : kestrel::lzfse::decode(input, std::numeric_limits<std::size_t>::max());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
        return fail(std::string(mode == Mode::encode ? "cannot compress: " : "cannot decompress: ") +
                    kestrel::lzfse::describe(result.error()));
    }
    // This refers into result, which must stay alive until the output is written.
    const auto& output = result.value();

    // The output file is only created once there is something correct to put in it.
    std::FILE* out = outPath ? std::fopen(outPath, "wb") : stdout;
    if (!out) return fail(std::string("cannot create ") + outPath + ": " + std::strerror(errno));
    bool writeOk = std::fwrite(output.data(), 1, output.size(), out) == output.size();
    // Buffered bytes may reach the disk only at this point, so a full disk can show up here first.
    // The close or flush stands left of && so that it runs even after a short fwrite.
    writeOk = (outPath ? std::fclose(out) == 0 : std::fflush(out) == 0) && writeOk;
    if (!writeOk) return fail(std::string("cannot write ") + (outPath ? outPath : "standard output"));

    if (verbose) {
        // Speed is based on the uncompressed side in both modes: decoding 1000000 bytes to 4000000
        // in 0.5 s reports 8.0 MB/s.
        std::size_t raw = mode == Mode::encode ? input.size() : output.size();
        std::fprintf(stderr, "LZFSE %s %zu bytes -> %zu bytes, %.1f MB/s\n", mode == Mode::encode ? "encode" : "decode",
                     input.size(), output.size(), seconds > 0 ? raw / seconds / 1e6 : 0.0);
    }
    return 0;
}
