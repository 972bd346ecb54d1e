// kestrel-run: runs a ROM without a window, for people and for CTest.
#include <iostream>
#include <string_view>
#include <vector>

#include "runner.h"
#include "runner_options.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Skips the program name. The views point into argv, which outlives the parsing.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const kestrel::ParsedOptions parsed = kestrel::parseRunnerOptions(arguments);
    if (!parsed.error.empty()) {
        std::cerr << "kestrel-run: " << parsed.error << " (see --help)\n";
        return kestrel::exitUsage;
    }
    // Handled before running, because a help request is accepted without a ROM and leaves romPath
    // possibly empty.
    if (parsed.options.help) {
        std::cout << kestrel::runnerUsage();
        return 0;
    }
    const int status = kestrel::runKestrel(parsed.options, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
