// Sound on the desktop: the engine's machine with and without a sink, the queue's rate control
// under simulated clocks, and a known tone played through SDL's disk writer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/desktop_audio.h"
#include "app/tick_audio_relay.h"
#include "app/watch_nes_engine.h"
#include "machine/settings_store.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

void runEvents(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QByteArray toneRom() {
    return readFile(QStringLiteral(KESTREL_ROM_DIR "/square_tone.nes"));
}

QByteArray triangleRom() {
    return readFile(QStringLiteral(KESTREL_ROM_DIR "/triangle_tone.nes"));
}

// The triangle's own steps stay below this; a cut in it makes a jump of up to its whole height
// (about 0.25).
constexpr float kLargestTriangleStep = 0.03f;

// The largest jump between two neighbouring samples that both sound: a device that ran dry plays
// exact zeros, and the step into those is a gap, counted apart.
float largestJump(const std::vector<float>& samples) {
    float largest = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        if (samples[i] == 0.0f || samples[i + 1] == 0.0f) continue;
        largest = std::max(largest, std::abs(samples[i + 1] - samples[i]));
    }
    return largest;
}

// 1 789 773 / (16 x (253 + 1)), in emulated time.
constexpr double kToneHz = 1789773.0 / (16.0 * 254.0);
// 1 789 773 / (32 x (126 + 1)).
constexpr double kTriangleHz = 1789773.0 / (32.0 * 127.0);

// Keeps every sample, and the length of each hand-over.
class RecordingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate) override {
        lengths.push_back(samples.size());
        played.insert(played.end(), samples.begin(), samples.end());
    }
    std::vector<std::size_t> lengths;
    std::vector<float> played;
};

class CountingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) override {
        ++buffers;
        lengths.push_back(samples.size());
        rate = sampleRate;
        for (float s : samples) loudest = std::max(loudest, std::abs(s));
    }
    std::atomic<int> buffers{0};
    std::vector<std::size_t> lengths;
    SampleRate rate = SampleRate::_12000Hz;
    float loudest = 0;
};

// ---- The engine's machine

TEST(EngineSound, ASinkGivesFullAudioTimingAtTheHighestRateFilteredAndNoneGivesTheWatchsMachine) {
    InMemorySettings settings;
    WatchNESEngine engine{settings};
    const QByteArray rom = toneRom();
    ASSERT_FALSE(rom.isEmpty());
    const auto watchMachine = [&] {
        const CPU& cpu = engine.console()->cpu;
        return !cpu.emulatesAudioTiming && cpu.apu.sampleRate == SampleRate::_12000Hz &&
               cpu.apu.filterChain.filters.empty() && cpu.apu.audioEngineDelegate.expired();
    };
    engine.load(rom, QStringLiteral("tone"));
    engine.start();
    runEvents(100);
    engine.stop();
    EXPECT_TRUE(watchMachine()) << "silent unless a sink is given";

    auto sink = std::make_shared<CountingSink>();
    engine.setAudioSink(sink);
    const std::uint64_t ticks = engine.tickCount();
    engine.start();
    runEvents(200);
    engine.stop();
    const CPU& cpu = engine.console()->cpu;
    EXPECT_TRUE(cpu.emulatesAudioTiming);
    EXPECT_EQ(cpu.apu.sampleRate, WatchNESEngine::soundSampleRate);
    EXPECT_EQ(cpu.apu.filterChain.filters.size(), 3u);
    // One hand-over per tick, with all of its two frames' samples (29 780.67 cycles each with
    // the picture off, 40.58 cycles a sample), and at the stop a fade-out of 5 ms and 5 ms of
    // silence.
    EXPECT_EQ(static_cast<std::uint64_t>(sink->buffers.load()), engine.tickCount() - ticks + 1);
    EXPECT_GE(sink->buffers.load(), 5);
    ASSERT_FALSE(sink->lengths.empty());
    EXPECT_EQ(sink->lengths.back(), 2 * TickAudioRelay::joinLength(SampleRate::_44100Hz));
    for (std::size_t i = 0; i + 1 < sink->lengths.size(); ++i) {
        EXPECT_TRUE(sink->lengths[i] == 1467 || sink->lengths[i] == 1468) << sink->lengths[i];
    }
    EXPECT_EQ(sink->rate, SampleRate::_44100Hz);
    EXPECT_GT(sink->loudest, 0.05f) << "the tone is in the samples";

    // A machine loaded later (or brought back from a save) plays through the same sink.
    engine.load(rom, QStringLiteral("tone"));
    EXPECT_TRUE(watchMachine());
    const int before = sink->buffers.load();
    engine.start();
    runEvents(150);
    engine.stop();
    EXPECT_TRUE(engine.console()->cpu.emulatesAudioTiming);
    EXPECT_GT(sink->buffers.load(), before);

    engine.setAudioSink(nullptr);
    engine.start();
    runEvents(100);
    engine.stop();
    EXPECT_TRUE(watchMachine());
    EXPECT_EQ(sink.use_count(), 1) << "the engine lets go of the sink";
}

