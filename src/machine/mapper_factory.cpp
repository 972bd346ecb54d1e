/*
 * Turns a cartridge's mapper number into a newly allocated board, owned by the caller. A table of
 * function pointers, filled at compile time, is indexed by that number; hasBoard and makeMapper
 * both consult it, so a row added there changes both answers together. A saved state, when given,
 * goes straight to the board's constructor.
 */
#include "machine/mapper_factory.h"

#include <array>

#include "boards/discrete_logic.h"
#include "boards/mmc1.h"
#include "boards/mmc2_mmc4.h"
#include "boards/mmc3_family.h"
#include "boards/mmc5.h"
#include "boards/vrc.h"
#include "machine/mapper_nrom.h"
#include "machine/mapper_unsupported_placeholder.h"

namespace kestrel {

namespace {

using MapperMaker = std::unique_ptr<MapperProtocol> (*)(const CartridgeProtocol&, const std::optional<MapperState>&);

// A constructor has no address to store, so each board type gets an instance of this function, all
// with one signature; a board must be constructible from (cartridge, state).
template <typename Board>
std::unique_ptr<MapperProtocol> make(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state) {
    return std::make_unique<Board>(cartridge, state);
}

// Mapper number -> board; empty rows are the placeholder.
constexpr std::array<MapperMaker, 256> factoryTable = [] {
    // The braces null every row, which the lookups below rely on.
    std::array<MapperMaker, 256> table{};
    table[0] = make<Mapper_NROM>;
    table[1] = make<Mapper_MMC1>;
    table[2] = make<Mapper_UNROM>;
    table[3] = make<Mapper_CNROM>;
    table[4] = make<Mapper_MMC3>;
    table[5] = make<Mapper_MMC5>;
    table[7] = make<Mapper_AxROM>;
    table[9] = make<Mapper_MMC2>;
    table[10] = make<Mapper_MMC4>;
    table[11] = make<Mapper_ColorDreams>;
    table[23] = make<Mapper_VRC2b_VRC4e_VRC4f>;
    table[25] = make<Mapper_VRC2c_VRC4b_VRC4d>;
    table[40] = make<Mapper_NTDEC2722>;
    table[66] = make<Mapper_GxROM>;
    table[78] = make<Mapper_78>;
    table[85] = make<Mapper_VRC7>;
    table[87] = make<Mapper_87>;
    table[118] = make<Mapper_TxSROM>;
    table[119] = make<Mapper_TQROM>;
    table[206] = make<Mapper_Namcot118_TengenMimic1>;
    table[232] = make<Mapper_CamericaQuattro>;
    return table;
}();

}  // namespace

bool hasBoard(MapperIdentifier identifier) {
    // The cast keeps the index within 0-255, matching the 256 rows.
    return factoryTable[static_cast<std::uint8_t>(identifier)] != nullptr;
}

std::unique_ptr<MapperProtocol> makeMapper(const CartridgeProtocol& cartridge,
                                           const std::optional<MapperState>& state) {
    const auto& identifier = cartridge.header().mapperIdentifier;
    if (identifier) {
        if (MapperMaker maker = factoryTable[static_cast<std::uint8_t>(*identifier)]) return maker(cartridge, state);
    }
    // The placeholder receives only the header's mirroring; a passed state is not used here.
    return std::make_unique<Mapper_UnsupportedPlaceholder>(cartridge.header().mirroringMode);
}

}  // namespace kestrel
