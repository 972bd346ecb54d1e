// kestrel-state: shows a .watchstate file as JSON, or makes one from such JSON.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "savestate/state_codec.h"
#include "state_json.h"

namespace {

// Scripts can tell the two apart: 1 is a file that could not be read, converted or written, 2 a
// command line that was not understood.
constexpr int exitBadInput = 1;
constexpr int exitUsage = 2;
// Far above any state file or its full JSON form.
constexpr std::size_t maximumInputSize = 64u << 20;

const char* const usage =
    "usage: kestrel-state show FILE [--full]   print a .watchstate file as JSON;\n"
    "                                          long arrays are summarised unless --full\n"
    "       kestrel-state make JSON OUT        write the state in JSON (the --full form) to OUT\n";

// The size is compared once the whole file is loaded, and a file over the limit gives the same
// false as one that cannot be opened.
bool readFile(const std::string& path, std::vector<std::uint8_t>& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad() && content.size() <= maximumInputSize;
}

// Returns the exit code so that a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "kestrel-state: " << message << '\n';
    return exitBadInput;
}

// Standard output gets nothing but the JSON, with errors on standard error, so the output can be
// piped or redirected into a file for make.
int show(const std::string& path, bool full) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes)) return fail("cannot read " + path);
    const std::optional<kestrel::ConsoleState> state = kestrel::decodeState(bytes);
    if (!state) return fail(path + ": not a readable save state");
    std::cout << kestrel::stateToJson(*state, full).dump(2) << '\n';
    return 0;
}

int make(const std::string& jsonPath, const std::string& outPath) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(jsonPath, bytes)) return fail("cannot read " + jsonPath);
    // The final false turns parse exceptions off. A syntax error then comes back as a discarded
    // value, which must be tested before the JSON is used.
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) return fail(jsonPath + ": not JSON");
    std::string problem;
    const std::optional<kestrel::ConsoleState> state = kestrel::stateFromJson(json, problem);
    if (!state) return fail(jsonPath + ": " + problem);
    // Encoding finishes before any output file is opened, so bad input leaves an existing OUT
    // untouched.
    const std::optional<std::vector<std::uint8_t>> encoded = kestrel::encodeState(*state);
    if (!encoded) return fail(jsonPath + ": the state could not be encoded");

    // Replace the file as a whole: write beside it, then rename.
    const std::string temporary = outPath + ".partial";
    {
        // Truncation discards what an interrupted earlier run may have left under this name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
        // Closing flushes the buffer, and a failure there shows only in the stream state. Left to
        // the destructor, it would go unnoticed.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return fail("cannot write " + outPath);
        }
    }
    if (std::rename(temporary.c_str(), outPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return fail("cannot write " + outPath);
    }
    return 0;
}

}  // namespace

// Each branch tests the number of arguments before indexing them, so a bare "show" or an empty
// command line falls through to the usage text.
int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "show" &&
        (arguments.size() == 2 || (arguments.size() == 3 && arguments[2] == "--full"))) {
        // A third argument got this far only by being "--full", so the count alone gives the flag.
        return show(std::string(arguments[1]), arguments.size() == 3);
    }
    if (arguments.size() == 3 && arguments[0] == "make") {
        return make(std::string(arguments[1]), std::string(arguments[2]));
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::cout << usage;
        return 0;
    }
    // The same text goes to standard output with 0 when asked for, but to standard error with a
    // failing code here.
    std::cerr << usage;
    return exitUsage;
}