// Held keys, switched while the game runs.
struct Phase {
    const char* name;
    bool fastForward;
    bool rewind;
    int milliseconds;
};
constexpr Phase kPlayPhases[] = {
    {"play", false, false, 300},   {"fast-forward", true, false, 500},   {"play after fast-forward", false, false, 300},
    {"rewind", false, true, 200},  {"play after rewinding", false, false, 300},
};

// Plays the phases; returns the emulated frames per tick while fast-forward was held.
double playPhases(WatchNESEngine& engine) {
    double fastFramesPerTick = 0;
    for (const Phase& phase : kPlayPhases) {
        engine.setFastForward(phase.fastForward);
        engine.setRewind(phase.rewind);
        const std::uint64_t ticks = engine.tickCount();
        const std::uint64_t frames = engine.frameCount();
        runEvents(phase.milliseconds);
        if (phase.fastForward && engine.tickCount() > ticks) {
            fastFramesPerTick = double(engine.frameCount() - frames) / double(engine.tickCount() - ticks);
        }
    }
    return fastFramesPerTick;
}

// Fast-forward runs more frames a tick but the sink hears one tick's two, and where the sound
// is cut (frames left unheard, the game taken back, the machine stopped) it joins without a jump.
TEST(EngineSound, FastForwardRewindAndStopsGiveATicksSoundJoinedWithoutAJump) {
    InMemorySettings settings;
    WatchNESEngine engine{settings};
    engine.load(triangleRom(), QStringLiteral("triangle"));
    auto sink = std::make_shared<RecordingSink>();
    engine.setAudioSink(sink);
    engine.start();
    const double fastFramesPerTick = playPhases(engine);
    engine.stop();
    EXPECT_GT(fastFramesPerTick, 3.0) << "fast-forward ran";

    // Each tick's two frames, or a fade-out and silence: where rewinding began and where the
    // machine stopped.
    // The first tick, the machine's first frame with the program starting the tone, is left out.
    ASSERT_FALSE(sink->lengths.empty());
    const std::size_t join = TickAudioRelay::joinLength(WatchNESEngine::soundSampleRate);
    std::vector<std::size_t> fadeOutEnds;
    std::size_t end = sink->lengths.front();
    for (std::size_t length : std::span(sink->lengths).subspan(1)) {
        end += length;
        if (length == 2 * join) {
            fadeOutEnds.push_back(end - join);
            EXPECT_TRUE(std::all_of(sink->played.begin() + static_cast<std::ptrdiff_t>(end - join),
                                    sink->played.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](float s) { return s == 0.0f; }));
        } else {
            EXPECT_TRUE(length == 1467 || length == 1468) << length;
        }
    }
    ASSERT_EQ(fadeOutEnds.size(), 2u);
    EXPECT_EQ(fadeOutEnds.back() + join, sink->played.size());
    // Each fade-out ends in silence and what follows the silence after it starts from silence.
    for (std::size_t at : fadeOutEnds) {
        EXPECT_LT(std::abs(sink->played[at - 1]), 0.01f);
        if (at + join < sink->played.size()) {
            EXPECT_LT(std::abs(sink->played[at + join]), 0.01f);
        }
    }
    float loudest = 0;
    for (float sample : sink->played) loudest = std::max(loudest, std::abs(sample));
    EXPECT_GT(loudest, 0.1f);
    EXPECT_LT(largestJump({sink->played.begin() + static_cast<std::ptrdiff_t>(sink->lengths.front()), sink->played.end()}),
              kLargestTriangleStep);
}

