/*
 * Counts heap allocations by replacing the global operator new, then steps an APU many times and
 * requires the count to stand still. One test covers full cycle stepping with filters and a sink,
 * the other register writes, frame counter advances and status reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "audio/apu.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null without being out of memory, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kestrel {
namespace {

class CountingSink final : public AudioEngineProtocol {
public:
    void receiveAudioBuffer(std::span<const float> samples, SampleRate) override { received += samples.size(); }
    std::size_t received = 0;
};

TEST(ApuAllocation, FullSteppingWithSinkAndFiltersAllocatesNothing) {
    APU apu(SampleRate::_44100Hz, true);
    auto sink = std::make_shared<CountingSink>();
    apu.audioEngineDelegate = sink;
    apu.writeRegister(0x4017, 0x00);
    apu.writeRegister(0x4015, 0x1F);
    apu.writeRegister(0x4010, 0x4F);
    apu.writeRegister(0x4003, 0x08);
    // Taken after the setup, because building the APU and the sink may allocate.
    const long before = allocations.load();
    for (int i = 0; i < 200000; ++i) {
        const std::uint8_t byte = apu.dmcNeedsByte() ? static_cast<std::uint8_t>(i) : 0;
        apu.stepCycle(byte);
    }
    EXPECT_EQ(allocations.load(), before);
    EXPECT_GT(sink->received, 0u);
}

TEST(ApuAllocation, FrameCounterSteppingAndRegisterAccessAllocateNothing) {
    APU apu(SampleRate::_12000Hz, false);
    const long before = allocations.load();
    for (int i = 0; i < 100000; ++i) {
        // i % 0x18 walks the addresses 0x4000 to 0x4017, and the advance below varies from 2 to 8
        // cycles.
        apu.writeRegister(static_cast<std::uint16_t>(0x4000 + i % 0x18), static_cast<std::uint8_t>(i));
        apu.advanceFrameCounter(static_cast<std::uint64_t>(2 + i % 7));
        (void)apu.readStatus();
    }
    EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace kestrel
