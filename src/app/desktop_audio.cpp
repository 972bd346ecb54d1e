#include "app/desktop_audio.h"

#include <SDL.h>
#include <samplerate.h>

#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/tick_audio_relay.h"
#include "app/watch_nes_engine.h"

namespace kestrel {

namespace {
// 48 kHz is what desktop sound servers mix at; 5 ms is a whole number of milliseconds there,
// which SDL's disk writer needs to keep time.
constexpr int kDeviceRate = 48000;
constexpr int kDeviceChunkMs = 5;
// Everything queued and the chunk being played stay within this.
constexpr double kMaxLatencySeconds = 0.050;
// A cut in the sound is joined over this long.
constexpr double kJoinSeconds = 0.005;
// An NTSC frame: 262 lines of 341 dots, one dot fewer every other frame, three dots per CPU cycle.
constexpr double kCpuCyclesPerFrame = (262.0 * 341.0 - 0.5) / 3.0;

void raiseTo(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    std::uint64_t current = value.load();
    while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
    }
}
}  // namespace

// ---- AudioRateControl

AudioRateControl::Limits AudioRateControl::limitsFor(int deviceRate, std::size_t deviceChunk, std::size_t burstFrames) {
    Limits limits;
    limits.maxFrames = static_cast<std::size_t>(std::lround(kMaxLatencySeconds * deviceRate)) - deviceChunk;
    // What a burst finds waiting moves over a device chunk with the phase of the device's reads
    // against the ticks; aim at the middle of the room a burst leaves, as far from running dry
    // (a late tick) as from the limit.
    const std::size_t room = limits.maxFrames > burstFrames ? limits.maxFrames - burstFrames : 0;
    limits.primeFrames = room / 2;
    limits.targetFrames = static_cast<double>(limits.primeFrames);
    limits.fullAdjustError = static_cast<double>(std::max<std::size_t>(deviceChunk, 1));
    return limits;
}

AudioRateControl::AudioRateControl(const Limits& limits) : limits_(limits), level_(limits.targetFrames) {}

AudioRateControl::Decision AudioRateControl::next(std::size_t queuedFrames) {
    Decision decision;
    if (queuedFrames == 0) {
        // Starting, or the device ran dry: begin again from the level aimed at. What was learnt
        // of the clocks' drift is kept.
        decision.silenceFrames = limits_.primeFrames;
        level_ = limits_.targetFrames;
    } else {
        level_ += limits_.smoothing * (static_cast<double>(queuedFrames) - level_);
    }
    const std::size_t waiting = queuedFrames + decision.silenceFrames;
    decision.roomFrames = waiting < limits_.maxFrames ? limits_.maxFrames - waiting : 0;

    // Too much waiting: make fewer frames of each burst, so the device catches up, and the
    // reverse. The proportional part answers the level's swings; the integral part takes up
    // the steady drift between the timer's clock and the device's, so that the level returns
    // to its target.
    const double error = (level_ - limits_.targetFrames) / limits_.fullAdjustError;
    integral_ =
        std::clamp(integral_ + error * limits_.maxAdjust * limits_.integralGain, -limits_.maxAdjust, limits_.maxAdjust);
    const double correction = std::clamp(error * limits_.maxAdjust + integral_, -limits_.maxAdjust, limits_.maxAdjust);
    decision.adjust = 1.0 - correction;
    return decision;
}

// ---- DesktopAudioOutput

DesktopAudioOutput::DesktopAudioOutput(double sourceSpeed) : sourceSpeed_(sourceSpeed) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "kestrel-watch: no sound: %s\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kDeviceRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = static_cast<Uint16>(kDeviceRate * kDeviceChunkMs / 1000);
    SDL_AudioSpec obtained{};
    // SDL converts the format and the channels itself; a device at another rate is resampled to
    // here, once.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) {
        std::fprintf(stderr, "kestrel-watch: no sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    deviceRate_ = obtained.freq;
    deviceChunk_ = obtained.samples;
    joinFrames_ = static_cast<std::size_t>(std::lround(kJoinSeconds * deviceRate_));
    int error = 0;
    resampler_ = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!resampler_) {
        std::fprintf(stderr, "kestrel-watch: no sound: %s\n", src_strerror(error));
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    SDL_PauseAudioDevice(device_, 0);
}