// ---- Rate control, under simulated clocks

struct Clocks {
    const char* name;
    double tickDrift;    // the engine's timer, fast (+) or slow (-)
    double deviceDrift;  // the device's clock
    double jitterMs;     // ticks come up to this late
};

struct Outcome {
    int underruns = 0;
    int drops = 0;
    double mostLatency = 0;  // seconds, the device's chunk included
    double leastAdjust = 2, mostAdjust = 0;
    double meanAdjust = 0;  // over the second half
};

// The engine's bursts (a tick's two frames of samples every 33 ms) into a queue that a 48 kHz
// device drains 240 frames at a time, for a minute.
Outcome simulate(const Clocks& clocks) {
    constexpr int deviceRate = 48000;
    constexpr std::size_t deviceChunk = 240;
    constexpr double seconds = 60;
    // Gaps and drops count once the control has learnt the clocks' drift.
    constexpr double warmUp = 5;
    const double nominal = deviceRate / (44100.0 * engineSourceSpeed());
    // Samples per frame at 44 100 Hz: 29 780.5 CPU cycles of 1 789 773 a second.
    const double samplesPerFrame = 44100.0 * 29780.5 / 1789773.0;
    AudioRateControl control(AudioRateControl::limitsFor(
        deviceRate, deviceChunk, static_cast<std::size_t>(std::ceil(2 * samplesPerFrame * nominal))));

    Outcome outcome;
    double queue = 0;
    double made = 0;  // machine samples, fractions included
    double adjustSum = 0;
    int adjustCount = 0;
    std::uint32_t random = 12345;
    const double tickPeriod = 0.033 / (1 + clocks.tickDrift);
    const double pullPeriod = deviceChunk / (deviceRate * (1 + clocks.deviceDrift));
    double nextPull = pullPeriod;
    int tick = 0;
    double nextTick = 0;
    bool started = false;
    while (std::min(nextTick, nextPull) < seconds) {
        if (nextPull <= nextTick) {
            if (started && queue < deviceChunk && nextPull > warmUp) ++outcome.underruns;
            queue = std::max(0.0, queue - static_cast<double>(deviceChunk));
            nextPull += pullPeriod;
            continue;
        }
        const double before = std::floor(made);
        made += 2 * samplesPerFrame;
        const double burst = std::floor(made) - before;
        const AudioRateControl::Decision d = control.next(static_cast<std::size_t>(std::ceil(queue)));
        const double frames = burst * nominal * d.adjust;
        if (frames > static_cast<double>(d.roomFrames) && nextTick > warmUp) ++outcome.drops;
        if (d.roomFrames > 0) {
            started = true;
            queue += static_cast<double>(d.silenceFrames) + std::min(frames, static_cast<double>(d.roomFrames));
            outcome.mostLatency = std::max(outcome.mostLatency, (queue + deviceChunk) / deviceRate);
            outcome.leastAdjust = std::min(outcome.leastAdjust, d.adjust);
            outcome.mostAdjust = std::max(outcome.mostAdjust, d.adjust);
            if (nextTick > seconds / 2) {
                adjustSum += d.adjust;
                ++adjustCount;
            }
        }
        ++tick;
        random = random * 1664525u + 1013904223u;
        nextTick = tick * tickPeriod + clocks.jitterMs / 1000.0 * (random >> 8) / double(1u << 24);
    }
    outcome.meanAdjust = adjustSum / adjustCount;
    return outcome;
}

