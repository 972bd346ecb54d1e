#pragma once

#include <span>

#include "audio/sample_rate.h"

namespace kestrel {

// Receives each full sample buffer, synchronously on the emulation thread. The
// buffer is reused for the next frame, so a sink that keeps samples copies them.
// It must return quickly and must not call back into the machine.
class AudioEngineProtocol {
public:
    virtual ~AudioEngineProtocol() = default;
    virtual void receiveAudioBuffer(std::span<const float> samples, SampleRate sampleRate) = 0;
};

}  // namespace kestrel
