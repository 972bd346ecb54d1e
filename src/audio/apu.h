#pragma once

#include <cstdint>

#include "audio/sample_rate.h"

namespace kestrel {

// The audio unit: channels, frame sequencer and output stage.
struct APU {
    APU(SampleRate sampleRate, bool filtersEnabled);

    void writeRegister(std::uint16_t address, std::uint8_t value);
    std::uint8_t readStatus() const;

    struct CycleResult {
        std::uint8_t stallCycles = 0;
        bool irqRequested = false;
    };
    // Full stepping, one CPU cycle; dmcByte is the byte the CPU fetched for the DMC (or 0).
    CycleResult stepCycle(std::uint8_t dmcByte);
    bool dmcNeedsByte() const;
    std::uint16_t dmcFetchAddress() const;

    // Frame-counter-only stepping over a whole instruction; true when an interrupt is requested.
    bool advanceFrameCounter(std::uint64_t cycles);
    bool stepFrameCounter();
    // ... remaining fields of the audio unit
};

}  // namespace kestrel
