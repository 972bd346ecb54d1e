#include "app/tick_audio_relay.h"

#include <algorithm>

namespace kestrel {

namespace {
// Room for a fast-forwarded tick's samples at the highest rate, so that a tick allocates nothing.
constexpr std::size_t kReservedSamples = 16 * 800;
}  // namespace

TickAudioRelay::TickAudioRelay(std::shared_ptr<AudioEngineProtocol> sink) : sink_(std::move(sink)) {
    pending_.reserve(kReservedSamples);
}

void TickAudioRelay::receiveAudioBuffer(std::span<const float> samples, SampleRate) {
    // Its first part went out at the end of the last tick.
    const std::size_t from = std::min(sent_, samples.size());
    pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
    sent_ = 0;
}

void TickAudioRelay::startOn(const APU& apu) {
    pending_.clear();
    sent_ = static_cast<std::size_t>(std::max<std::int64_t>(apu.audioBufferIndex, 0));
}

void TickAudioRelay::endTick(const APU& apu) {
    const std::size_t filled =
        std::min(static_cast<std::size_t>(std::max<std::int64_t>(apu.audioBufferIndex, 0)), apu.audioBuffer.size());
    if (filled > sent_) {
        pending_.insert(pending_.end(), apu.audioBuffer.begin() + static_cast<std::ptrdiff_t>(sent_),
                        apu.audioBuffer.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    sent_ = filled;
    if (!pending_.empty() && sink_) sink_->receiveAudioBuffer(pending_, apu.sampleRate);
    pending_.clear();
}

}  // namespace kestrel