DesktopAudioOutput::~DesktopAudioOutput() {
    if (device_ == 0) return;
    // What is queued (a fade-out at its end, as the engine lets go) plays out first: a device
    // closed mid-wave clicks. The queue never holds more than 50 ms, and the device's chunk.
    constexpr int stepMs = 2;
    const int mostMs = static_cast<int>(1000 * kMaxLatencySeconds) + 2 * kDeviceChunkMs;
    for (int waited = 0; waited < mostMs && SDL_GetQueuedAudioSize(device_) > 0; waited += stepMs) SDL_Delay(stepMs);
    SDL_Delay(static_cast<Uint32>(1000 * deviceChunk_ / static_cast<std::size_t>(deviceRate_)) + 1);
    SDL_CloseAudioDevice(device_);
    src_delete(resampler_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void DesktopAudioOutput::receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) {
    if (device_ == 0 || samples.empty()) return;
    const double nominal = deviceRate_ / (rawValue(sampleRate) * sourceSpeed_);
    if (rawValue(sampleRate) != sourceRate_ || !control_) {
        sourceRate_ = rawValue(sampleRate);
        src_reset(resampler_);
        // A tick's two frames at this rate, in device frames.
        const double burst = WatchNESEngine::framesPerTick * rawValue(sampleRate) * kCpuCyclesPerFrame / cpuClockRate;
        control_ = std::make_unique<AudioRateControl>(AudioRateControl::limitsFor(
            deviceRate_, deviceChunk_, static_cast<std::size_t>(std::ceil(burst * nominal))));
        silence_.assign(control_->limits().primeFrames, 0.0f);
    }
    const auto burstFrames = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * nominal));
    const std::size_t waiting = SDL_GetQueuedAudioSize(device_) / sizeof(float);
    const AudioRateControl::Decision decision = control_->next(waiting);
    if (decision.silenceFrames > 0) {
        if (!first_) ++underruns_;
        first_ = false;
        SDL_QueueAudio(device_, silence_.data(), static_cast<Uint32>(decision.silenceFrames * sizeof(float)));
    }
    // Room for the most the ratio can make of it; grown once, at the first tick.
    if (resampled_.size() < burstFrames * 2 + 64) resampled_.resize(burstFrames * 2 + 64);
    SRC_DATA data{};
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = resampled_.data();
    data.output_frames = static_cast<long>(resampled_.size());
    data.src_ratio = nominal * decision.adjust;
    data.end_of_input = 0;
    if (src_process(resampler_, &data) != 0) return;
    auto made = static_cast<std::size_t>(data.output_frames_gen);
    std::size_t skipped = 0;
    // Only the newest part of a burst that does not fit is kept: no gap, and no jump either, as
    // its start fades in while the frames that go on from the queue's last fade out.
    if (made > decision.roomFrames) {
        skipped = made - decision.roomFrames;
        ++cutShort_;
        const std::size_t join = std::min(joinFrames_, made - skipped);
        // Backwards, as the two parts may overlap.
        for (std::size_t i = join; i-- > 0;) {
            const float out = fadeOutGain(i, join);
            resampled_[skipped + i] = resampled_[i] * out + resampled_[skipped + i] * (1.0f - out);
        }
    }
    // After silence, the sound comes in with a fade rather than a step.
    if (decision.silenceFrames > 0) {
        const std::size_t join = std::min(joinFrames_, made - skipped);
        for (std::size_t i = 0; i < join; ++i) resampled_[skipped + i] *= 1.0f - fadeOutGain(i, join);
    }
    if (made > skipped) {
        SDL_QueueAudio(device_, resampled_.data() + skipped, static_cast<Uint32>((made - skipped) * sizeof(float)));
        ++queued_;
    }
    raiseTo(mostQueued_, waiting + decision.silenceFrames + (made - skipped));
}

double engineSourceSpeed() {
    return WatchNESEngine::framesPerSecond * kCpuCyclesPerFrame / cpuClockRate;
}

// ---- DesktopSound

DesktopSound::DesktopSound(QObject* parent) : QObject(parent) {
    soundOn_ = QSettings().value(QLatin1String(kSoundOnKey), false).toBool();
}

void DesktopSound::setSoundOn(bool on) {
    QSettings().setValue(QLatin1String(kSoundOnKey), on);
    if (soundOn_ == on) return;
    soundOn_ = on;
    emit soundOnChanged();
}

std::shared_ptr<DesktopAudioOutput> DesktopSound::output() {
    if (!soundOn_) return nullptr;
    std::shared_ptr<DesktopAudioOutput> output = output_.lock();
    if (!output) {
        // SDL's subsystems are started and stopped on this thread only, so the last holder (the
        // emulation thread, often) hands the output back here to be closed.
        QObject* home = this;
        output = std::shared_ptr<DesktopAudioOutput>(new DesktopAudioOutput(engineSourceSpeed()),
                                                     [home = QPointer<QObject>(home)](DesktopAudioOutput* o) {
                                                         if (!home || home->thread() == QThread::currentThread()) {
                                                             delete o;
                                                         } else {
                                                             QMetaObject::invokeMethod(
                                                                 home, [o] { delete o; }, Qt::QueuedConnection);
                                                         }
                                                     });
        if (!output->isOpen()) return nullptr;
        output_ = output;
    }
    return output;
}

}  // namespace kestrel
