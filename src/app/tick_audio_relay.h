#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/apu.h"
#include "audio/audio_engine_protocol.h"

namespace kestrel {

// The gain of a fade-out at `index` of `length` samples, from 1 to 0 along half a cosine, so that
// neither end has a corner; 1 minus it fades in.
float fadeOutGain(std::size_t index, std::size_t length);

// Stands between the APU and a host's sink and hands the sink, once per tick, every sample the
// machine made during it that is to be heard: the APU's full buffers as they come, and at the
// tick's end what its buffer holds so far. A buffer of one frame's length never lines up with a
// tick of two frames, so without this a sink would get two buffers most ticks and one now and
// then, and would have to keep a whole buffer in reserve to play on without a gap.
//
// Where the sound heard is cut (frames run unheard, a state brought back, the machine stopped),
// the relay joins the pieces without a click: across frames run unheard, the first few
// milliseconds of them fade out under the start of what is heard next; where nothing follows, the
// sound fades out to silence, and what comes after silence fades in.
class TickAudioRelay final : public AudioEngineProtocol {
public:
    explicit TickAudioRelay(std::shared_ptr<AudioEngineProtocol> sink);

    const std::shared_ptr<AudioEngineProtocol>& sink() const { return sink_; }

    // From the APU, inside a frame.
    void receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) override;
    // The relay starts on this APU (its delegate from now on), or goes on with it after its state
    // was changed from outside (restored): what the APU's buffer already holds is not the sink's.
    // What was heard before fades out, and what comes next fades in.
    void startOn(const APU& apu);
    // What the machine makes from now on is not heard, until resume().
    void skip(const APU& apu);
    // Heard again from now on, joined to what was heard before skip().
    void resume(const APU& apu);
    // After the tick's frames: what is to be heard goes to the sink, in one piece. The APU is only
    // read.
    void endTick(const APU& apu);
    // Nothing more is coming for a while (the machine stops, or the sink is let go): what was
    // heard last fades out to silence now, in a join's length, followed by as much silence.
    void fadeOut();

    // The length of a join, in samples at this rate.
    static std::size_t joinLength(SampleRate sampleRate);

private:
    enum class Join { continuous, crossfade, fadeIn };
    // Takes the samples of the APU's current buffer that are not handed on yet.
    void take(const APU& apu);
    void append(std::span<const float> samples);
    void send();

    std::shared_ptr<AudioEngineProtocol> sink_;
    std::vector<float> pending_;       // heard, not sent yet
    std::vector<float> continuation_;  // the first samples not heard after the last one heard
    std::vector<float> lastSent_;      // the newest samples sent, up to a join's length
    std::size_t sent_ = 0;             // samples of the APU's current buffer already handed on
    std::size_t joinLength_ = 0;
    SampleRate sampleRate_ = SampleRate::_44100Hz;
    bool skipping_ = false;
    Join join_ = Join::fadeIn;
};

}  // namespace kestrel
