#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_engine_protocol.h"

struct SRC_STATE_tag;

namespace kestrel {

inline constexpr const char* kSoundOnKey = "soundOn";

// Keeps an output queue that is filled in bursts (a tick's two frames at once, every 33 ms) and
// drained steadily by the device, a chunk at a time, close to a small level as each burst comes:
// each burst's resampling ratio is nudged by at most maxAdjust from the smoothed level, a queue
// that ran dry is primed with silence first, and a burst that would take the queue past its
// limit loses its oldest part.
class AudioRateControl {
public:
    struct Limits {
        double targetFrames = 0;         // the smoothed level aimed at, as a burst arrives
        std::size_t primeFrames = 0;     // silence put ahead of a burst into an empty queue
        std::size_t maxFrames = 0;       // the queue never holds more
        double maxAdjust = 0.005;        // the ratio stays within this fraction of the nominal one
        double fullAdjustError = 0;      // frames off target that give the whole adjustment
        double smoothing = 0.05;         // weight of each new measurement
        double integralGain = 1.0 / 60;  // of the proportional gain, per burst
    };
    // For a device drained `deviceChunk` frames at a time, at most 50 ms behind in all, fed
    // bursts of about `burstFrames` frames.
    static Limits limitsFor(int deviceRate, std::size_t deviceChunk, std::size_t burstFrames);

    struct Decision {
        std::size_t silenceFrames = 0;  // to queue before the burst
        std::size_t roomFrames = 0;     // the most of the burst's frames (its newest) to queue
        double adjust = 1.0;            // factor on the nominal ratio for this burst
    };

    explicit AudioRateControl(const Limits& limits);

    // A burst arrives while queuedFrames wait.
    Decision next(std::size_t queuedFrames);
    double level() const { return level_; }
    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    double level_;
    double integral_ = 0;
};

// The machine's samples played on the desktop's default output device through SDL2 audio:
// resampled (libsamplerate) from the machine's rate, as fast as the engine makes them, to the
// device's, and queued under AudioRateControl. The device is open for the object's lifetime, and plays
// out what is queued before it closes.
// Expects the engine's bursts: one call per tick with all of its samples.
class DesktopAudioOutput final : public AudioEngineProtocol {
public:
    // sourceSpeed: emulated seconds per second of real time, as the engine's timer paces them.
    explicit DesktopAudioOutput(double sourceSpeed);
    ~DesktopAudioOutput() override;
    DesktopAudioOutput(const DesktopAudioOutput&) = delete;
    DesktopAudioOutput& operator=(const DesktopAudioOutput&) = delete;

    // False when SDL has no output device to give; then samples are ignored.
    bool isOpen() const { return device_ != 0; }
    int deviceRate() const { return deviceRate_; }
    std::size_t deviceChunk() const { return deviceChunk_; }

    // On the emulation thread.
    void receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) override;

    // Bursts queued, bursts cut short to fit the queue, and how often the queue was found empty
    // after the first.
    std::uint64_t burstsQueued() const { return queued_.load(); }
    std::uint64_t burstsCutShort() const { return cutShort_.load(); }
    std::uint64_t underruns() const { return underruns_.load(); }
    // The most frames the queue held, just after a burst: the device's chunk not included.
    std::uint64_t mostQueued() const { return mostQueued_.load(); }

private:
    double sourceSpeed_;
    std::uint32_t device_ = 0;
    int deviceRate_ = 0;
    std::size_t deviceChunk_ = 0;
    std::size_t joinFrames_ = 0;
    SRC_STATE_tag* resampler_ = nullptr;
    int sourceRate_ = 0;
    std::unique_ptr<AudioRateControl> control_;
    std::vector<float> resampled_;
    std::vector<float> silence_;
    bool first_ = true;
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> cutShort_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> mostQueued_{0};
};

// Emulated seconds per second of real time on the engine's timer: its frames per second against
// the console's (an NTSC frame is 29 780.5 CPU cycles on average).
double engineSourceSpeed();

// The desktop's sound setting, off until chosen as on the watch (which has none): M on the game
// screen or the settings screen. One instance per process; it also hands out the output.
class DesktopSound final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool soundOn READ soundOn WRITE setSoundOn NOTIFY soundOnChanged)

public:
    explicit DesktopSound(QObject* parent = nullptr);

    bool soundOn() const { return soundOn_; }
    void setSoundOn(bool on);
    Q_INVOKABLE void toggleSoundOn() { setSoundOn(!soundOn_); }

    // The output while sound is on, opened on first use and shared by whoever holds it; none while
    // sound is off or when there is no device.
    std::shared_ptr<DesktopAudioOutput> output();

signals:
    void soundOnChanged();

private:
    bool soundOn_ = false;
    std::weak_ptr<DesktopAudioOutput> output_;
};

}  // namespace kestrel
