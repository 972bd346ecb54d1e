#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/apu.h"
#include "audio/audio_engine_protocol.h"

namespace kestrel {

// Stands between the APU and a host's sink and hands the sink, once per tick, every sample the
// machine made during it: the APU's full buffers as they come, and at the tick's end what its
// buffer holds so far. A buffer of one frame's length never lines up with a tick of two frames,
// so without this a sink would get two buffers most ticks and one now and then, and would have
// to keep a whole buffer in reserve to play on without a gap.
class TickAudioRelay final : public AudioEngineProtocol {
public:
    explicit TickAudioRelay(std::shared_ptr<AudioEngineProtocol> sink);

    const std::shared_ptr<AudioEngineProtocol>& sink() const { return sink_; }

    // From the APU, inside a frame.
    void receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) override;
    // The relay starts on this APU (its delegate from now on): what the APU's buffer already
    // holds is not the sink's.
    void startOn(const APU& apu);
    // After the tick's frames: the rest goes to the sink, in one piece. The APU is only read.
    void endTick(const APU& apu);

private:
    std::shared_ptr<AudioEngineProtocol> sink_;
    std::vector<float> pending_;
    std::size_t sent_ = 0;  // samples of the APU's current buffer already handed on
};

}  // namespace kestrel
