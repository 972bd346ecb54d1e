// Per shared vector: our compressed size against the platform encoder's (from the manifest),
// encode speed on the raw input, and decode speed on both the platform's stream and ours.
// Speeds are in input-equivalent bytes: raw bytes per second for both directions.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "savestate/lzfse/lzfse.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One manifest row: the name is also the stem of both files, raw is the uncompressed input and
// reference the platform encoder's stream for it.
struct Vector {
    std::string name;
    Bytes raw;
    Bytes reference;
};

std::string vectorDir() {
    return std::string(KESTREL_SHARED_DIR) + "/lzfse/vectors";
}

// A file that can't be opened gives an empty result, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The platform encoder's own outputs: valid vectors that are not hand-made.
std::vector<Vector> loadVectors() {
    std::vector<Vector> vectors;
    std::ifstream manifest(vectorDir() + "/MANIFEST.tsv");
    std::string line;
    // The first row is read and dropped, so the manifest has to begin with a header line.
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        // The size test comes first so that fields[5] exists when it is read. A row ending in a
        // tab yields no last empty cell, so five filled cells and an empty sixth count as five and
        // are skipped. rfind with position 0 matches only at the start: "hand_a" is left out,
        // "a_hand_" stays.
        if (fields.size() < 6 || fields[5] != "valid" || fields[0].rfind("hand_", 0) == 0) continue;
        vectors.push_back({fields[0], readFile(vectorDir() + "/" + fields[0] + ".raw"),
                           readFile(vectorDir() + "/" + fields[0] + ".lzfse")});
    }
    return vectors;
}

void encodeBench(benchmark::State& state, const Vector* v) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto encoded = kestrel::lzfse::encode(v->raw);
        if (!encoded.ok()) {
            state.SkipWithError("encode failed");
            return;
        }
        // Only the last iteration's size is kept for the counters below.
        size = encoded.value().size();
        benchmark::DoNotOptimize(encoded.value().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v->raw.size()));
    state.counters["raw"] = static_cast<double>(v->raw.size());
    state.counters["ours"] = static_cast<double>(size);
    state.counters["reference"] = static_cast<double>(v->reference.size());
    // Below 1 means our stream is the smaller one: 900 bytes against 1000 gives 0.9.
    state.counters["ours/ref"] = static_cast<double>(size) / static_cast<double>(v->reference.size());
}

void decodeBench(benchmark::State& state, const Vector* v, bool ourStream) {
    Bytes stream = v->reference;
    // Our stream is produced before the loop, so encoding never counts towards decode speed.
    if (ourStream) stream = kestrel::lzfse::encode(v->raw).value();
    // One full comparison with the raw bytes before timing lets the loop leave out checks that
    // would slow it.
    auto check = kestrel::lzfse::decode(stream, std::numeric_limits<std::size_t>::max());
    if (!check.ok() || check.value() != v->raw) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) {
        auto decoded = kestrel::lzfse::decode(stream, std::numeric_limits<std::size_t>::max());
        benchmark::DoNotOptimize(decoded.value().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v->raw.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks registered below keep pointers to these elements, so the vector must not
    // change after registration and must outlive the run; hence static const.
    static const std::vector<Vector> vectors = loadVectors();
    // Catches both a manifest that can't be opened and one without a usable row.
    if (vectors.empty()) {
        std::fprintf(stderr, "no vectors found in %s\n", vectorDir().c_str());
        return 1;
    }
    for (const auto& v : vectors) {
        benchmark::RegisterBenchmark(("encode/" + v.name).c_str(), encodeBench, &v);
        benchmark::RegisterBenchmark(("decode_reference/" + v.name).c_str(), decodeBench, &v, false);
        benchmark::RegisterBenchmark(("decode_ours/" + v.name).c_str(), decodeBench, &v, true);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the library's own flags from argv, so whatever is left over
    // is a mistake and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
