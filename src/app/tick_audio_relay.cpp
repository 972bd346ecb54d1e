#include "app/tick_audio_relay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrel {

namespace {
// Room for a tick's samples at the highest rate, so that a tick allocates nothing.
constexpr std::size_t kReservedSamples = 4 * 800;
// Long enough that a join has no click, short enough that it passes unnoticed.
constexpr double kJoinSeconds = 0.005;

std::size_t bufferIndex(const APU& apu) {
    return std::min(static_cast<std::size_t>(std::max<std::int64_t>(apu.audioBufferIndex, 0)), apu.audioBuffer.size());
}
}  // namespace

float fadeOutGain(std::size_t index, std::size_t length) {
    return static_cast<float>(
        0.5 * (1.0 + std::cos(std::numbers::pi * (static_cast<double>(index) + 0.5) / static_cast<double>(length))));
}

std::size_t TickAudioRelay::joinLength(SampleRate sampleRate) {
    return static_cast<std::size_t>(std::lround(rawValue(sampleRate) * kJoinSeconds));
}

TickAudioRelay::TickAudioRelay(std::shared_ptr<AudioEngineProtocol> sink) : sink_(std::move(sink)) {
    pending_.reserve(kReservedSamples);
    const std::size_t longestJoin = joinLength(SampleRate::_44100Hz);
    continuation_.reserve(longestJoin);
    lastSent_.reserve(longestJoin);
}

void TickAudioRelay::receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) {
    sampleRate_ = sampleRate;
    joinLength_ = joinLength(sampleRate);
    // Its first part went out at the end of the last tick.
    append(samples.subspan(std::min(sent_, samples.size())));
    sent_ = 0;
}

void TickAudioRelay::take(const APU& apu) {
    sampleRate_ = apu.sampleRate;
    joinLength_ = joinLength(apu.sampleRate);
    const std::size_t filled = bufferIndex(apu);
    if (filled > sent_) append(std::span<const float>(apu.audioBuffer).subspan(sent_, filled - sent_));
    sent_ = filled;
}

void TickAudioRelay::append(std::span<const float> samples) {
    if (!skipping_) {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        return;
    }
    // Unheard: only the start of it is wanted, to fade out under what is heard next.
    const std::size_t room = joinLength_ > continuation_.size() ? joinLength_ - continuation_.size() : 0;
    const std::size_t kept = std::min(room, samples.size());
    continuation_.insert(continuation_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(kept));
}

void TickAudioRelay::startOn(const APU& apu) {
    fadeOut();
    pending_.clear();
    continuation_.clear();
    skipping_ = false;
    sampleRate_ = apu.sampleRate;
    joinLength_ = joinLength(apu.sampleRate);
    sent_ = bufferIndex(apu);
    join_ = Join::fadeIn;
}

void TickAudioRelay::skip(const APU& apu) {
    take(apu);
    if (skipping_) return;
    if (!pending_.empty()) send();
    // Heard samples came since the last join: what follows them starts now. Otherwise the last
    // ones heard are still those before the earlier skip, and so is what follows them.
    if (join_ == Join::continuous) continuation_.clear();
    skipping_ = true;
}

void TickAudioRelay::resume(const APU& apu) {
    take(apu);
    if (!skipping_) return;
    skipping_ = false;
    // Nothing run unheard, nothing to join.
    if (join_ == Join::continuous && !continuation_.empty()) join_ = Join::crossfade;
}

void TickAudioRelay::endTick(const APU& apu) {
    take(apu);
    if (!pending_.empty()) send();
}

void TickAudioRelay::send() {
    if (join_ == Join::crossfade) {
        // What would have followed fades out as what is heard now fades in.
        const std::size_t length = std::min(continuation_.size(), pending_.size());
        for (std::size_t i = 0; i < length; ++i) {
            const float out = fadeOutGain(i, length);
            pending_[i] = continuation_[i] * out + pending_[i] * (1.0f - out);
        }
    } else if (join_ == Join::fadeIn) {
        const std::size_t length = std::min(joinLength_, pending_.size());
        for (std::size_t i = 0; i < length; ++i) pending_[i] *= 1.0f - fadeOutGain(i, length);
    }
    join_ = Join::continuous;
    continuation_.clear();
    if (sink_) sink_->receiveAudioBuffer(pending_, sampleRate_);
    // The newest samples, for a fade-out that may follow.
    const std::size_t kept = std::min(joinLength_, pending_.size());
    lastSent_.insert(lastSent_.end(), pending_.end() - static_cast<std::ptrdiff_t>(kept), pending_.end());
    if (lastSent_.size() > joinLength_)
        lastSent_.erase(lastSent_.begin(), lastSent_.end() - static_cast<std::ptrdiff_t>(joinLength_));
    pending_.clear();
}

void TickAudioRelay::fadeOut() {
    if (!pending_.empty()) send();
    if (join_ == Join::fadeIn) return;  // silent already
    // What the machine made after the last sample heard, when it ran on unheard; otherwise the
    // newest samples heard, backwards: both go on from the last one without a jump.
    std::vector<float> tail;
    if (join_ == Join::crossfade || skipping_) tail = continuation_;
    if (tail.empty()) tail.assign(lastSent_.rbegin(), lastSent_.rend());
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] *= fadeOutGain(i, tail.size());
    // As much silence again, so that a sink that filters (resamples) passes the fade's end on too.
    tail.resize(tail.size() * 2, 0.0f);
    if (sink_ && !tail.empty()) sink_->receiveAudioBuffer(tail, sampleRate_);
    lastSent_.clear();
    continuation_.clear();
    join_ = Join::fadeIn;
}

}  // namespace kestrel
