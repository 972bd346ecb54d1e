#pragma once

#include <string>

namespace kestrel {

// Output files are written beside their destination under a temporary name, then renamed over
// it. The name holds the writer's process number, `<path>.kestrel-run-<pid>`, so that a run
// killed mid-write leaves a file the next run can tell from one still being written.

// The temporary name this process writes `path` under.
std::string temporaryOutputPath(const std::string& path);

// Removes the temporaries of `path` whose writer is no longer running (or is this process under
// an earlier life of its number).
void removeStaleTemporaries(const std::string& path);

}  // namespace kestrel
