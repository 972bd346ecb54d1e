/*
 * A mapper board whose bus accesses have no effect and whose only state is the nametable
 * mirroring, set by the constructor and handed to board_fields for saving and restoring.
 */
#pragma once

#include "machine/mapper_protocol.h"
#include "machine/mapper_state_fields.h"

namespace kestrel {

// The board for every mapper number without an implementation: reads 0, ignores writes.
class Mapper_UnsupportedPlaceholder final : public MapperProtocol {
public:
    explicit Mapper_UnsupportedPlaceholder(MirroringMode mirroringMode) : mirroringMode_(mirroringMode) {}

    // Agrees with step(), which keeps no count and requests no interrupt.
    bool hasStep() const override { return false; }
    bool hasExtendedNametableMapping() const override { return false; }
    MirroringMode mirroringMode() const override { return mirroringMode_; }

    MapperState mapperState() const override { return board_fields::capture(*this); }
    void setMapperState(const MapperState& state) override { board_fields::restore(*this, state); }

    // Self may be a const or a mutable board, so one field list can serve both reading the state
    // out and writing it back.
    template <class V, class Self>
    static void visitState(V& visit, Self& self) {
        visit.mirroring(self.mirroringMode_, MirroringRule::savedOnly);
    }

    std::uint8_t cpuRead(std::uint16_t) override { return 0; }
    void cpuWrite(std::uint16_t, std::uint8_t) override {}
    std::uint8_t ppuRead(std::uint16_t) override { return 0; }
    void ppuWrite(std::uint16_t, std::uint8_t) override {}
    InterruptRequest step(int, int, PpuStepFlags) override { return std::nullopt; }

private:
    MirroringMode mirroringMode_;
};

}  // namespace kestrel
