#include "machine/mapper_factory.h"

#include <array>

#include "boards/mmc2_mmc4.h"
#include "machine/mapper_nrom.h"
#include "machine/mapper_unsupported_placeholder.h"

namespace kestrel {

namespace {

using MapperMaker = std::unique_ptr<MapperProtocol> (*)(const CartridgeProtocol&, const std::optional<MapperState>&);

template <typename Board>
std::unique_ptr<MapperProtocol> make(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state) {
    return std::make_unique<Board>(cartridge, state);
}

// Mapper number -> board; empty rows are the placeholder.
constexpr std::array<MapperMaker, 256> factoryTable = [] {
    std::array<MapperMaker, 256> table{};
    table[0] = make<Mapper_NROM>;
    table[9] = make<Mapper_MMC2>;
    table[10] = make<Mapper_MMC4>;
    return table;
}();

}  // namespace

std::unique_ptr<MapperProtocol> makeMapper(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state) {
    const auto& identifier = cartridge.header().mapperIdentifier;
    if (identifier) {
        if (MapperMaker maker = factoryTable[static_cast<std::uint8_t>(*identifier)]) return maker(cartridge, state);
    }
    return std::make_unique<Mapper_UnsupportedPlaceholder>(cartridge.header().mirroringMode);
}

}  // namespace kestrel
