// How fast hostile property lists are refused, and how much memory that takes: each case reports
// the time per refusal and the process's peak resident size above where it stood before the case
// (Linux: the peak is reset through /proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "phonelink/link_frame.h"
#include "phonelink/watch_error.h"
#include "phonelink/watch_rom_chunk_packet.h"
#include "savestate/lzfse/lzfse.h"
#include "savestate/state_codec.h"
#include "support/hostile_link_frames.h"

using namespace kestrel;

namespace {

// VmRSS or VmHWM of this process in KiB.
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // A prefix test: rfind from position 0 can only match at the start of the line, and the
        // colon rules out longer field names. stol skips the blanks and stops at the unit, so
        // "VmRSS:   5120 kB" gives 5120.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    // Reached when the status file cannot be read or has no such field.
    return -1;
}

// Takes the baseline on construction and the growth on report, so it has to be created after the
// input is built and just before the loop. Otherwise the input's own memory would count as the
// cost of refusing it.
struct PeakGrowth {
    long before;
    PeakGrowth() {
        // Writing 5 sets the recorded peak back to the current resident size. The temporary stream
        // is flushed and closed at the end of this statement, so the reset takes effect before the
        // baseline is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusKiB("VmRSS");
    }
    void report(benchmark::State& state) const {
        state.counters["peakGrowthMiB"] = static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
    }
};

void refuseFrame(benchmark::State& state, const QByteArray& frame) {
    const PeakGrowth growth;
    for (auto _ : state) {
        // A fresh reader per iteration, so nothing buffered from the previous frame can influence
        // the next refusal.
        LinkFrameReader reader;
        QList<LinkFrame> frames;
        if (reader.feed(frame, frames)) state.SkipWithError("frame accepted");
    }
    state.counters["frameBytes"] = static_cast<double>(frame.size());
    growth.report(state);
}

void BM_RefuseFrame_ReferenceBomb(benchmark::State& state) {
    refuseFrame(state, fixture::framed(fixture::asBytes(fixture::referenceBomb())));
}
void BM_RefuseFrame_Nested(benchmark::State& state) {
    refuseFrame(state,
                fixture::framed(fixture::asBytes(fixture::nestedBinaryArrays(static_cast<int>(state.range(0))))));
}

void BM_RefuseChunk_NestedXml(benchmark::State& state) {
    const QByteArray chunk = QByteArray::fromStdString(fixture::nestedXmlArrays(static_cast<int>(state.range(0))));
    const PeakGrowth growth;
    for (auto _ : state) {
        // Refusal arrives as a WatchError, and the line after the call runs only if the chunk was
        // accepted. An exception of another type is not caught and ends the run.
        try {
            decodeWatchROMChunkPacket(chunk);
            state.SkipWithError("chunk accepted");
        } catch (const WatchError&) {
        }
    }
    state.counters["chunkBytes"] = static_cast<double>(chunk.size());
    growth.report(state);
}

void BM_RefuseStateFile_NestedXml(benchmark::State& state) {
    // Encoding happens ahead of the baseline, so neither its time nor its memory enters the
    // result.
    const auto file = lzfse::encode(fixture::bytesOf(fixture::nestedXmlArrays(200'000)));
    const PeakGrowth growth;
    for (auto _ : state) {
        if (decodeState(file.value())) state.SkipWithError("state accepted");
    }
    state.counters["fileBytes"] = static_cast<double>(file.value().size());
    growth.report(state);
}

}  // namespace

BENCHMARK(BM_RefuseFrame_ReferenceBomb)->Unit(benchmark::kMillisecond);
// Two nesting counts, so that time and peak memory can be compared as the input grows 2.5 times.
BENCHMARK(BM_RefuseFrame_Nested)->Arg(200'000)->Arg(500'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseChunk_NestedXml)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseStateFile_NestedXml)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
