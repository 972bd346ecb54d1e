// A ROM synced over the real local-socket link, both ends in this process: the phone sends each
// chunk after the reply to the previous one, as kestrel-phone does. Reports the time per chunk
// round trip and the throughput.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <memory>
#include <span>

#include "machine/md5.h"
#include "phonelink/local_socket_link.h"
#include "phonelink/watch_rom_chunk_packet.h"
#include "phonelink/watch_session_manager.h"

using namespace kestrel;

namespace {

// 524288 bytes, which makes 128, 32 or 8 chunks for the three chunk sizes registered below.
constexpr qsizetype kROMSize = 512 * 1024;

// The state of one transfer. The link's callbacks capture its address, so it must stay in place
// until the future made from done is ready. A promise accepts one value only, and so each outcome
// ends the chain.
struct Sender {
    LocalSocketLink& link;
    QByteArray rom;
    QString md5;
    QString transferID;
    qint64 chunkSize = 0;
    qint64 total = 0;
    std::promise<bool> done;

    void send(qint64 index) {
        const WatchROMChunkPacket packet{
            transferID, md5,   QStringLiteral("Bench"), rom.size(),
            index,      total, index * chunkSize,       rom.mid(index * chunkSize, chunkSize)};
        link.sendMessageData(
            encodeWatchROMChunkPacket(packet),
            [this, index](const QByteArray& reply) {
                // The reply decides the next step: a refusal ends with false, the last chunk with
                // true, and otherwise the next chunk goes out. With 8 chunks, index 7 finishes
                // because 7 + 1 == 8. Once done is set the waiting thread may destroy this object,
                // so nothing may follow it.
                if (reply != "ok") return done.set_value(false);
                if (index + 1 == total) return done.set_value(true);
                send(index + 1);
            },
            [this](const QString&) { done.set_value(false); });
    }
};

void BM_SyncROM(benchmark::State& state) {
    const qint64 chunkSize = state.range(0);
    // Declared first so that it is destroyed last: the directory has to outlive the links and the
    // store that use paths inside it.
    QTemporaryDir root;
    WatchROMStore store(root.path() + "/docs", [](const QString&) {});
    LocalSocketLink watchLink(LocalSocketLink::Role::watch, {root.path() + "/s", root.path() + "/w", {}});
    WatchSessionManager manager(watchLink, store);
    LocalSocketLink phoneLink(LocalSocketLink::Role::phone,
                              {root.path() + "/s", root.path() + "/p", {}, std::chrono::milliseconds(10)});
    phoneLink.activate();
    while (!phoneLink.isReachable() || !watchLink.isReachable()) QThread::msleep(1);

    QByteArray rom(kROMSize, '\0');
    // A fixed pattern, so the MD5 is the same on each run. For i = 1, 7919 >> 3 is 989, stored as
    // its low byte 0xDD.
    for (qsizetype i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>((i * 7919) >> 3);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rom.constData());
    const QString md5 = QString::fromLatin1(md5Hex(std::span(bytes, static_cast<size_t>(rom.size()))));
    // Rounds up, so a partial last chunk still counts: 524288 bytes in 4096-byte chunks give 128,
    // and one byte more would give 129.
    const qint64 total = (rom.size() + chunkSize - 1) / chunkSize;
    int iteration = 0;
    for (auto _ : state) {
        // A new transfer ID per iteration keeps each pass a transfer of its own, not a repeat of
        // the previous one.
        Sender sender{phoneLink, rom, md5, QStringLiteral("bench-%1").arg(iteration++), chunkSize, total, {}};
        std::future<bool> done = sender.done.get_future();
        sender.send(0);
        // The main thread blocks here without running its event loop, so the callbacks must not
        // depend on that loop. False also stands for a link error.
        if (!done.get()) {
            state.SkipWithError("the watch refused a chunk");
            break;
        }
        state.PauseTiming();
        // Handles what the transfer queued for this thread, with the clock stopped so it isn't
        // counted.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kROMSize);
    state.counters["chunks"] = static_cast<double>(total);
    // The rate is chunks per second over all iterations, and kInvert turns it into seconds per
    // chunk: 128 chunks in 64 ms give 0.0005.
    state.counters["round_trip"] = benchmark::Counter(
        static_cast<double>(total), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Real time is needed because the main thread mostly waits, and its CPU time would leave that
// waiting out.
BENCHMARK(BM_SyncROM)->Arg(4 * 1024)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Points QStandardPaths at test locations, away from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
