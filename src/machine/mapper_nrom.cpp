#include "machine/mapper_nrom.h"

#include "boards/board_support.h"
#include "machine/wrapped_index.h"

namespace kestrel {

Mapper_NROM::Mapper_NROM(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state)
    : mirroringMode_(cartridge.header().mirroringMode) {
    const auto& blocks = cartridge.prgBlocks();
    for (std::size_t i = 0; i < blocks.size() && i < 2; ++i) prg_.insert(prg_.end(), blocks[i].begin(), blocks[i].end());
    if (prg_.empty()) prg_.assign(prgBlockSize, 0);

    chrIsRam_ = cartridge.chrBlocks().empty();
    if (chrIsRam_) {
        chr_.assign(chrBlockSize, 0);
    } else {
        chr_ = cartridge.chrBlocks().front();
    }

    prgBankOffset2_ = (static_cast<std::int64_t>(blocks.size()) - 1) * static_cast<std::int64_t>(prgBlockSize);
    // prg holds one or two whole 16 KB blocks and the offsets are multiples of 16 KB, so
    // folding the offset once gives every wrapped index of its window.
    prgWindows_ = {static_cast<std::size_t>(wrapIndex(prgBankOffset1_, prg_.size())),
                   static_cast<std::size_t>(wrapIndex(prgBankOffset2_, prg_.size()))};

    refreshPages();
    if (state) setMapperState(*state);
}

// Every read is of memory that only writes change; a restore may move it.
void Mapper_NROM::refreshPages() {
    setCpuPages(0x6000, 0x2000, boards::directWindow(prgRam_, 0, 0x2000));
    setCpuPages(0x8000, 0x4000, boards::directWindow(prg_, static_cast<std::int64_t>(prgWindows_[0]), 0x4000));
    setCpuPages(0xC000, 0x4000, boards::directWindow(prg_, static_cast<std::int64_t>(prgWindows_[1]), 0x4000));
    setPatternPages(0x0000, 0x2000, boards::directWindow(chr_, 0, 0x2000));
    setNameTablePages(mirroringMode_);
}

MapperState Mapper_NROM::mapperState() const { return board_fields::capture(*this); }

void Mapper_NROM::setMapperState(const MapperState& state) {
    board_fields::restore(*this, state);
    refreshPages();
}

void Mapper_NROM::cpuWrite(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x6000 && address < 0x8000) wrappedWrite(prgRam_, address - 0x6000, value);
}

// chr is exactly 8 KB (block 0 or the CHR RAM), so the mask is the wrapped index.
std::uint8_t Mapper_NROM::ppuRead(std::uint16_t address) { return chr_[address & 0x1FFF]; }

void Mapper_NROM::ppuWrite(std::uint16_t address, std::uint8_t value) {
    if (chrIsRam_) chr_[address & 0x1FFF] = value;
}

InterruptRequest Mapper_NROM::step(int, int, PpuStepFlags) { return std::nullopt; }

}  // namespace kestrel
