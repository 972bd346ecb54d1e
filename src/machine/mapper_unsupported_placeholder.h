/*
 * Implements the board contract with no memory behind it, so a cartridge can still be given a
 * board object. Its one piece of state is the mirroring mode passed to the constructor, which
 * nothing changes afterwards.
 */
#pragma once

#include "machine/mapper_protocol.h"

namespace kestrel {

// The board for every mapper number without an implementation: reads 0, ignores writes.
class Mapper_UnsupportedPlaceholder final : public MapperProtocol {
public:
    explicit Mapper_UnsupportedPlaceholder(MirroringMode mirroringMode) : mirroringMode_(mirroringMode) {}

    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    // Only the mirroring is recorded and the arrays stay empty; setMapperState ignores its
    // argument, so a restore cannot alter the mirroring.
    MapperState mapperState() const override {
        MapperState state;
        state.mirroringMode = static_cast<std::uint8_t>(mirroringMode_);
        return state;
    }
    void setMapperState(const MapperState&) override {}

    std::uint8_t cpuRead(std::uint16_t) override { return 0; }
    void cpuWrite(std::uint16_t, std::uint8_t) override {}
    std::uint8_t ppuRead(std::uint16_t) override { return 0; }
    void ppuWrite(std::uint16_t, std::uint8_t) override {}
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    MirroringMode mirroringMode_;
};

}  // namespace kestrel