TEST(AudioRateControl, DriftWithinHalfAPercentIsFollowedWithoutGapsInAtMost50Ms) {
    const Clocks cases[] = {
        {"exact clocks", 0, 0, 0},          {"late ticks", 0, 0, 3},
        {"timer 0.2 % fast", 0.002, 0, 1},  {"timer 0.2 % slow", -0.002, 0, 1},
        {"device 0.3 % fast", 0, 0.003, 1}, {"device 0.15 % slow, timer 0.15 % fast", 0.0015, -0.0015, 2},
    };
    for (const Clocks& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = simulate(c);
        EXPECT_EQ(o.underruns, 0);
        EXPECT_EQ(o.drops, 0);
        EXPECT_LE(o.mostLatency, 0.050);
        EXPECT_GE(o.leastAdjust, 0.995);
        EXPECT_LE(o.mostAdjust, 1.005);
        // The ratio settles where the device takes what the timer gives.
        EXPECT_NEAR(o.meanAdjust, (1 + c.deviceDrift) / (1 + c.tickDrift), 0.0005);
    }
}

TEST(AudioRateControl, DriftBeyondItsRangeKeepsTheLatencyBounded) {
    const Clocks tooFast{"timer 1.5 % fast", 0.015, 0, 1};
    const Outcome fast = simulate(tooFast);
    EXPECT_GT(fast.drops, 0) << "what the device cannot take is dropped";
    EXPECT_EQ(fast.underruns, 0);
    EXPECT_LE(fast.mostLatency, 0.050);
    EXPECT_NEAR(fast.meanAdjust, 0.995, 1e-9);

    const Clocks tooSlow{"timer 1.5 % slow", -0.015, 0, 1};
    const Outcome slow = simulate(tooSlow);
    EXPECT_GT(slow.underruns, 0) << "the device runs dry now and then";
    EXPECT_EQ(slow.drops, 0);
    EXPECT_LE(slow.mostLatency, 0.050);
    EXPECT_LE(slow.mostAdjust, 1.005);
}

// ---- A tone through SDL's disk writer

// SDL's disk writer as the sound device for the outputs opened while this lives.
struct DiskDevice {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("played.raw"));

    DiskDevice() {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", path.toLocal8Bit());
    }
    // What it played, once the output has closed.
    std::vector<float> played() const {
        const QByteArray bytes = readFile(path);
        std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    }
};

// The pitch of a tone: where it rises through a quarter of its amplitude, and the median length of
// five periods. The odd gap, or a join where a burst was cut short to fit the queue (SDL's disk
// writer drains about 2 % slow, so that happens every few bursts) or where fast-forward's unheard
// frames were left out, falls in few spans and does not count; in spans of twenty periods it did.
double tonePitch(const std::vector<float>& samples, int rate) {
    constexpr std::size_t periods = 5;
    float loudest = 0;
    for (float s : samples) loudest = std::max(loudest, std::abs(s));
    const float threshold = loudest / 4;
    std::vector<std::size_t> rises;
    bool high = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (high && samples[i] < -threshold) high = false;
        if (!high && samples[i] > threshold) {
            high = true;
            rises.push_back(i);
        }
    }
    if (rises.size() <= periods) return 0;
    std::vector<double> spans;
    for (std::size_t i = 0; i + periods < rises.size(); ++i) spans.push_back(double(rises[i + periods] - rises[i]));
    std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
    return periods * rate / spans[spans.size() / 2];
}

TEST(DesktopAudio, AKnownTonePlaysAtItsPitchAndSilenceFollowsWhenSoundGoesOff) {
    const DiskDevice device;
    InMemorySettings settings;
    WatchNESEngine engine{settings};
    engine.load(toneRom(), QStringLiteral("tone"));
    auto output = std::make_shared<DesktopAudioOutput>(engineSourceSpeed());
    ASSERT_TRUE(output->isOpen());
    const int rate = output->deviceRate();
    EXPECT_EQ(rate, 48000);
    engine.setAudioSink(output);
    engine.start();
    runEvents(1200);
    engine.setAudioSink(nullptr);
    runEvents(400);
    engine.stop();
    EXPECT_GT(output->burstsQueued(), 30u);
    EXPECT_LE(output->mostQueued() + output->deviceChunk(), 50u * rate / 1000);
    output.reset();  // closes the device: the file is complete

    const std::vector<float> played = device.played();
    const auto first = std::find_if(played.begin(), played.end(), [](float s) { return std::abs(s) > 0.01f; });
    ASSERT_NE(first, played.end()) << "nothing was heard";
    const auto start = static_cast<std::size_t>(first - played.begin()) + rate / 10;
    ASSERT_GT(played.size(), start + rate * 8 / 10);
    const std::vector<float> tone(played.begin() + static_cast<std::ptrdiff_t>(start),
                                  played.begin() + static_cast<std::ptrdiff_t>(start + rate * 8 / 10));
    // The machine runs at the timer's pace, a little faster than a console: so does its tone.
    const double expected = kToneHz * engineSourceSpeed();
    EXPECT_NEAR(tonePitch(tone, rate), expected, expected * 0.01);
    float loudest = 0;
    for (float s : tone) loudest = std::max(loudest, std::abs(s));
    EXPECT_GT(loudest, 0.05f);

    // Sound off: once the queue has played out, only silence.
    const std::size_t tail = static_cast<std::size_t>(rate) / 5;
    ASSERT_GT(played.size(), tail);
    EXPECT_TRUE(
        std::all_of(played.end() - static_cast<std::ptrdiff_t>(tail), played.end(), [](float s) { return s == 0.0f; }));
}

// Through the device: the tone goes on at its pitch while fast-forward is held, as a run of one
// tick's sound after another joined without a jump, and neither a cut queue nor rewinding clicks.
TEST(DesktopAudio, FastForwardAndRewindPlayWithoutAJumpAndFastForwardAtTheTonesPitch) {
    const DiskDevice device;
    InMemorySettings settings;
    WatchNESEngine engine{settings};
    engine.load(triangleRom(), QStringLiteral("triangle"));
    auto output = std::make_shared<DesktopAudioOutput>(engineSourceSpeed());
    ASSERT_TRUE(output->isOpen());
    const int rate = output->deviceRate();
    engine.setAudioSink(output);
    engine.start();
    const double fastFramesPerTick = playPhases(engine);
    // Sound off: the engine lets go of the output; once it has, the output goes at once, its
    // queue still full.
    engine.setAudioSink(nullptr);
    engine.stop();
    EXPECT_GT(fastFramesPerTick, 3.0) << "fast-forward ran";
    EXPECT_EQ(output.use_count(), 1);
    output.reset();

    const std::vector<float> played = device.played();
    const auto first = std::find_if(played.begin(), played.end(), [](float s) { return std::abs(s) > 0.01f; });
    ASSERT_NE(first, played.end()) << "nothing was heard";
    const auto offset = [&](int milliseconds) {
        return static_cast<std::ptrdiff_t>(first - played.begin()) + std::ptrdiff_t{rate} * milliseconds / 1000;
    };
    // From just after the program started the tone, which is a step of its own.
    ASSERT_GT(static_cast<std::ptrdiff_t>(played.size()), offset(50));
    EXPECT_LT(largestJump({played.begin() + offset(50), played.end()}), kLargestTriangleStep);

    // The middle of the fast-forward, from the first sound on. One tick's sound is about 15
    // periods.
    const int fastFrom = kPlayPhases[0].milliseconds;
    const int fastTo = fastFrom + kPlayPhases[1].milliseconds;
    ASSERT_GT(static_cast<std::ptrdiff_t>(played.size()), offset(fastTo));
    const std::vector<float> fast(played.begin() + offset(fastFrom + 100), played.begin() + offset(fastTo - 100));
    const double expected = kTriangleHz * engineSourceSpeed();
    EXPECT_NEAR(tonePitch(fast, rate), expected, expected * 0.01);

    // The sound faded out as the engine let go, and the device played all of it before it closed.
    const auto lastSound = std::find_if(played.rbegin(), played.rend(), [](float s) { return s != 0.0f; });
    ASSERT_NE(lastSound, played.rend());
    EXPECT_LT(std::abs(*lastSound), 0.01f);
}

}  // namespace
}  // namespace kestrel
